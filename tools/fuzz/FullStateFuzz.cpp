// Any bytes read as a preset file and restored as the product unit's full state give an applied
// state or a refused one with its reason; an applied one then plays a note with finite output (a
// refused one changed nothing, so nothing new would play). One unit, prepared once, serves every
// input, as a host keeps one instance while a user loads preset after preset.
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audio/OfflineHost.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kFrames = 128;

struct Player {
    std::shared_ptr<TZ1Unit> unit;
    std::unique_ptr<plat::OfflineHost> host;
};

Player& player() {
    static Player p = [] {
        Player made;
        plat::Diagnostics::setSink([](const std::string&) {});
        plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
        TZ1Unit::registerComponent(registry);
        made.unit = std::dynamic_pointer_cast<TZ1Unit>(registry.instantiate(TZ1Unit::kComponentDescription).unit);
        if (!made.unit) std::abort();
        plat::OfflineHost::Config config;
        config.maximumFrames = kFrames;
        made.host = std::make_unique<plat::OfflineHost>(made.unit, config);
        if (made.host->prepare() != plat::AudioError::NoError) std::abort();
        return made;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Player& p = player();
    const auto read = plat::PropertyList::read(std::span<const std::uint8_t>(data, size));
    const plat::PlistDictionary* state = read.value.asDictionary();
    if (!state) return 0;
    const plat::FullStateResult restored = p.unit->setFullState(*state);
    if (!restored.ok()) {
        if (restored.reason.empty()) std::abort();
        plat::Diagnostics::drain();
        return 0;
    }
    plat::MainQueue::main().runPending();
    p.unit->unmute();
    // a note on in the first block, off in the second
    for (int call = 0; call < 2; ++call) {
        p.host->scheduleMIDI(0, {static_cast<std::uint8_t>(call == 0 ? 0x90 : 0x80), 60, static_cast<std::uint8_t>(call == 0 ? 100 : 0)});
        if (p.host->render(kFrames) != plat::AudioError::NoError) std::abort();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kFrames; ++i)
                if (!std::isfinite(p.host->channel(c)[i])) std::abort();
    }
    plat::MainQueue::main().runPending();
    plat::Diagnostics::drain();
    return 0;
}

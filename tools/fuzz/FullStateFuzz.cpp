// Any bytes read as a preset file and restored as the product unit's full state give an applied
// state or a refused one; either way the unit then plays a note with finite output. One unit
// serves every input, as a host keeps one instance while a user loads preset after preset.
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
        config.maximumFrames = 256;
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
    if (const plat::PlistDictionary* state = read.value.asDictionary()) {
        const plat::FullStateResult restored = p.unit->setFullState(*state);
        if (!restored.ok() && restored.reason.empty()) std::abort();
    }
    plat::MainQueue::main().runPending();
    p.unit->unmute();
    p.host->scheduleMIDI(0, {0x90, 60, 100});
    for (int call = 0; call < 4; ++call) {
        if (call == 2) p.host->scheduleMIDI(0, {0x80, 60, 0});
        if (p.host->render(256) != plat::AudioError::NoError) std::abort();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(p.host->channel(c)[i])) std::abort();
        plat::MainQueue::main().runPending();
    }
    plat::Diagnostics::drain();
    return 0;
}

// Any bytes as the MIDI CC map file give a map or the default one; control changes then reach
// mapped parameters only, with values of their range.
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Paths.h"
#include "platform/runtime/Diagnostics.h"
#include "audiounit/QXMidiMapper.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// A small tree with addresses both inside and beyond the 0 to 127 range of controller numbers. All
// parameters run from 0 to 1, so a raw controller value written unscaled would break the range
// check below.
std::shared_ptr<plat::ParameterTree> makeTree() {
    std::vector<std::unique_ptr<plat::ParameterNode>> children;
    for (std::uint64_t address : {0ull, 1ull, 7ull, 127ull, 1300ull})
        children.push_back(plat::ParameterTree::createParameter("p" + std::to_string(address), "P", address, 0.0f,
                                                                1.0f, plat::ParameterUnit::Generic, "", 0, {}, {}));
    return plat::ParameterTree::createTree(std::move(children));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once per process, so the silent sink is installed on the first
    // input only.
    static const bool quiet = [] {
        plat::Diagnostics::setSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    QXMidiMapper mapper;
    const std::string path = mapper.mappingFilePath();
    if (path.empty()) std::abort();  // the replay sets a home root
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the mapper gets its tree. Truncating keeps a longer earlier input from leaving a
    // tail.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    auto tree = makeTree();
    mapper.setParameterTree(tree);
    mapper.setMidiCHannel(-1);
    // Steps of 7 try 19 controllers, from 0 to 126, each with the highest value a control change
    // can carry.
    for (int control = 0; control < 128; control += 7) {
        mapper.mappingForControl(control);
        mapper.handleMidiCC(control, 127, 0);
    }
    // The result is ignored; the lookup only has to return whatever the map holds.
    mapper.controlForMapping(1300);
    for (const plat::Parameter* parameter : tree->allParameters()) {
        const float value = parameter->value();
        // The finite check is needed beside the range, because comparisons with NaN are false and
        // would let it through.
        if (!std::isfinite(value) || value < parameter->minValue() || value > parameter->maxValue()) std::abort();
    }
    std::error_code ec;
    // The error code form does not throw, so a failed removal does not end the run.
    std::filesystem::remove(path, ec);
    plat::Diagnostics::drain();
    return 0;
}

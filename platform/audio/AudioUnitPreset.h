// A preset as units publish them: a name, which is the key of the sound stored behind it, and a
// number, which orders factory presets and is -1 or any caller's choice for user presets.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

struct AudioUnitPreset {
    std::string name;
    std::int64_t number = 0;

    friend bool operator==(const AudioUnitPreset&, const AudioUnitPreset&) = default;
};

}  // namespace plat

// The process's MIDI mapper outlives a test and keeps its map in the home of the test that first
// used it, not in the current test's home: a fixture that learns controllers holds one of these,
// and what the test learned is forgotten with the test, in the file and in memory.
#pragma once

#include "audiounit/QXMidiMapper.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

struct SharedMidiMapperReset {
    SharedMidiMapperReset() = default;
    SharedMidiMapperReset(const SharedMidiMapperReset&) = delete;
    SharedMidiMapperReset& operator=(const SharedMidiMapperReset&) = delete;
    ~SharedMidiMapperReset() {
        QXMidiMapper& mapper = QXMidiMapper::sharedObject();
        mapper.setIsWaitingForMapping(false);
        std::error_code ec;
        if (const std::string file = mapper.mappingFilePath(); !file.empty()) std::filesystem::remove(file, ec);
        // No file and no tree: no map until the next unit hands the mapper its tree.
        mapper.setParameterTree(nullptr);
    }
};

}  // namespace test_support

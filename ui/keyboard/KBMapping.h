// One keyboard mapping: for each entry of the pad, XY-pad or CC-knob layouts a note or controller
// number, a label and (CC layouts) the kind of control. Stored as a keyed archive whose root
// object is a "KBMapping" record with "uniqueID", "name", "notes", "labels" and "types".
#pragma once

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Process-wide counter: a new mapping takes its current value as identifier (not advancing it).
extern std::int32_t UniqueMappingsCount;

class KBMapping {
public:
    static constexpr const char* kClassName = "KBMapping";
    static constexpr const char* kFileExtension = "mapping";

    explicit KBMapping(std::string name);

    bool isFactoryContent = false;
    std::int32_t uniqueID = 0;
    std::int32_t type = 0;
    std::string name;
    std::vector<int> notes;
    std::vector<std::string> labels;
    std::vector<int> types;
    std::string filePath;

    // Readers index only entries that exist: nothing past the end.
    std::optional<int> noteAt(std::size_t index) const;
    std::optional<std::string> labelAt(std::size_t index) const;
    std::optional<int> typeAt(std::size_t index) const;

    // The archive bytes (binary property list, as the platform's archiver writes).
    plat::PlistWriteResult encode(plat::PlistFormat format = plat::PlistFormat::Binary) const;
    // Written atomically.
    plat::PlistStatus writeToFile(const std::filesystem::path& path) const;

    // A mapping from archive bytes, or null with the reason in error. An archive whose root is
    // not a KBMapping record, or whose fields have the wrong type, is rejected whole. Missing
    // fields read as empty (as the platform's decoder gives nil or 0).
    static std::unique_ptr<KBMapping> decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
    // The same from a file; filePath is set to path.
    static std::unique_ptr<KBMapping> readFromFile(const std::filesystem::path& path, std::string* error = nullptr);
};

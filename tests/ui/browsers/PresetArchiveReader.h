// Reads a zip archive back with minizip's unzip, for the browser tests: each entry's name,
// bytes, method, the "made by" system, the POSIX mode of its external attributes and its time.
#pragma once

#include <unzip.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace browsers_test {

struct ArchiveEntry {
    std::string name;
    std::string bytes;
    unsigned long method = 0;
    unsigned long madeBySystem = 0;
    unsigned mode = 0;
    std::tm time{};
};

// Empty with ok = false when the archive cannot be read whole.
inline std::vector<ArchiveEntry> readArchive(const std::string& path, bool& ok) {
    std::vector<ArchiveEntry> entries;
    ok = false;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) {
        // unzip refuses an archive without entries: then the file is only the 22-byte end
        // record, with zero entries.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ok = bytes.size() == 22 && bytes.compare(0, 4, "PK\x05\x06") == 0 && bytes.substr(4, 18) == std::string(18, '\0');
        return entries;
    }
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[512] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        ArchiveEntry e;
        e.name = name;
        e.method = info.compression_method;
        e.madeBySystem = info.version >> 8;
        e.mode = static_cast<unsigned>(info.external_fa >> 16);
        e.time.tm_year = static_cast<int>(info.tmu_date.tm_year);
        e.time.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
        e.time.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
        e.time.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
        e.time.tm_min = static_cast<int>(info.tmu_date.tm_min);
        e.time.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
        if (unzOpenCurrentFile(zip) != UNZ_OK) break;
        char buffer[4096];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) e.bytes.append(buffer, static_cast<std::size_t>(n));
        const bool crcOk = unzCloseCurrentFile(zip) == UNZ_OK;
        if (n < 0 || !crcOk) break;
        entries.push_back(std::move(e));
        rc = unzGoToNextFile(zip);
    }
    ok = rc == UNZ_END_OF_LIST_OF_FILE;
    unzClose(zip);
    return entries;
}

inline std::vector<std::string> archiveNames(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

}  // namespace browsers_test

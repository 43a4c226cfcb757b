// Packs files into one zip archive for mailing presets: each file becomes an entry named after
// its last path component, deflated at zlib's default level, with its modification time and
// its POSIX mode (upper 16 bits of the external attributes). The archive is written under a
// hidden name beside its destination and renamed over it only when complete.
#pragma once

#include <string>
#include <vector>

namespace QXPresetArchive {

// True when every file was packed and the archive replaced `archivePath`. Anything that is not
// a regular file (folders, links, devices) is refused; on failure nothing at `archivePath`
// changes and `error` says why.
bool createZipFileAtPath(const std::string& archivePath, const std::vector<std::string>& files, std::string& error);

}  // namespace QXPresetArchive

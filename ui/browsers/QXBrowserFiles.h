// File routines the browsers share: a path's last component, opening a regular file for
// reading with a readable error, the import picker over a browser, and why a typed preset name
// cannot be a file name.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace plat {
class DocumentPickerDelegate;
class ViewController;
}  // namespace plat

namespace QXBrowserFiles {

// The part after the last '/', the whole path when there is none.
std::string lastPathComponent(const std::string& path);
// A descriptor of the regular file at path, open for reading; -1 with error set otherwise
// (a missing file, a folder, a device; with followLinks false, also a symbolic link). The file's
// status goes to info when given.
int openRegularFile(const std::string& path, bool followLinks, std::string& error, struct stat* info = nullptr);
// Presents, animated, an import picker for the types with multiple selection and the delegate.
void presentImportPicker(plat::ViewController& from, std::vector<std::string> types, plat::DocumentPickerDelegate* delegate);
// Whether valid UTF-8 text holds a character that shows (not only spaces or zero-width marks).
bool hasVisibleCharacter(const std::string& text);
// Why the typed name, stored as fullName (the typed name with its marker and category), cannot
// name a preset, in words fit for the user; nothing when it can.
std::optional<std::string> presetNameRefusal(const std::string& typed, const std::string& fullName);

}  // namespace QXBrowserFiles

/*
 * Lists one folder and tracks which of its files are selected. The constructor turns the wanted
 * types into a set of extensions or an accept-all flag, and accepts applies them while reload
 * reads the folder. enter and goUp both go through setDirectory, which checks the target before
 * changing anything and then reloads. The selection is kept as paths, so it survives a re-sorted
 * listing, while callers address entries by index into the current one.
 */
#include "platform/ui/controller/FileBrowser.h"

#include "platform/foundation/StringHelpers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace plat {

namespace fs = std::filesystem;

namespace {

std::string fileBrowserLower(std::string s) {
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which bytes beyond ASCII can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const std::map<std::string, std::vector<std::string>>& fileBrowserTypeTable() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"public.xml", {"xml"}},
        {"com.microsoft.waveform-audio", {"wav", "wave"}},
        {"public.audio", {"wav", "wave", "aif", "aiff", "flac", "ogg", "mp3", "caf"}},
        {"public.zip-archive", {"zip"}},
        {"public.plain-text", {"txt", "text"}},
        {"public.json", {"json"}},
        {"public.midi-audio", {"mid", "midi"}},
        {"public.image", {"png", "jpg", "jpeg", "svg"}},
    };
    return table;
}

}  // namespace

FileBrowser::FileBrowser(std::vector<std::string> types, bool foldersOnly) : foldersOnly_(foldersOnly) {
    for (const std::string& t : types) {
        const std::string type = fileBrowserLower(t);
        if (type == "public.folder" || type == "public.directory") {
            // A folder type restricts the picker to folders only when it stands alone; next to
            // file types it adds nothing, since folders are listed anyway.
            foldersOnly_ = foldersOnly_ || types.size() == 1;
        } else if (type == "public.data" || type == "public.item" || type == "public.content" || type == "*") {
            all_ = true;
        } else if (auto it = fileBrowserTypeTable().find(type); it != fileBrowserTypeTable().end()) {
            extensions_.insert(it->second.begin(), it->second.end());
        } else if (type.find('.') == std::string::npos || type.front() == '.') {
            // Plain extensions may come with or without the dot: ".WAV" and "wav" both end up as
            // "wav".
            extensions_.insert(type.front() == '.' ? type.substr(1) : type);
        } else {
            // An identifier of no known type names its files by its last component ("x.y.tzpreset").
            extensions_.insert(type.substr(type.rfind('.') + 1));
        }
    }
    if (all_) extensions_.clear();
}

bool FileBrowser::accepts(const std::string& name) const {
    // Tested first, so folders-only mode hides files even when a type accepts everything.
    if (foldersOnly_) return false;
    if (all_) return true;
    const auto dot = name.rfind('.');
    // A name without a dot, or with its only dot in front, has no extension to match.
    if (dot == std::string::npos || dot == 0) return false;
    return extensions_.count(fileBrowserLower(name.substr(dot + 1))) != 0;
}

bool FileBrowser::setDirectory(const std::string& directory) {
    std::error_code ec;
    // Resolves links and ".." so that the same folder gives the same string and compares equal
    // below.
    const fs::path p = fs::weakly_canonical(fs::path(directory), ec);
    if (ec || !fs::is_directory(p, ec)) return false;
    // Opening the folder once shows whether it can be listed, before any state changes.
    fs::directory_iterator probe(p, ec);
    if (ec) return false;
    // Selected paths belong to the old folder and are dropped; setting the same folder again keeps
    // them. The argument may refer to a path inside entries_, as from enter, so it must not be
    // read after reload.
    if (p.string() != directory_) selected_.clear();
    directory_ = p.string();
    reload();
    return true;
}

void FileBrowser::reload() {
    entries_.clear();
    std::error_code ec;
    std::vector<Entry> folders, files;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate error code, so that one entry whose type cannot be read is skipped without
        // ending the loop, which stops on ec.
        std::error_code typeError;
        if (it->is_directory(typeError))
            folders.push_back({name, it->path().string(), true});
        else if (it->is_regular_file(typeError) && accepts(name))
            files.push_back({name, it->path().string(), false});
    }
    auto byName = [](const Entry& a, const Entry& b) { return naturalLess(a.name, b.name); };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    entries_ = std::move(folders);
    entries_.insert(entries_.end(), files.begin(), files.end());
    // Keeps only selected paths that are still listed, so a vanished file cannot be returned as
    // picked.
    std::set<std::string> still;
    for (const Entry& e : entries_)
        if (selected_.count(e.path)) still.insert(e.path);
    selected_ = std::move(still);
}

bool FileBrowser::goUp() {
    const fs::path p(directory_);
    if (!p.has_parent_path() || p.parent_path() == p) return false;
    return setDirectory(p.parent_path().string());
}

bool FileBrowser::enter(std::size_t index) {
    if (index >= entries_.size() || !entries_[index].isFolder) return false;
    return setDirectory(entries_[index].path);
}

void FileBrowser::setAllowsMultipleSelection(bool multiple) {
    multiple_ = multiple;
    // Of several selected files none is preferred, so all are dropped; a single one stays.
    if (!multiple && selected_.size() > 1) selected_.clear();
}

bool FileBrowser::click(std::size_t index) {
    if (index >= entries_.size() || entries_[index].isFolder) return false;
    const std::string& path = entries_[index].path;
    if (multiple_) {
        // erase returns 1 when the path was selected, which completes the toggle; on 0 it is
        // added.
        if (!selected_.erase(path)) selected_.insert(path);
    } else {
        selected_ = {path};
    }
    return true;
}

bool FileBrowser::isSelected(std::size_t index) const {
    return index < entries_.size() && selected_.count(entries_[index].path) != 0;
}

std::vector<std::string> FileBrowser::selectedPaths() const {
    std::vector<std::string> out;
    // Walks the entries because the set is in plain string order, which would put "a10" before
    // "a2".
    for (const Entry& e : entries_)
        if (selected_.count(e.path)) out.push_back(e.path);
    return out;
}

}  // namespace plat

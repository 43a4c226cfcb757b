// What the file picker shows and chooses: one folder's sub-folders (first) and the files of
// the wanted types, in natural order, hidden entries left out; going into a folder and back
// up; single or multiple selection of files. Document types are type identifiers
// ("public.xml", "com.microsoft.waveform-audio", "public.folder", "public.data", ...) or plain
// file extensions.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace plat {

class FileBrowser {
public:
    struct Entry {
        std::string name;
        std::string path;
        bool isFolder = false;
    };

    FileBrowser(std::vector<std::string> documentTypes, bool foldersOnly);

    // False (and nothing changes) for a path that is no readable folder.
    bool setDirectory(const std::string& directory);
    const std::string& directory() const { return directory_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Lists the folder again (after files came or went); the selection keeps what still exists.
    void reload();
    // To the parent folder; false at the root.
    bool goUp();
    // Into the folder at index; false for a file or a bad index.
    bool enter(std::size_t index);

    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool multiple);
    // A click on a file: selects it alone, or toggles it with multiple selection. Folders are
    // not selected. False for a bad index.
    bool click(std::size_t index);
    bool isSelected(std::size_t index) const;
    // Selected paths in list order.
    std::vector<std::string> selectedPaths() const;
    void clearSelection() { selected_.clear(); }

    bool foldersOnly() const { return foldersOnly_; }
    bool acceptsAllFiles() const { return all_; }
    bool accepts(const std::string& fileName) const;
    // The lower-case extensions the types stand for (empty with all files accepted).
    const std::set<std::string>& extensions() const { return extensions_; }

private:
    std::string directory_;
    std::vector<Entry> entries_;
    std::set<std::string> selected_;  // paths
    std::set<std::string> extensions_;
    bool all_ = false;
    bool foldersOnly_ = false;
    bool multiple_ = false;
};

}  // namespace plat

// The store of keyboard mappings: factory mappings from the bundle's "Mappings/<kind>" folders and
// user mappings as files in the app-group container's "Mappings/<kind>" folders, for the kinds
// "drum", "xy" and "cc". It hands each mapping a numeric identifier, remembered by name in the
// app-group defaults so a mapping keeps it over restarts, and hands mappings out by kind, name and
// identifier. A kind whose folder is empty gets its default mapping written there. Names become
// file names: a name that is not a single safe file name is refused, and files are written
// atomically. A folder or file the store cannot read or write never ends the program: the kind keeps
// the mappings it has (the bundle's, else its default in memory) and problem() says what is wrong,
// announced once by kMappingsProblemNotification on the main queue. Main thread only; one shared
// instance per process.
#pragma once

#include "platform/foundation/PropertyList.h"
#include "ui/keyboard/KBMapping.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace plat {
class UserDefaults;
}

class QXMappingManager {
public:
    static constexpr const char* kMappingsChangedNotification = "mappingsChangedNotification";
    // Posted on the main queue when a folder or file cannot be used; userInfo kProblemKey: the text.
    static constexpr const char* kMappingsProblemNotification = "mappingsProblemNotification";
    static constexpr const char* kProblemKey = "problem";
    static constexpr const char* kFilenameIDMappingKey = "filenameIDMapping";
    static constexpr const char* kIDFilenameMappingKey = "idFilenameMapping";
    static constexpr const char* kBetaMigrationCompletedKey = "betaMigrationCompleted";
    static constexpr const char* kDrumMappingUpgradedKey = "drumMappingUpgradedTo64";
    using MappingList = std::vector<std::shared_ptr<KBMapping>>;

    // The shared store, created and started on first use.
    static QXMappingManager& sharedObject();
    // A store started from the main bundle and the current home root (the shared one is one of these).
    QXMappingManager();
    QXMappingManager(const QXMappingManager&) = delete;
    QXMappingManager& operator=(const QXMappingManager&) = delete;

    // "com." becomes "group."; with more than two components "group.<second>.<third>", else the
    // replaced identifier as a whole.
    static std::string groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier);
    // Not empty, no '/', '\\', NUL or control character, not "." or "..".
    static bool isSafeMappingName(const std::string& name);

    void registerFolderWithName(const std::string& kind);
    void reloadMappings();
    void loadFactoryMappings();
    // Null (with a diagnostic) for a file that does not decode.
    std::shared_ptr<KBMapping> loadMappingFromURL(const std::string& path, const std::string& kind,
                                                  bool isFactoryContent);
    std::shared_ptr<KBMapping> makeDefaultMappingForFolder(const std::string& kind);
    std::shared_ptr<KBMapping> mappingWithMapping(const KBMapping& mapping, const std::string& name,
                                                  const std::optional<std::string>& kind);
    std::shared_ptr<KBMapping> mappingWithMapping(const KBMapping& mapping);
    // Writes every user mapping to its file, <basePath>/<kind>/<name>.mapping for one not yet
    // written (with " 2", " 3", ... before the extension when another mapping has that file), and
    // posts the change notification. A file that already holds the mapping is not written again.
    // False when a name was refused or a write failed (each with a diagnostic).
    bool persistMappings();
    // Removes the mapping's file (only one inside the container) and reloads; true when removed.
    bool deleteMapping(const KBMapping& mapping);

    const MappingList& mappingsForFolder(const std::string& kind) const;
    std::vector<std::string> presetNamesForFolder(const std::string& kind) const;
    std::shared_ptr<KBMapping> mappingWithID(int uniqueID, const std::string& kind) const;
    MappingList allMappings() const;
    int numberOfRegisteredFolders() const { return static_cast<int>(folderNames_.size()); }
    // Directory entries of the container folders of every kind (factory mappings not counted).
    int numberOfAllMappings() const;
    // Kept as it always was: there is no single default mapping.
    std::shared_ptr<KBMapping> defaultMapping() const { return nullptr; }
    // What a layout plays while none is chosen: the kind's "default_<kind>" mapping, else its
    // first, else a default made for it (not stored).
    std::shared_ptr<KBMapping> defaultMappingForKind(const std::string& kind);

    void _migrateStorageIfNecesarry();
    void _updateDefaultDrumMappingIfNecesarry();

    const std::string& groupIdentifier() const { return groupIdentifier_; }
    const std::vector<std::string>& folderNames() const { return folderNames_; }
    // Empty when the process has no app-group container: nothing is then written.
    const std::string& basePath() const { return basePath_; }
    plat::UserDefaults* defaults() const { return defaults_; }
    // The last folder or file that could not be used and why; empty while all went well.
    const std::string& problem() const { return problem_; }
    // Per kind: mapping name -> identifier, and identifier -> mapping name (decimal strings).
    const std::map<std::string, plat::PlistDictionary>& filenameToIDMapping() const { return filenameToID_; }
    const std::map<std::string, plat::PlistDictionary>& idToFilenameDMapping() const { return idToFilename_; }

private:
    void _prepareStorage();
    // The identifier of a mapping name of a kind, given one (proposed, or past those taken) when new:
    // both records updated against the stored ones, which keep other processes' entries.
    std::string _recordMapping(const std::string& kind, const std::string& name, const std::string& proposed,
                               bool isFactoryContent);
    std::string folderPath(const std::string& kind) const;
    // The kind's files by name; false (with the error) when its folder exists but cannot be listed.
    bool folderEntries(const std::string& kind, std::vector<std::string>& out, std::error_code& ec) const;
    void reportProblem(const std::string& problem);

    std::string groupIdentifier_;
    std::vector<std::string> folderNames_;
    std::map<std::string, MappingList> mappings_;
    plat::UserDefaults* defaults_ = nullptr;
    std::string basePath_;
    std::string problem_;
    struct ProblemBatch;
    std::vector<std::string> pendingProblems_;
    int batchDepth_ = 0;
    std::map<std::string, plat::PlistDictionary> filenameToID_;
    std::map<std::string, plat::PlistDictionary> idToFilename_;
};

// Where presets live and how the unit lists them: the switch between local and cloud storage,
// the preset files of each location, the list that merges the suite's presets with the factory
// files (local) or the cloud folder's files, and folder creation under file coordination.
#include "audiounit/QXAudioUnit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The name a preset file lists under: its file name less the ".aupreset" at its end (one inside
// the name is part of it).
std::string presetNameOfFile(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    const std::string_view extension = QXAudioUnit::kPresetFileExtension;
    if (name.ends_with(extension)) name.erase(name.size() - extension.size());
    return name;
}

// A preset file's state, kept while the file is the same one: files are replaced whole, by a
// rename, and the list reads them again on every change of the suite (the factory files never
// change). Null, with the reason (empty when the file holds no dictionary), when it cannot be read.
std::shared_ptr<const plat::PlistDictionary> readPresetFile(const std::string& path, std::string& error) {
    struct Kept {
        dev_t device;
        ino_t inode;
        off_t size;
        std::int64_t modified;
        std::shared_ptr<const plat::PlistDictionary> state;
    };
    static std::mutex lock;
    static std::map<std::string, Kept, std::less<>> kept;
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (known) {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = kept.find(path);
        if (it != kept.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
            it->second.size == st.st_size && it->second.modified == modified)
            return it->second.state;
    }
    plat::PlistReadResult read = plat::PropertyList::readFile(path);
    plat::PlistDictionary* state = read.value.asDictionary();
    if (!state) {
        error = read.ok() ? std::string() : read.errorMessage();
        return nullptr;
    }
    auto shared = std::make_shared<const plat::PlistDictionary>(std::move(*state));
    if (known) {
        std::lock_guard<std::mutex> guard(lock);
        kept[path] = Kept{st.st_dev, st.st_ino, st.st_size, modified, shared};
    }
    return shared;
}

// Clears the file system's immutable flag of an item; file systems without flags have none set.
bool clearImmutableFlag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = true;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool QXAudioUnit::setStorageLocation(std::int32_t location) {
    // Local storage is always accepted, cloud storage only while the cloud is available; a
    // refused switch changes nothing.
    if (location != kLocalStorage && location != kCloudStorage) return false;
    if (location == kCloudStorage && !iCloudIsAvailable()) return false;
    setPresetSource(location);
    if (location == kCloudStorage) {
        _initCloudStorage();
        _migrateToiCloud();
    }
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        factoryPresetsInternal_.reset();
    }
    factoryPresets();
    if (plat::UserDefaults* suite = defaults()) {
        suite->setInteger(kPresetStorageLocationKey, location);
        suite->synchronize();
    }
    _presetLibraryDidChange();
    return true;
}

std::optional<std::vector<std::string>> QXAudioUnit::presetFilesPaths() const {
    if (presetSource() != kCloudStorage)
        return plat::Bundle::main().pathsForResources(kPresetFileType, kFactoryPresetsFolder);
    const auto folder = iCloudBaseFolder();
    if (!folder) return std::nullopt;
    const auto path = plat::pathFromFileURLString(*folder);
    if (!path) return std::nullopt;
    // Staging files a killed writer left are removed; live ones are never listed.
    plat::StagedFile::removeStale(*path);
    std::error_code ec;
    fs::directory_iterator it(*path, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!plat::StagedFile::isStagingName(name)) names.push_back(std::move(name));
    }
    return names;
}

std::vector<plat::AudioUnitPreset> QXAudioUnit::factoryPresets() { return *presetList(); }

std::shared_ptr<const std::vector<plat::AudioUnitPreset>> QXAudioUnit::presetList() {
    plat::UserDefaults* suite = defaults();
    // A change of the suite (ours, or another process's: the application, a plug-in, the render
    // tool share it) lists the presets again.
    const std::uint64_t seen = suite ? suite->changeCount() : 0;
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        if (factoryPresetsInternal_ && presetListChangeCount_ == seen) return factoryPresetsInternal_;
    }
    // built outside the lock: it reads files
    auto built = std::make_shared<const std::vector<plat::AudioUnitPreset>>(_buildPresetList());
    const std::uint64_t after = suite ? suite->changeCount() : 0;
    std::lock_guard<std::mutex> lock(presetLock_);
    factoryPresetsInternal_ = std::move(built);
    presetListChangeCount_ = after;
    return factoryPresetsInternal_;
}

std::vector<plat::AudioUnitPreset> QXAudioUnit::_buildPresetList() {
    const std::int32_t location = presetSource();
    plat::UserDefaults* suite = defaults();
    // name -> state, in the order first listed; a later file of the same name replaces the state
    std::vector<std::pair<std::string, std::shared_ptr<const plat::PlistDictionary>>> files;

    std::optional<std::string> cloudFolder;
    if (const auto url = iCloudBaseFolder()) cloudFolder = plat::pathFromFileURLString(*url);
    for (const std::string& entry : presetFilesPaths().value_or(std::vector<std::string>())) {
        std::string path = entry;
        if (entry.empty() || entry.front() != '/') {
            if (!cloudFolder) continue;
            path = *cloudFolder + "/" + entry;
        }
        // a cloud item is local on this platform: there is nothing to download
        std::error_code ec;
        if (!fs::exists(path, ec) || fs::is_directory(path, ec)) continue;
        const std::string name = presetNameOfFile(path);
        std::string error;
        std::shared_ptr<const plat::PlistDictionary> state = readPresetFile(path, error);
        // A file that holds no dictionary, or names no preset, is skipped.
        if (!state || name.empty()) {
            plat::diag("[QXAU] skipped preset file %s: %s\n", path.c_str(), error.empty() ? "not a dictionary" : error.c_str());
            continue;
        }
        const auto same = std::find_if(files.begin(), files.end(), [&name](const auto& file) { return file.first == name; });
        if (same != files.end())
            same->second = std::move(state);
        else
            files.emplace_back(name, std::move(state));
    }

    // The suite's presets with the files' states over them: the names in the order of that merge.
    std::vector<std::string> names;
    const auto mergedNames = [&files, &names](const plat::PlistDictionary* stored) {
        names.clear();
        if (stored)
            for (const plat::PlistEntry& entry : *stored)
                if (const auto name = entry.key.asString()) names.emplace_back(*name);
        for (const auto& [name, state] : files)
            if (!stored || !stored->contains(name)) names.push_back(name);
    };
    if (location == kLocalStorage && suite) {
        // Most lists are built again after a change of the suite that left the files' states as
        // they are stored: then the suite is read as it is, without a copy or a write.
        bool stored = false;
        suite->readObject(kPresetsKey, [&](const plat::PlistValue* value) {
            const plat::PlistDictionary* presets = value ? value->asDictionary() : nullptr;
            if (!presets) return;
            for (const auto& [name, state] : files) {
                const plat::PlistValue* kept = presets->find(name);
                if (!kept || !kept->asDictionary() || !(*kept->asDictionary() == *state)) return;
            }
            stored = true;
            mergedNames(presets);
        });
        // Otherwise merged into the suite as it is on disk now, so no other process's preset is lost.
        if (!stored)
            suite->updateObject(kPresetsKey, [&](plat::PlistValue& value) {
                if (!value.asDictionary()) value = plat::PlistValue(plat::PlistDictionary());
                plat::PlistDictionary& presets = *value.asDictionary();
                for (const auto& [name, state] : files) presets.set(name, plat::PlistValue(*state));
                mergedNames(&presets);
                return true;
            });
    } else if (suite) {
        suite->readObject(kPresetsKey, [&](const plat::PlistValue* value) {
            mergedNames(value ? value->asDictionary() : nullptr);
        });
    } else {
        mergedNames(nullptr);
    }

    std::vector<plat::AudioUnitPreset> list;
    list.reserve(names.size());
    std::int64_t number = 0;
    for (std::string& name : names) list.push_back({std::move(name), number++});
    std::stable_sort(list.begin(), list.end(), [](const plat::AudioUnitPreset& a, const plat::AudioUnitPreset& b) {
        return plat::naturalLess(a.name, b.name);
    });
    return list;
}

std::optional<std::string> QXAudioUnit::filePathForPreset(const plat::AudioUnitPreset& preset) const {
    const std::int32_t location = presetSource();
    if (!isValidPresetName(preset.name)) return std::nullopt;
    const std::string fileName = preset.name + std::string(kPresetFileExtension);
    if (location == kLocalStorage) {
        if (presetIsFactoryPresett(preset))
            return plat::Bundle::main().urlForResource(preset.name, kPresetFileType, kFactoryPresetsFolder);
        const std::string path = applicationDocumentsDirectory() + "/" + fileName;
        std::error_code ec;
        if (!fs::exists(path, ec)) return std::nullopt;
        return plat::fileURLString(path);
    }
    if (location == kCloudStorage) {
        const auto folder = iCloudBaseFolder();
        if (!folder) return std::nullopt;
        return *folder + "/" + plat::percentEncodePath(fileName);
    }
    return std::nullopt;
}

std::optional<plat::PlistDictionary> QXAudioUnit::dataForPreset(const plat::AudioUnitPreset& preset) const {
    plat::UserDefaults* suite = defaults();
    if (!suite) return std::nullopt;
    const auto presets = suite->dictionaryForKey(kPresetsKey);
    if (!presets) return std::nullopt;
    const plat::PlistValue* entry = presets->find(preset.name);
    if (!entry || !entry->asDictionary()) return std::nullopt;
    return *entry->asDictionary();
}

bool QXAudioUnit::_createFolderIfNecesarry(const std::string& folderURL) {
    const auto path = plat::pathFromFileURLString(folderURL);
    if (!path) return false;
    std::error_code ec;
    if (fs::exists(*path, ec) || fs::is_symlink(*path, ec)) return false;
    bool created = false;
    plat::FileCoordinator coordinator;
    const auto error = coordinator.coordinateWriting(
        folderURL, plat::FileCoordinator::WritingForReplacing, [&created](const std::string& given) {
            const auto folder = plat::pathFromFileURLString(given);
            std::error_code createError;
            created = folder && fs::create_directories(*folder, createError) && !createError;
            if (!created) plat::diag("[QXAU] error\n");
        });
    if (error) {
        plat::diag("[QXAU] error while creating folder: %s\n", error->c_str());
        return false;
    }
    return created;
}

bool QXAudioUnit::_makeFolderWritable(const std::string& url) {
    const auto path = plat::pathFromFileURLString(url);
    if (!path) return false;
    std::error_code ec;
    if (!fs::exists(*path, ec)) return false;
    bool done = false;
    plat::FileCoordinator coordinator;
    const auto error = coordinator.coordinateWriting(
        url, plat::FileCoordinator::WritingForReplacing, [&done](const std::string& given) {
            const auto item = plat::pathFromFileURLString(given);
            if (!item || !clearImmutableFlag(*item)) return;
            // Permissions 0777 (read, write and search for everyone), meant as octal.
            std::error_code permissionError;
            fs::permissions(*item, fs::perms::all, fs::perm_options::replace, permissionError);
            done = !permissionError;
        });
    if (error) {
        plat::diag("[QXAU] error while creating folder: %s\n", error->c_str());
        return false;
    }
    return done;
}

// Cloud storage of presets: the availability test, the cloud preset folder, the set-up that
// persists the account token and makes the folders in the background, the query that watches
// the container and reloads the list once a burst of changes has settled, and the migration
// that copies the suite's presets into the cloud folder without overwriting what is there.
#include "audiounit/QXAudioUnit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/MetadataQuery.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <utility>

namespace {

constexpr std::string_view kUbiquityIdentityTokenKeySuffix = ".UbiquityIdentityToken";
constexpr const char* kReloadSelector = "_reloadiCloudData";

// Makes the container's "Documents" folder and the preset folder inside it. Runs in the
// background and touches nothing of a unit.
void createCloudFolders() {
    const auto container = plat::Paths::ubiquityContainer();
    if (!container) return;
    QXAudioUnit::_createFolderIfNecesarry(plat::fileURLString(*container + "/Documents"));
    if (const auto folder = QXAudioUnit::iCloudBaseFolder()) QXAudioUnit::_createFolderIfNecesarry(*folder);
}

// Copies every preset of the suite that the cloud folder lacks. Runs in the background; the
// suite is process-wide and outlives any unit.
void migratePresets(plat::UserDefaults* suite) {
    if (!plat::Paths::ubiquityContainer()) return;
    const plat::PlistDictionary presets =
        suite ? suite->dictionaryForKey(QXAudioUnit::kPresetsKey).value_or(plat::PlistDictionary())
              : plat::PlistDictionary();
    for (const plat::PlistEntry& entry : presets) {
        const auto name = entry.key.asString();
        const plat::PlistDictionary* state = entry.value.asDictionary();
        if (!name || !state) continue;
        // A name that cannot be a file name is not copied: nothing lands outside the folder.
        if (!QXAudioUnit::isValidPresetName(*name)) {
            plat::diag("[QXAU] error: no preset file can have the name \"%s\"\n", std::string(*name).c_str());
            continue;
        }
        const auto folder = QXAudioUnit::iCloudBaseFolder();
        if (!folder) return;
        const std::string url =
            *folder + "/" + plat::percentEncodePath(std::string(*name) + std::string(QXAudioUnit::kPresetFileExtension));
        const auto path = plat::pathFromFileURLString(url);
        if (path && plat::Paths::isUbiquitousItem(*path)) {
            plat::diag("[QXAU] iCloud Preset exists, no need to migrate. %s\n", std::string(*name).c_str());
            continue;
        }
        plat::FileCoordinator coordinator;
        const auto error = coordinator.coordinateWriting(
            url, plat::FileCoordinator::WritingForReplacing, [state](const std::string& given) {
                const auto target = plat::pathFromFileURLString(given);
                const plat::PlistStatus written =
                    target ? plat::PropertyList::writeFile(*target, plat::PlistValue(*state))
                           : plat::PlistStatus{plat::PlistError{plat::PlistError::Kind::Io, "not a file URL"}};
                if (!written) plat::diag("[QXAU] ERRO: %s\n", written.errorMessage().c_str());
            });
        if (error) plat::diag("[QXAU] error: %s\n", error->c_str());
    }
    if (suite) suite->setBool(QXAudioUnit::kDidMigrateToCloudKey, true);
}

}  // namespace

bool QXAudioUnit::iCloudIsAvailable() { return plat::Paths::ubiquityIdentityToken().has_value(); }

std::optional<std::string> QXAudioUnit::iCloudBaseFolder() {
    const auto container = plat::Paths::ubiquityContainer();
    if (!container) return std::nullopt;
    return plat::fileURLString(*container + "/Documents/Presets");
}

void QXAudioUnit::_initCloudStorage() {
    const auto token = plat::Paths::ubiquityIdentityToken();
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        currentiCloudToken_ = token;
    }
    const std::string key =
        plat::Bundle::main().bundleIdentifier().value_or(std::string()) + std::string(kUbiquityIdentityTokenKeySuffix);
    plat::diag("[QXAU] init iCloud with token: %s\n", key.c_str());
    plat::UserDefaults& standard = plat::UserDefaults::standard();
    plat::PlistWriteResult archive;
    if (token) archive = plat::KeyedArchive::encode(plat::PlistValue(*token));
    if (token && archive)
        standard.setData(key, std::move(archive.bytes));
    else
        standard.removeObject(key);

    // serial queue: the folders exist before a migration posted after this writes into them
    plat::GlobalQueue::global().async(createCloudFolders);

    plat::MetadataQuery& query = iCloudQuery();
    plat::RegistrationToken observation = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(plat::MetadataQuery::kDidUpdateNotification), &query,
        [this](const plat::Notification&) { iCloudDataChanged(); });
    std::lock_guard<std::mutex> lock(presetLock_);
    queryObservation_ = std::move(observation);
}

plat::MetadataQuery& QXAudioUnit::iCloudQuery() {
    std::shared_ptr<plat::MetadataQuery> query;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        if (!query_) {
            query_ = std::make_shared<plat::MetadataQuery>();
            created = true;
        }
        query = query_;
    }
    if (created) {
        query->setSearchScopes({std::string(plat::MetadataQuery::kUbiquitousDocumentsScope)});
        query->setFileNamePattern("*");
        if (!query->startQuery()) plat::diag("Query didn't start... for whatever reason\n");
    }
    return *query;
}

void QXAudioUnit::iCloudDataChanged() {
    plat::diag("iCloudData changed\n");
    plat::MainQueue& main = plat::MainQueue::main();
    main.cancelPerforms(this, kReloadSelector);
    main.performAfter(kCloudReloadDelay, this, kReloadSelector, [this] { _reloadiCloudData(); });
}

void QXAudioUnit::_reloadiCloudData() {
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        factoryPresetsInternal_.reset();
    }
    factoryPresets();
    _presetLibraryDidChange();
}

void QXAudioUnit::_migrateToiCloud() {
    plat::GlobalQueue::global().async([suite = defaults()] { migratePresets(suite); });
}

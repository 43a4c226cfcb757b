/*
 * Turns incoming control changes into parameter values and keeps the table that links the two. A
 * message passes the channel filter, then either completes a pending learn or is looked up, scaled
 * and applied to the tree. The working map is an ordinary container, and a second copy in atomics
 * serves the lock-free lookup, so code that replaces or edits the map must publish it again
 * afterwards. Edits go through one routine that locks the folder, re-reads the file, applies the
 * change and writes the result back. The storage path has to be set before the first load, because
 * an empty path turns reading and writing off.
 */
#include "audiounit/QXMidiMapper.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FolderLock.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "audiounit/MidiChannelSetting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t kDataMask = 0x7F;
// Dividing by 127 rather than 128 lets the highest data value reach exactly 1.0, and so the top of
// the range.
constexpr double kDataMaximum = 127.0;

}  // namespace

QXMidiMapper& QXMidiMapper::sharedObject() {
    // Function-local static: first callers on several threads still get one mapper, made once.
    static QXMidiMapper shared;
    return shared;
}

QXMidiMapper::QXMidiMapper() {
    // The atomics start at zero, which would read as parameter address 0. With no map loaded yet,
    // this sets each of them to -1.
    _publishLiveMapping();
    _initStorage();
    _loadMappingOrCreateDefaultIfNecesarry();
    _updateChannelFilter();
    // Registered last, when the other members are set up. The callback runs on the thread that
    // changed the settings, so it only raises an atomic flag and leaves the reading to the next
    // control change.
    settingsObservation_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(plat::UserDefaults::kDidChangeNotification), nullptr,
        [this](const plat::Notification&) { channelSettingStale_.store(true, std::memory_order_release); });
}

void QXMidiMapper::_initStorage() {
    groupIdentifier_ = plat::Bundle::main().appGroupIdentifier();
    const auto container = plat::Paths::appGroupContainer(groupIdentifier_);
    if (!container) {
        plat::diag("[MIDI] no app-group container for \"%s\": mappings are not stored\n", groupIdentifier_.c_str());
        return;
    }
    // Set before the folder is known to exist and kept even if creating it fails, so later loads
    // and saves still try this path. Only a missing container leaves it empty.
    basePath_ = *container + "/" + std::string(kMappingFolder);
    std::error_code ec;
    if (std::filesystem::is_directory(basePath_, ec)) {
        // Staging files a writer killed before its rename left behind.
        plat::StagedFile::removeStale(basePath_);
        return;
    }
    std::filesystem::create_directories(basePath_, ec);
    if (ec) plat::diag("ERROR: %s\n", ec.message().c_str());
}

// An empty result means there is no storage; readers and writers test for it before touching the
// disk.
std::string QXMidiMapper::mappingFilePath() const {
    if (basePath_.empty()) return {};
    return basePath_ + "/" + std::string(kMappingName) + ".midimap";
}

// The lock covers both the swap and the reload, so a second caller cannot change the tree while
// defaults are being built from it. Without a readable file the map in memory is replaced too: by
// defaults, or by no map at all when the tree is null.
void QXMidiMapper::setParameterTree(std::shared_ptr<plat::ParameterTree> tree) {
    const std::lock_guard lock(treeMutex_);
    parameterTree_ = std::move(tree);
    _loadMappingOrCreateDefaultIfNecesarry();
}

// Compares identity, so a unit that goes away late cannot drop the tree another unit has set
// since.
void QXMidiMapper::releaseParameterTree(const plat::ParameterTree* tree) noexcept {
    const std::lock_guard lock(treeMutex_);
    if (tree != nullptr && parameterTree_.get() == tree) parameterTree_.reset();
}

void QXMidiMapper::_loadMappingOrCreateDefaultIfNecesarry() {
    if (auto stored = _readMappingFile()) {
        mapping_ = std::move(stored);
        _publishLiveMapping();
        return;
    }
    if (!parameterTree_) {
        mapping_.reset();
        _publishLiveMapping();
        return;
    }
    // Maps no control change: every key is an address + 1 with no parameter. Kept in memory
    // until the first change is saved.
    Mapping defaults;
    // A parameter at address 6 gives the entry 7 -> -1, so looking up CC 7 still finds no
    // parameter.
    for (const plat::Parameter* parameter : parameterTree_->allParameters())
        defaults.emplace(static_cast<std::int64_t>(parameter->address() + 1), kNoParameter);
    mapping_ = std::move(defaults);
    _publishLiveMapping();
}

std::optional<QXMidiMapper::Mapping> QXMidiMapper::_readMappingFile() {
    // Starts as true so that a missing file, or no storage at all, does not count as a damaged
    // one. Only the failures below clear it, and the next save then moves the file aside first.
    readWhole_ = true;
    const std::string path = mappingFilePath();
    if (path.empty()) return std::nullopt;
    const plat::PlistReadResult archive = plat::KeyedArchive::decodeFile(path);
    if (!archive) {
        // A file that does not exist yet is the normal first start: no warning, and nothing to
        // preserve.
        if (archive.error->kind != plat::PlistError::Kind::NotFound) {
            readWhole_ = false;
            plat::diag("[MIDI] warning: ignoring mapping file %s: %s\n", path.c_str(), archive.errorMessage().c_str());
        }
        return std::nullopt;
    }
    const plat::PlistDictionary* dictionary = archive.value.asDictionary();
    if (dictionary == nullptr) {
        readWhole_ = false;
        plat::diag("[MIDI] warning: ignoring mapping file %s: the archive holds %.60s, not a dictionary\n", path.c_str(),
                   archive.value.description().c_str());
        return std::nullopt;
    }
    // An entry that is not an integer to an integer is skipped; the others stay mapped.
    Mapping stored;
    for (const plat::PlistEntry& entry : *dictionary) {
        const auto control = entry.key.asInteger();
        const auto address = entry.value.asInteger();
        if (!control || !address) {
            readWhole_ = false;
            plat::diag("[MIDI] warning: %s: skipped entry %.40s -> %.40s: not an integer to an integer\n",
                       path.c_str(), entry.key.description().c_str(), entry.value.description().c_str());
            continue;
        }
        stored[*control] = *address;
    }
    return stored;
}

// True means the path may be written: the file was read whole, is gone, or has just been renamed.
// The flag is set again after the rename so that later saves do not repeat it.
bool QXMidiMapper::_keepUnreadFile(const std::string& path) {
    if (readWhole_) return true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        readWhole_ = true;  // nothing there any more
        return true;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string stamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    for (int n = 0; n < 100; ++n) {
        std::string aside = path + ".unreadable-" + stamp;
        if (n) aside += '-' + std::to_string(n);
        // A rename silently replaces an existing target, so a taken name is passed over. With
        // stamp 1700000000 the endings tried are "-1700000000", then "-1700000000-1", up to
        // "-1700000000-99".
        if (::lstat(aside.c_str(), &st) == 0) continue;
        // A failed rename ends the search, and the caller is then refused the write.
        if (::rename(path.c_str(), aside.c_str()) != 0) break;
        plat::diag("[MIDI] warning: kept the mapping file that was not read whole as %s\n", aside.c_str());
        readWhole_ = true;
        return true;
    }
    plat::diag("[MIDI] error: cannot move %s aside; the mapping is not saved over it\n", path.c_str());
    return false;
}

// An empty result covers both a finished save and the cases where nothing is to be written; text
// means failure.
std::optional<std::string> QXMidiMapper::_persistMapping() {
    // With no map (no file and no tree) there is nothing to record, so nothing is written.
    if (!mapping_) return std::nullopt;
    std::vector<plat::PlistEntry> entries;
    entries.reserve(mapping_->size());
    for (const auto& [control, address] : *mapping_) entries.push_back({plat::PlistValue(control), plat::PlistValue(address)});
    const std::string path = mappingFilePath();
    // Without a container the map lives in memory only, as said when the mapper was made.
    if (path.empty()) return std::nullopt;
    std::optional<std::string> failure;
    // Moving the unread file aside has to come before encoding, which writes to the same path.
    if (!_keepUnreadFile(path))
        failure = "the file there could not be read nor moved aside";
    else if (const plat::PlistStatus written =
                 plat::KeyedArchive::encodeToFile(path, plat::PlistDictionary::fromEntries(std::move(entries)));
             !written)
        failure = written.errorMessage();
    if (failure) {
        plat::diag("error unable to write mapping file\n");
        plat::diag("[MIDI] %s\n", failure->c_str());
    }
    return failure;
}

// No parameter comes back as -1 cast to unsigned, that is 0xFFFFFFFFFFFFFFFF, so callers must not
// take 0 as "unmapped": 0 is an ordinary address here.
std::uint64_t QXMidiMapper::mappingForControl(std::int32_t control) const {
    if (!mapping_) return static_cast<std::uint64_t>(kNoParameter);
    const auto it = mapping_->find(control);
    if (it == mapping_->end()) return static_cast<std::uint64_t>(kNoParameter);
    return static_cast<std::uint64_t>(it->second);
}

// Walks the map in ascending CC order, so the lowest matching CC wins. Asking for the address with
// all bits set finds the first entry that maps nothing.
std::int32_t QXMidiMapper::controlForMapping(std::uint64_t address) const {
    if (!mapping_) return -1;
    for (const auto& [control, value] : *mapping_) {
        // Values compare as signed 32-bit numbers widened with their sign.
        const auto widened = static_cast<std::int64_t>(static_cast<std::int32_t>(value));
        if (static_cast<std::uint64_t>(widened) == address) return static_cast<std::int32_t>(control);
    }
    return -1;
}

bool QXMidiMapper::_updateMapping(const std::function<void(Mapping&)>& change) {
    // Under the lock every writer of the map takes, the change applies to the map as the file
    // holds it now: what another process learned meanwhile stays.
    const std::string path = mappingFilePath();
    // Declared at function scope so that the lock is held until the return, across the read, the
    // change and the write. Released earlier, another process could save in between and have its
    // entry overwritten.
    std::optional<plat::FolderLock> lock;
    if (!path.empty()) {
        lock.emplace(std::filesystem::path(path).parent_path().string());
        // When the file gives no map, the one in memory is the base. When it does, changes that an
        // earlier failed save left only in memory are replaced here.
        if (auto stored = _readMappingFile()) mapping_ = std::move(stored);
        _publishLiveMapping();
    }
    // Without a map (no file, no tree) a change records nothing.
    if (!mapping_) return true;
    change(*mapping_);
    _publishLiveMapping();
    // Assigned on success too, which clears the reason of an earlier failure. A false result
    // therefore guarantees that a reason is present, and the callers dereference it on that basis.
    storeFailure_ = _persistMapping();
    return !storeFailure_;
}

// Old entries are erased before the new one is stored; the other order would erase the new one as
// well. From {20: 5, 21: -1}, mapping CC 21 to address 5 leaves {21: 5}. Addresses are compared by
// their low 32 bits.
bool QXMidiMapper::setMapping(std::int32_t control, std::uint64_t address, std::string* failure) {
    const bool saved = _updateMapping([control, address](Mapping& mapping) {
        const auto target = static_cast<std::int32_t>(address);
        std::erase_if(mapping, [target](const auto& entry) { return static_cast<std::int32_t>(entry.second) == target; });
        mapping[control] = static_cast<std::int64_t>(address);
    });
    if (!saved && failure) *failure = *storeFailure_;
    return saved;
}

bool QXMidiMapper::removeMapping(std::uint64_t address, std::string* failure) {
    const auto target = static_cast<std::int32_t>(address);
    // The entries that map nothing stay.
    if (target == kNoParameter) return true;
    // Erases the entries outright, whereas a learn leaves the old CC in place with -1. The file is
    // written again even if nothing matched.
    const bool saved = _updateMapping([target](Mapping& mapping) {
        std::erase_if(mapping, [target](const auto& entry) { return static_cast<std::int32_t>(entry.second) == target; });
    });
    if (!saved && failure) *failure = *storeFailure_;
    return saved;
}

// A second call before a control change arrives replaces the pending address. Raising the live
// flag makes the lock-free lookup answer -1, so the control being learned does not also move the
// parameter it was mapped to.
void QXMidiMapper::initiateMappingForParameter(std::uint64_t address) {
    currentMappingParameter_ = address;
    isWaitingForMapping_ = true;
    liveLearning_.store(true, std::memory_order_release);
}

void QXMidiMapper::_updateChannelFilter() {
    // Read as the settings panel stores it (-1 = omni, 0-15 = channel), the same as the unit.
    const MidiChannelSetting setting = readMidiChannelSetting(plat::UserDefaults::standard());
    // Warns once when the setting turns bad, not on each re-read; a valid value in between arms
    // the warning again.
    if (setting.refused && !channelSettingRefused_)
        plat::diag("[MIDI] \"midiChannel\" is not -1 (omni) or a channel from 0 to 15: every channel passes\n");
    channelSettingRefused_ = setting.refused;
    midiCHannel_ = setting.channel;
    liveChannel_.store(midiCHannel_, std::memory_order_release);
    channelSettingRead_ = std::chrono::steady_clock::now();
}

void QXMidiMapper::_refreshChannelFilterIfStale() {
    // another process's change shows only in the file, which a read checks (a stat each time)
    constexpr auto kOtherProcessPickUp = std::chrono::seconds(1);
    // The flag is cleared before the read, so a change that arrives during it marks the filter
    // stale again and is picked up next time. Clearing it afterwards could lose that change.
    if (channelSettingStale_.exchange(false, std::memory_order_acq_rel) ||
        std::chrono::steady_clock::now() - channelSettingRead_ >= kOtherProcessPickUp)
        _updateChannelFilter();
}

bool QXMidiMapper::handleMidiCC(std::int32_t control, std::int32_t data, std::int32_t channel) {
    _refreshChannelFilterIfStale();
    // Checked before learning, so a message on another channel leaves the learn armed. With filter
    // 2, channel 3 is refused; with -1 all channels pass.
    if (midiCHannel_ >= 0 && channel != midiCHannel_) return false;

    if (isWaitingForMapping_) {
        const std::uint64_t address = currentMappingParameter_;
        isWaitingForMapping_ = false;
        liveLearning_.store(false, std::memory_order_release);
        // The result is not checked: a failed save leaves its reason in storeFailure_, and the
        // learned entry still works in memory.
        _updateMapping([control, address](Mapping& mapping) {
            // The previous CC of this parameter stays in the map, unmapped.
            std::int64_t* previous = nullptr;
            for (auto& [key, value] : mapping)
                if (static_cast<std::uint64_t>(value) == address) previous = &value;
            // Has to precede the assignment below: if the same CC is learned again for its own
            // parameter, the other order would unmap it. Learning CC 21 for address 5 turns {20:
            // 5} into {20: -1, 21: 5}.
            if (previous != nullptr) *previous = kNoParameter;
            mapping[control] = static_cast<std::int64_t>(address);
        });
        // Posted after the map is updated, so observers that read it see the new entry. The data
        // value of the learning message is not applied to the parameter.
        plat::NotificationCenter::defaultCenter().post(std::string(kMidiMappingChangedNotification));
        plat::diag("[MIDI] received mapping: CC:%i -> ADDR:%llu\n", control, static_cast<unsigned long long>(address));
        return true;
    }

    if (!parameterTree_) return false;
    // An unmapped control asks for the address with all bits set; when the tree has no such
    // parameter, the message is reported as not handled.
    plat::Parameter* parameter = parameterTree_->parameterWithAddress(mappingForControl(control));
    if (parameter == nullptr) return false;

    parameter->setValue(valueForData(data, parameter->minValue(), parameter->maxValue(), parameter->unit()));
    return true;
}

float QXMidiMapper::valueForData(std::int32_t data, float minimum, float maximum, plat::ParameterUnit unit) {
    // A data byte carries 7 bits: larger or negative values are masked to 0-127, not scaled past the range.
    const auto n = static_cast<float>(static_cast<double>(data & kDataMask) / kDataMaximum);
    const float range = maximum - minimum;
    float value = 0.0f;
    switch (unit) {
        // Rounds down, so the top step needs the full value: over 0 to 3, data 43 gives 1, 85
        // gives 2 and only 127 gives 3.
        case plat::ParameterUnit::Indexed: value = std::floor(minimum + n * range); break;
        // Spreads the low frequencies over more of the control's travel: for 20 to 20000 Hz, data
        // 64 gives about 1308 Hz, where a straight line would give about 10089 Hz.
        case plat::ParameterUnit::Hertz: value = minimum + n * n * n * n * range; break;
        default: value = minimum + n * range; break;
    }
    // Rounding can land a hair beyond the range; the parameter only ever gets a value inside it.
    return std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
}

// The range check comes first because the control indexes a fixed array. The learn flag, the
// filter and the address are separate atomics, so a change made between the loads may be seen in
// part; each acquire load pairs with a release store on the writing side.
std::int64_t QXMidiMapper::liveAddressFor(std::int32_t control, std::int32_t channel) const noexcept {
    if (control < 0 || control >= static_cast<std::int32_t>(liveAddresses_.size())) return kNoParameter;
    if (liveLearning_.load(std::memory_order_acquire)) return kNoParameter;
    const std::int32_t only = liveChannel_.load(std::memory_order_acquire);
    if (only >= 0 && channel != only) return kNoParameter;
    return liveAddresses_[static_cast<std::size_t>(control)].load(std::memory_order_acquire);
}

// Stores one control at a time, so a reader may briefly see new entries beside old ones. Keys
// beyond the array, which the default map can hold, are not copied, and a control without an entry
// gets -1 so that no old address lingers.
void QXMidiMapper::_publishLiveMapping() noexcept {
    for (std::size_t control = 0; control < liveAddresses_.size(); ++control) {
        std::int64_t address = kNoParameter;
        if (mapping_)
            if (const auto it = mapping_->find(static_cast<std::int64_t>(control)); it != mapping_->end())
                address = it->second;
        liveAddresses_[control].store(address, std::memory_order_release);
    }
}

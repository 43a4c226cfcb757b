// The preset library of the unit: storing the sound under a name, overwriting, deleting, and
// making a stored sound current by preset, index, name, step or chance. A selection mutes the
// unit, applies the stored state before it returns, tells the delegate on the main queue and
// unmutes half a second later.
#include "audiounit/QXAudioUnit.h"

#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/Random.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

// The process-wide generator of the random selection; the unit does not seed it.
plat::CRandom& presetRandom() {
    static plat::CRandom random;
    return random;
}

std::mutex& presetRandomMutex() {
    static std::mutex mutex;
    return mutex;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Spaces and the characters that draw nothing (zero-width spaces and joiners, the byte-order mark).
bool isBlankCodePoint(char32_t c) {
    return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// What a user typed of a preset's name: the name less its marker and its category, a prefix of
// capitals and digits as the browsers' categories are ("[USER]_BS_Typed_2" typed "Typed_2").
std::string_view typedPartOf(std::string_view name) {
    for (const std::string_view marker : {QXAudioUnit::kUserPresetMarker, QXAudioUnit::kFactoryPresetMarker})
        if (name.starts_with(marker)) {
            name.remove_prefix(marker.size());
            if (name.starts_with('_')) name.remove_prefix(1);
            break;
        }
    const auto cut = name.find('_');
    if (cut != std::string_view::npos && cut > 0 &&
        std::all_of(name.begin(), name.begin() + static_cast<long>(cut),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        name.remove_prefix(cut + 1);
    return name;
}

}  // namespace

bool QXAudioUnit::isValidPresetName(std::string_view name) {
    if (!plat::isSafePathComponent(name)) return false;
    if (name.size() + kPresetFileExtension.size() > kMaxFileNameBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool QXAudioUnit::hasVisibleCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!isBlankCodePoint(c) && c >= 0x20 && c != 0x7F) return true;
        i += length;
    }
    return false;
}

// --- Selection ----------------------------------------------------------------------------

std::optional<plat::AudioUnitPreset> QXAudioUnit::currentPreset() const {
    std::lock_guard<std::mutex> lock(presetLock_);
    return preset_;
}

void QXAudioUnit::setCurrentPreset(std::optional<plat::AudioUnitPreset> preset) { _selectPreset(std::move(preset)); }

plat::FullStateResult QXAudioUnit::_selectPreset(std::optional<plat::AudioUnitPreset> preset) {
    const bool wasMuted = isMuted();
    setIsMuted(true);
    // Selecting none (an index outside the list) applies no state.
    plat::FullStateResult applied;
    if (preset) applied = _applyStoredState(preset->name);
    // A preset whose state cannot apply is not made current: the current preset, what the
    // delegate shows, the last preset and the sound playing stay as they were.
    if (!applied.ok()) {
        setIsMuted(wasMuted);
        return applied;
    }
    // the delegate is read again on delivery: it may have gone in the meantime
    if (delegate())
        asyncOnMain([preset](QXAudioUnit& unit) {
            if (QXAudioUnitDelegate* d = unit.delegate()) d->audioUnitWillChangePreset(unit, preset);
        });
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        preset_ = preset;
    }
    if (delegate())
        asyncOnMain([preset](QXAudioUnit& unit) {
            if (QXAudioUnitDelegate* d = unit.delegate()) d->audioUnitDidChangePreset(unit, preset);
        });
    _scheduleUnmute();
    _rememberLastPreset(preset);
    return applied;
}

void QXAudioUnit::_followPresetSelection(const std::optional<plat::AudioUnitPreset>& preset) {
    // as a selection, less the mute and the state: the render thread applied it on its frame
    if (delegate())
        asyncOnMain([preset](QXAudioUnit& unit) {
            if (QXAudioUnitDelegate* d = unit.delegate()) d->audioUnitWillChangePreset(unit, preset);
        });
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        preset_ = preset;
    }
    if (delegate())
        asyncOnMain([preset](QXAudioUnit& unit) {
            if (QXAudioUnitDelegate* d = unit.delegate()) d->audioUnitDidChangePreset(unit, preset);
        });
    _rememberLastPreset(preset);
}

void QXAudioUnit::_rememberLastPreset(const std::optional<plat::AudioUnitPreset>& preset) {
    if (!remembersSelections()) return;
    if (plat::UserDefaults* suite = defaults())
        suite->setObjectLater(kLastPresetKey, preset ? plat::PlistValue(preset->name) : plat::PlistValue());
}

std::optional<plat::PlistDictionary> QXAudioUnit::_loadStoredState(const std::string& name, std::string& why,
                                                                  LoadFailure& failure,
                                                                  const plat::PlistDictionary* localPresets) {
    failure = LoadFailure::Refused;
    if (!isValidPresetName(name) || !plat::isValidUTF8(name)) {
        failure = LoadFailure::BadName;
        why = "no preset file can have this name";
        return std::nullopt;
    }
    if (presetSource() == kCloudStorage) {
        const auto folder = iCloudBaseFolder();
        if (!folder) {
            why = "the cloud storage is not available";
            return std::nullopt;
        }
        const std::string url = *folder + "/" + plat::percentEncodePath(name + std::string(kPresetFileExtension));
        std::optional<plat::PlistDictionary> state;
        std::string readError;
        plat::FileCoordinator coordinator;
        const auto error = coordinator.coordinateReading(
            url, plat::FileCoordinator::ReadingWithoutChanges, [&state, &readError](const std::string& given) {
                const auto path = plat::pathFromFileURLString(given);
                if (!path) return;
                plat::PlistReadResult read = plat::PropertyList::readFile(*path);
                if (plat::PlistDictionary* d = read.value.asDictionary())
                    state = std::move(*d);
                else
                    readError = read ? std::string("the preset file holds no dictionary") : read.errorMessage();
            });
        if (error) {
            failure = LoadFailure::Coordination;
            why = *error;
            return std::nullopt;
        }
        if (!state) {
            failure = LoadFailure::Missing;
            why = readError.empty() ? std::string("the preset file cannot be read") : readError;
        }
        return state;
    }
    std::optional<plat::PlistDictionary> state;
    why = "no state is stored under this name";
    failure = LoadFailure::Missing;
    const auto find = [&](const plat::PlistDictionary& presets) {
        if (const plat::PlistValue* entry = presets.find(name)) {
            if (const plat::PlistDictionary* d = entry->asDictionary())
                state = *d;
            else
                why = "the stored state is not a dictionary";
        }
    };
    if (localPresets) {
        find(*localPresets);
        return state;
    }
    // The library is read on first use: a preset chosen by name before any listing finds it stored.
    factoryPresets();
    if (plat::UserDefaults* suite = defaults()) {
        if (const auto presets = suite->dictionaryForKey(kPresetsKey)) find(*presets);
    } else {
        why = "no app-group defaults";
    }
    return state;
}

std::optional<plat::PlistDictionary> QXAudioUnit::_storedPresetState(const std::string& name, std::string& why,
                                                                    const plat::PlistDictionary* localPresets) {
    LoadFailure failure = LoadFailure::Refused;
    std::optional<plat::PlistDictionary> state = _loadStoredState(name, why, failure, localPresets);
    if (!state) return std::nullopt;
    if (const plat::FullStateResult whole = checkCompleteFullState(*state, &componentDescription()); !whole.ok()) {
        why = whole.reason;
        return std::nullopt;
    }
    return state;
}

plat::FullStateResult QXAudioUnit::_applyStoredState(const std::string& name) {
    const auto refuse = [&name](const std::string& why) {
        return plat::FullStateResult{plat::AudioError::InvalidPropertyValue, "preset \"" + name + "\": " + why};
    };
    std::string why;
    LoadFailure failure = LoadFailure::Refused;
    const std::optional<plat::PlistDictionary> state = _loadStoredState(name, why, failure);
    if (!state) {
        switch (failure) {
            case LoadFailure::BadName:
                plat::diag("[QXAU] error: no preset file can have the name \"%s\"\n", name.c_str());
                break;
            case LoadFailure::Coordination: plat::diag("[QXAU] error: %s\n", why.c_str()); break;
            // nothing stored, or nothing readable: the restore of no state runs all the same
            case LoadFailure::Missing: setFullState(plat::PlistDictionary()); break;
            case LoadFailure::Refused: break;
        }
        return refuse(why);
    }
    // Only a whole state of this unit applies, as an imported file must be: one without parameter
    // data would load as nothing and stand selected as if it had.
    if (const plat::FullStateResult whole = checkCompleteFullState(*state, &componentDescription()); !whole.ok()) {
        plat::diag("[QXAU] error: preset \"%s\" is no whole state of this unit: %s\n", name.c_str(),
                   whole.reason.c_str());
        return refuse(whole.reason);
    }
    const plat::FullStateResult restored = setFullState(*state);
    return restored.ok() ? restored : refuse(restored.reason);
}

void QXAudioUnit::_scheduleUnmute() {
    // every selection schedules its own unmute; the earliest one ends the mute
    asyncOnMain([](QXAudioUnit& unit) {
        plat::MainQueue::main().performAfter(kUnmuteDelay, &unit, "unmute", [&unit] { unit.unmute(); });
    });
}

void QXAudioUnit::setCurrentPresetWithIndex(std::int32_t index) {
    const std::vector<plat::AudioUnitPreset> list = _programList();
    std::optional<plat::AudioUnitPreset> preset;
    if (index >= 0 && static_cast<std::size_t>(index) < list.size()) preset = list[static_cast<std::size_t>(index)];
    setCurrentPreset(std::move(preset));
}

std::vector<plat::AudioUnitPreset> QXAudioUnit::_programList() {
    std::vector<plat::AudioUnitPreset> list = factoryPresets();
    plat::UserDefaults* suite = defaults();
    if (suite && suite->integerForKey(kMIDIProgramChangeTargetKey).value_or(0) != 0) {
        const plat::PlistArray favs = suite->arrayForKey(kFavsKey).value_or(plat::PlistArray());
        const auto isFavourite = [&favs](const plat::AudioUnitPreset& p) {
            return std::any_of(favs.begin(), favs.end(), [&p](const plat::PlistValue& v) {
                const auto name = v.asString();
                return name && *name == p.name;
            });
        };
        std::erase_if(list, [&](const plat::AudioUnitPreset& p) { return !isFavourite(p); });
    }
    return list;
}

void QXAudioUnit::setCurrentPresetWithName(const std::string& name) {
    for (const plat::AudioUnitPreset& p : factoryPresets())
        if (p.name == name) setCurrentPreset(p);
}

plat::FullStateResult QXAudioUnit::selectPresetWithName(const std::string& name) {
    plat::FullStateResult result{plat::AudioError::InvalidPropertyValue, "the unit has no preset \"" + name + "\""};
    for (const plat::AudioUnitPreset& p : factoryPresets())
        if (p.name == name) result = _selectPreset(p);
    return result;
}

void QXAudioUnit::presetUp() {
    const auto current = currentPreset();
    // the number as a 32-bit integer, wrapping like the platform's arithmetic
    const auto number = static_cast<std::uint32_t>(current ? current->number : 0);
    setCurrentPresetWithIndex(static_cast<std::int32_t>(number + 1u));
}

void QXAudioUnit::presetDown() {
    const auto current = currentPreset();
    const auto number = static_cast<std::uint32_t>(current ? current->number : 0);
    setCurrentPresetWithIndex(static_cast<std::int32_t>(number - 1u));
}

void QXAudioUnit::setRandomPreset() {
    const std::vector<plat::AudioUnitPreset> list = factoryPresets();
    // With no presets there is nothing to choose from: nothing happens.
    if (list.empty()) return;
    int r = 0;
    {
        std::lock_guard<std::mutex> lock(presetRandomMutex());
        r = presetRandom().next();
    }
    setCurrentPreset(list[static_cast<std::size_t>(r) % list.size()]);
}

void QXAudioUnit::startRandomPresetTest() {
    randomPresetTimer_ = plat::MainQueue::main().scheduleTimer(kRandomPresetTestInterval, true, [this] { setRandomPreset(); });
}

// --- Writing, saving, deleting ------------------------------------------------------------

std::optional<std::string> QXAudioUnit::_storePresetState(const std::string& name, const plat::PlistDictionary& state) {
    std::optional<std::string> failure = storePresetState(name, state, presetSource(), defaults());
    if (!failure) _presetLibraryDidChange();
    return failure;
}

std::optional<std::string> QXAudioUnit::storePresetState(const std::string& name, const plat::PlistDictionary& state,
                                                         std::int32_t location, plat::UserDefaults* suite) {
    std::optional<std::string> failure;
    if (!isValidPresetName(name)) {
        failure = "no preset file can have the name \"" + name + "\"";
    } else if (location == kLocalStorage) {
        if (!suite) {
            failure = "no app-group defaults";
        } else {
            // Set in the suite as it is on disk now: a preset another process stored meanwhile stays.
            std::string refused;
            const bool stored = suite->updateObject(
                kPresetsKey,
                [&](plat::PlistValue& presets) {
                    if (!presets.asDictionary()) presets = plat::PlistValue(plat::PlistDictionary());
                    presets.asDictionary()->set(name, plat::PlistValue(state));
                    return true;
                },
                &refused);
            if (!stored)
                failure = "the preset library cannot keep it: " + refused;
            else if (!suite->synchronize())
                failure = "the app-group defaults could not be written";
        }
        // the copy in Documents is a second one: its failure is reported, the suite keeps the preset
        if (!failure) {
            // Staging files of copies a killed writer left go first: nothing else lists this folder.
            plat::StagedFile::removeStale(applicationDocumentsDirectory());
            const std::string path = applicationDocumentsDirectory() + "/" + name + std::string(kPresetFileExtension);
            const plat::PlistStatus copy = plat::PropertyList::writeFile(path, plat::PlistValue(state));
            if (!copy) plat::diag("[QXAU] error while writing to disk: %s\n", copy.errorMessage().c_str());
        }
    } else if (location == kCloudStorage) {
        const auto folder = iCloudBaseFolder();
        if (!folder) {
            failure = "no cloud container";
        } else {
            const std::string url = *folder + "/" + plat::percentEncodePath(name + std::string(kPresetFileExtension));
            plat::PlistStatus written;
            plat::FileCoordinator coordinator;
            const auto error = coordinator.coordinateWriting(
                url, plat::FileCoordinator::WritingForReplacing, [&](const std::string& given) {
                    const auto path = plat::pathFromFileURLString(given);
                    written = path ? plat::PropertyList::writeFile(*path, plat::PlistValue(state))
                                   : plat::PlistStatus{plat::PlistError{plat::PlistError::Kind::Io, "not a file URL"}};
                });
            if (error)
                failure = *error;
            else if (!written)
                failure = written.errorMessage();
        }
    } else {
        failure = "no storage location " + std::to_string(location);
    }
    // A state that was not stored is reported, never taken as stored.
    if (failure) plat::diag("[QXAU] error while writing to disk: %s\n", failure->c_str());
    return failure;
}

void QXAudioUnit::_appendPreset(const plat::AudioUnitPreset& preset) {
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        _appendPresetLocked(preset);
    }
    _presetLibraryDidChange();
}

void QXAudioUnit::_appendPresetLocked(const plat::AudioUnitPreset& preset) {
    // an absent list lists the new preset from storage when it is built
    if (!factoryPresetsInternal_) return;
    // one name, one preset: storing under a listed name replaces its row (in a new list: a reader
    // may hold the old one)
    auto list = std::make_shared<std::vector<plat::AudioUnitPreset>>(*factoryPresetsInternal_);
    const auto same = std::find_if(list->begin(), list->end(), [&preset](const plat::AudioUnitPreset& p) {
        return p.name == preset.name;
    });
    if (same == list->end())
        list->push_back(preset);
    else
        *same = preset;
    factoryPresetsInternal_ = std::move(list);
}

bool QXAudioUnit::hasPresetWithName(const std::string& name) {
    const auto list = factoryPresets();
    return std::any_of(list.begin(), list.end(), [&name](const plat::AudioUnitPreset& p) { return p.name == name; });
}

namespace {

bool failed(const std::optional<std::string>& failure, std::string* out) {
    if (failure && out) *out = *failure;
    return failure.has_value();
}

}  // namespace

std::optional<plat::AudioUnitPreset> QXAudioUnit::writePresetWithName(const std::string& name, std::int64_t number,
                                                                      std::string* failure) {
    // Listed before storing, so the new preset is appended to the list with its number.
    factoryPresets();
    if (failed(_storePresetState(name, fullStateForDocument()), failure)) return std::nullopt;
    plat::AudioUnitPreset preset{name, number};
    _appendPreset(preset);
    setCurrentPreset(preset);
    return preset;
}

std::optional<plat::AudioUnitPreset> QXAudioUnit::writePresetWithName(const std::string& name, std::int64_t number,
                                                                      const plat::PlistDictionary& state,
                                                                      std::string* failure) {
    factoryPresets();
    // Stored before it is selected, so the selection applies the given state.
    if (failed(_storePresetState(name, state), failure)) return std::nullopt;
    plat::AudioUnitPreset preset{name, number};
    _appendPreset(preset);
    setCurrentPreset(preset);
    return preset;
}

bool QXAudioUnit::saveChangesToCurrentPreset(std::string* failure) {
    const auto current = currentPreset();
    if (!current) {
        if (failure) *failure = "no preset is selected";
        return false;
    }
    if (failed(_storePresetState(current->name, fullStateForDocument()), failure)) return false;
    // A current preset deleted meanwhile is stored again: it is listed again, so that the list
    // and the store agree.
    _appendPreset(*current);
    return true;
}

bool QXAudioUnit::deletePresetWithName(const std::string& name, std::string* failure) {
    if (isFactoryPresetName(name)) {
        if (failure) *failure = "factory presets cannot be deleted";
        return false;
    }
    std::optional<std::string> refused;
    const std::int32_t location = presetSource();
    if (location == kLocalStorage) {
        if (plat::UserDefaults* suite = defaults()) {
            std::string error;
            // Abandoned (no error) when nothing is stored under the name: then it is gone anyway.
            if (!suite->updateObject(
                    kPresetsKey,
                    [&name](plat::PlistValue& presets) { return presets.asDictionary() && presets.asDictionary()->erase(name); },
                    &error) &&
                !error.empty())
                refused = error;
            suite->synchronize();
        }
    } else if (location == kCloudStorage) {
        if (const auto folder = iCloudBaseFolder()) {
            if (!isValidPresetName(name)) {
                plat::diag("[QXAU] error: no preset file can have the name \"%s\"\n", name.c_str());
            } else {
                const std::string url =
                    *folder + "/" + plat::percentEncodePath(name + std::string(kPresetFileExtension));
                plat::FileCoordinator coordinator;
                const auto error = coordinator.coordinateWriting(
                    url, plat::FileCoordinator::WritingForDeleting, [&refused](const std::string& given) {
                        const auto path = plat::pathFromFileURLString(given);
                        std::error_code ec;
                        const bool removed = path && std::filesystem::remove(*path, ec);
                        if (!removed)
                            plat::diag("[QXAU] ERRO: %s\n",
                                       ec ? ec.message().c_str() : "no such preset file");
                        // A file that is not there is deleted already.
                        if (ec) refused = ec.message();
                    });
                if (error) {
                    plat::diag("[QXAU] error: %s\n", error->c_str());
                    refused = *error;
                }
            }
        }
    }
    if (refused) {
        if (failure) *failure = *refused;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(presetLock_);
        if (factoryPresetsInternal_) {
            auto list = std::make_shared<std::vector<plat::AudioUnitPreset>>(*factoryPresetsInternal_);
            std::erase_if(*list, [&name](const plat::AudioUnitPreset& p) { return p.name == name; });
            factoryPresetsInternal_ = std::move(list);
        }
    }
    _presetLibraryDidChange();
    return true;
}

bool QXAudioUnit::presetIsFactoryPresett(const plat::AudioUnitPreset& preset) const {
    return !contains(preset.name, kUserPresetMarker);
}

// --- Importing ----------------------------------------------------------------------------

std::string QXAudioUnit::importedPresetName(std::string_view fileName) {
    std::string name(fileName);
    if (name.ends_with(kPresetFileExtension)) name.erase(name.size() - kPresetFileExtension.size());
    if (isFactoryPresetName(name))
        name = std::string(kUserPresetMarker) + name.substr(kFactoryPresetMarker.size());
    // A plain file name is the user's preset too: listed, marked and exported as one.
    else if (!name.starts_with(kUserPresetMarker))
        name = std::string(kUserPresetMarker) + "_" + name;
    return name;
}

QXAudioUnit::PresetImport QXAudioUnit::importPresetFile(const std::string& path) {
    PresetImport result = importPresetFile(path, presetSource(), defaults(), &componentDescription());
    if (result) _appendPreset(*result.preset);
    return result;
}

QXAudioUnit::PresetImport QXAudioUnit::importPresetFile(const std::string& path, std::int32_t location,
                                                       plat::UserDefaults* suite, const plat::ComponentDescription* unit) {
    PresetImport result;
    const std::string fileName = std::filesystem::path(path).filename().string();
    // the file's name on one line: a newline in it must not break the console's line in two
    const auto refuse = [&](const std::string& why) {
        result.error = "\"" + plat::escapedText(fileName) + "\" " + why;
        plat::diag("[IMPORT] Error: %s\n", result.error.c_str());
        return result;
    };
    // Only a preset file itself is read; nothing is followed, moved or removed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return refuse(std::string("cannot be opened: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return refuse("is a link: import the preset file it points to");
    if (S_ISDIR(st.st_mode)) return refuse("is a folder, not a preset file");
    if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
    const std::string name = importedPresetName(fileName);
    if (!isValidPresetName(name) || !plat::isValidUTF8(name)) return refuse("names no preset a file can hold");
    // the browser takes no such name: it would list as a blank row
    if (!hasVisibleCharacter(typedPartOf(name))) return refuse("names no preset: " + std::string(kNoVisibleCharacterRefusal));
    plat::PlistReadResult read = plat::PropertyList::readFile(path);
    if (!read) return refuse("is not a preset file: " + read.errorMessage());
    const plat::PlistDictionary* state = read.value.asDictionary();
    if (!state) return refuse("is not a preset file: it holds no preset dictionary");
    // A string with a NUL reads from a binary file but cannot be stored.
    if (const plat::PlistWriteResult storable = plat::PropertyList::write(read.value); !storable)
        return refuse("holds what a preset cannot store: " + storable.errorMessage());
    // Only a state the unit can load whole is a preset: anything else would load as nothing.
    if (const plat::FullStateResult whole = plat::AudioUnitBase::checkCompleteFullState(*state, unit); !whole.ok())
        return refuse("is no preset of this instrument: " + whole.reason);
    if (const auto failure = storePresetState(name, *state, location, suite))
        return refuse("could not be stored: " + *failure);
    result.preset = plat::AudioUnitPreset{name, -1};
    return result;
}

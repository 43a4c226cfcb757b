// Product-neutral base of the system's audio units: works out the app-group identifier and opens
// its defaults suite, builds parameter groups from DSP parameters, holds the delegate the editor
// installs and the process-wide MIDI CC mapper (called on the main queue for every incoming
// control change), offers raw MIDI output towards the host, and carries what the render thread
// reports to the main thread. The product unit derives from it and does all rendering.
//
// Render thread -> main thread: postMainThreadEvent() copies a small record into the main queue's
// preallocated render ring (no allocation, no lock); handleMainThreadEvent() then runs on the main
// queue while the unit lives. Queued work holds the unit weakly: a unit that its owner let go is
// not kept alive by it, and its queued events are dropped.
#pragma once

#include "platform/audio/AudioUnitBase.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/ComponentDescription.h"
#include "platform/audio/ParameterGroup.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/runtime/AtomicFloat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QXAudioUnit;
class QXDSPModMatrix;
struct PresetSound;
class QXMidiMapper;
struct QXDSPParameter;

namespace plat {
class MetadataQuery;
class UserDefaults;
}

// What a host tells a unit's editor about the space it gives it.
struct QXAUViewConfiguration {
    double width = 0.0;
    double height = 0.0;
    bool hostHasController = false;
};

// Receiver of a unit's reports; the editor implements it. Every method is optional (an empty
// default stands for "does not respond"). Threads as noted; render-thread methods must return
// quickly and move interface work to the main queue themselves.
class QXAudioUnitDelegate {
public:
    virtual ~QXAudioUnitDelegate() = default;

    virtual void auViewConfigurationChanged(const QXAUViewConfiguration&) {}
    virtual void audioUnitWillProcessBuffer(QXAudioUnit&, const plat::BufferList&, int /*frames*/) {}
    // Render thread, after every render cycle.
    virtual void audioUnitDidProcessBuffer(QXAudioUnit&, const plat::BufferList&, int /*frames*/) {}
    virtual void audioUnitWillStorePresetWithState(QXAudioUnit&, plat::PlistDictionary&) {}
    virtual void audioUnitWillRestorePresetWithState(QXAudioUnit&, plat::PlistDictionary&) {}
    // Main queue, around a preset change; the new preset, or none.
    virtual void audioUnitWillChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>&) {}
    virtual void audioUnitDidChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>&) {}
    virtual void audioUnitDidChangePitch(QXAudioUnit&, float) {}
    virtual void audioUnitDidChangeTempo(QXAudioUnit&, float) {}
    // Render thread: 0 stopped, 2 playing.
    virtual void audioUnitDidChangePlaybackState(QXAudioUnit&, int /*state*/) {}
    // Render thread: playback started at position 0.
    virtual void audioUnitDidResetTimeline(QXAudioUnit&, bool) {}
    virtual void audioUnitDidTriggerVoiceForNote(QXAudioUnit&, int /*note*/) {}
    virtual void audioUnitDidTriggerModule(QXAudioUnit&, int /*module*/, int /*state*/) {}
    virtual void audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t /*cable*/, int /*length*/,
                                   const std::uint8_t* /*bytes*/) {}
    // The sending thread, for each message of the base's outputMIDI.
    virtual void auDidSendMIDI(plat::EventSampleTime, std::uint8_t /*cable*/, int /*length*/,
                               const std::uint8_t* /*bytes*/) {}

protected:
    QXAudioUnitDelegate() = default;
};

class QXAudioUnit : public plat::AudioUnitBase {
public:
    // Work the render thread hands to the main thread; handled by handleMainThreadEvent.
    enum class MainThreadEventKind : std::int32_t {
        ProgramChange,       // a: program
        VoiceTriggered,      // a: note
        ModuleStateChanged,  // a: module code, b: state
        DidOutputMIDI,
        ControlChange,       // a: controller, b: value, c: 0-based channel
        TempoChanged,        // a: the tempo's float bits
    };
    struct MainThreadEvent {
        MainThreadEventKind kind = MainThreadEventKind::ProgramChange;
        std::int32_t a = 0;
        std::int32_t b = 0;
        std::int32_t c = 0;
    };

    // Identifier ("com." becomes "group.", components 1 and 2) from a bundle identifier; with
    // `team` the Mac Catalyst form "<team>.<1>.<2>". Two components or fewer: the replaced text.
    static std::string appGroupIdentifierFor(std::string_view bundleIdentifier, const std::string* team = nullptr);

    // The user's Documents folder.
    static std::string applicationDocumentsDirectory();

    QXAudioUnit(const plat::ComponentDescription& description, std::uint32_t options = 0);
    ~QXAudioUnit() override;

    // --- Identity and storage -------------------------------------------------------------
    const std::string& groupIdentifier() const noexcept { return groupIdentifier_; }
    // The app-group defaults suite; null when the identifier cannot name a suite.
    plat::UserDefaults* defaults() const noexcept { return defaults_; }
    std::int32_t presetSource() const noexcept { return presetSource_.load(std::memory_order_relaxed); }
    void setPresetSource(std::int32_t source) noexcept { presetSource_.store(source, std::memory_order_relaxed); }
    bool overridesMIDISettingParametersWithPrefs() const noexcept {
        return overridesMIDISettingParametersWithPrefs_.load(std::memory_order_relaxed);
    }
    void setOverridesMIDISettingParametersWithPrefs(bool on) noexcept {
        overridesMIDISettingParametersWithPrefs_.store(on, std::memory_order_relaxed);
    }
    // Whether a selection is stored as "lastPreset", what the application starts with (on unless
    // the host says otherwise). A host whose selections are its own, as the render tool's are,
    // turns it off and leaves the stored selection as it was.
    bool remembersSelections() const noexcept { return remembersSelections_.load(std::memory_order_relaxed); }
    void setRemembersSelections(bool on) noexcept { remembersSelections_.store(on, std::memory_order_relaxed); }
    // The process-wide MIDI CC mapper, taken at construction.
    QXMidiMapper* midiMapper() const noexcept { return midiMapper_; }

    // --- Parameter groups -----------------------------------------------------------------
    // Builds a group of tree parameters from DSP parameters (address + offset), appends it to
    // parameterGroups() and returns it. The unit keeps it until takeParameterGroups().
    plat::ParameterGroup* createGroupWithId(const std::string& groupIdentifier, const std::string& name,
                                            const std::vector<QXDSPParameter*>& parameters,
                                            std::int32_t groupAddressOffset);
    // The groups made so far, in creation order; they stay valid inside the tree made from them.
    const std::vector<plat::ParameterGroup*>& parameterGroups() const noexcept { return parameterGroups_; }
    // The base has no parameters: a tree without children.
    virtual std::shared_ptr<plat::ParameterTree> generateParameterTree();
    // Pushes every stored value through the tree again: setFullState(fullState()).
    void reloadParameters();
    // The unit's modulation matrix; the base has none.
    virtual QXDSPModMatrix* getModMatrix() { return nullptr; }
    // A scope's road to one matrix source over whole render calls: from the call after the
    // request on, each call collects the source's samples across all its slices (-1: none; any
    // thread). During the delegate's buffer-processed callback the call's `frames` samples of
    // `slot`, or null when the call collected another slot or another count. The base has none.
    virtual void setTracedModSource(int /*slot*/) noexcept {}
    virtual const float* tracedModSource(int /*slot*/, int /*frames*/) const noexcept { return nullptr; }

    // --- Delegate -------------------------------------------------------------------------
    // Not owned: a delegate clears itself (nullptr) before it goes, and not during a render call.
    QXAudioUnitDelegate* delegate() const noexcept { return delegate_.load(std::memory_order_acquire); }
    // A new delegate hears the tempo with the next render.
    void setDelegate(QXAudioUnitDelegate* delegate) noexcept {
        delegate_.store(delegate, std::memory_order_release);
        reportedTempo_.store(0.0f);
    }
    // A call that reports to the delegate off the main thread holds it for its length, so a
    // delegate that leaves through releaseDelegate() is never called once that returns.
    class DelegateHold {
    public:
        explicit DelegateHold(const QXAudioUnit& unit) noexcept : unit_(unit) {
            unit_.delegateHolds_.fetch_add(1, std::memory_order_seq_cst);
            delegate_ = unit_.delegate_.load(std::memory_order_seq_cst);
        }
        ~DelegateHold() { unit_.delegateHolds_.fetch_sub(1, std::memory_order_release); }
        DelegateHold(const DelegateHold&) = delete;
        DelegateHold& operator=(const DelegateHold&) = delete;
        QXAudioUnitDelegate* get() const noexcept { return delegate_; }

    private:
        const QXAudioUnit& unit_;
        QXAudioUnitDelegate* delegate_ = nullptr;
    };
    // Clears the delegate if it is `delegate`, then waits out any hold taken before (a render
    // call already inside a callback). Not from inside a callback of this unit.
    void releaseDelegate(QXAudioUnitDelegate* delegate) noexcept;

    // --- Performance state ----------------------------------------------------------------
    bool isMuted() const noexcept { return isMuted_.load(std::memory_order_relaxed); }
    void setIsMuted(bool muted) noexcept { isMuted_.store(muted, std::memory_order_relaxed); }
    void unmute() noexcept { setIsMuted(false); }
    // Beats per minute; 120 until a host delivers a tempo.
    float tempo() const noexcept { return tempo_.load(); }
    virtual void setTempo(float tempo);
    std::int32_t transportState() const noexcept { return transportState_; }
    void setTransportState(std::int32_t state) noexcept { transportState_ = state; }
    // Filled from the render resources at allocation (0 before).
    float sampleRate() const noexcept { return sampleRate_.load(); }
    std::int32_t blockSize() const noexcept { return blockSize_.load(std::memory_order_relaxed); }
    bool mergeInputs() const noexcept { return mergeInputs_.load(std::memory_order_relaxed); }
    void setMergeInputs(bool merge) noexcept { mergeInputs_.store(merge, std::memory_order_relaxed); }

    // --- Notifications --------------------------------------------------------------------
    // "presetImportSucesfull": lists the presets again.
    virtual void presetImportSucesfull(const plat::Notification& notification);
    // User defaults changed (any store, any thread).
    virtual void prefsChanged(const plat::Notification& notification);

    // --- MIDI output ----------------------------------------------------------------------
    // Hands one message to the host's MIDI output block (not when the first byte is 0), then
    // to the delegate's auDidSendMIDI.
    virtual void outputMIDI(const std::uint8_t* bytes, int length);
    // Note-on on channel 1; the note-off follows 0.1 s later when called on the main thread.
    void outputMIDINote(int note, int velocity);
    virtual void outputMIDINote(int note);
    // Control change; channel 0-15.
    virtual void outputMIDICC(int controller, int value, int channel);
    // Note-off on channel 1.
    virtual void resetNote(int note);
    virtual void resetNoteWith(int note);

    // --- MIDI input monitoring ------------------------------------------------------------
    // Receiver of incoming MIDI, render-thread safe: a mapped control change moves its parameter
    // at once (applyMappedControl), and every control change goes to the main queue, which hands
    // it to the MIDI mapper (the tree and its observers). Created on first request; the product
    // unit feeds it every message the kernel receives, at its frame.
    const plat::MIDIOutputEventBlock& midiMonitorBlock();
    // Render thread: a mapped control change's data byte for the parameter at address, on the
    // frame the monitor hears it. The base does nothing.
    virtual void applyMappedControl(std::uint64_t address, int data) noexcept;

    // --- Full state -----------------------------------------------------------------------
    static constexpr std::string_view kModMatrixDictKey = "modMatrixDict";
    static constexpr double kReloadAfterFailedRestoreDelay = 1.0;  // seconds

    // The base entries (the tree's values) plus "modMatrixDict": per row identifier the row's
    // "modSourceIndex", "modAmount" and, with a depth parameter, its "value".
    plat::PlistDictionary fullState() override;
    // Restores the base entries, the matrix rows and pushes every tree parameter through the tree
    // again ("midiMode" and "midiChannel" from the standard defaults while the overrides are on).
    // A base restore that fails is logged and retried once, 1 s later, with the unit's own state.
    // Answers the base restore's result; the rest is restored whatever it says.
    plat::FullStateResult setFullState(const plat::PlistDictionary& state) override;

    // --- Render thread to main thread -----------------------------------------------------
    // Render-thread safe. False (and the event is dropped) when the main queue's ring is full.
    bool postMainThreadEvent(const MainThreadEvent& event) noexcept;
    // Render-thread safe: selects the preset of a program change on the main queue. Programs that
    // arrive while one waits replace it, so only the latest is handled. With `appliedTable` (not
    // 0) the render thread has applied the program's preset from its program table of that
    // generation already: the main queue only follows it (_followAppliedProgram).
    bool postProgramChange(std::int32_t program, std::uint32_t appliedTable = 0) noexcept;
    // The kernel's program change, on the thread that delivers the MIDI (the render thread, at the
    // message's frame). The base selects on the main queue (postProgramChange).
    virtual void receiveProgramChange(std::int32_t program) noexcept;

    // --- Preset library -------------------------------------------------------------------
    // A preset is a full state stored under its name: in local storage (location 0) in the
    // suite's "presets" with a copy in Documents, in cloud storage (location 1) as a file of the
    // cloud preset folder. factoryPresets() is the one list of all presets, factory and user,
    // sorted by name. One lock guards the list and the current preset; nothing here runs on the
    // render thread.
    static constexpr std::string_view kPresetStorageLocationKey = "presetStorageLocation";
    static constexpr std::string_view kPresetsKey = "presets";
    static constexpr std::string_view kLastPresetKey = "lastPreset";
    static constexpr std::string_view kFavsKey = "favs";
    static constexpr std::string_view kMIDIProgramChangeTargetKey = "MIDIprogramChangeTarget";
    static constexpr std::string_view kDidMigrateToCloudKey = "didMigrateToCloud";
    static constexpr std::string_view kPresetFileType = "aupreset";
    static constexpr std::string_view kPresetFileExtension = ".aupreset";
    static constexpr std::string_view kFactoryPresetsFolder = "Factory Presets";
    static constexpr std::string_view kUserPresetMarker = "[USER]";
    static constexpr std::string_view kFactoryPresetMarker = "[FACTORY]";
    // The one rule for a factory preset's name, which import rewrites and delete refuses: it
    // starts with the factory marker.
    static bool isFactoryPresetName(std::string_view name) { return name.starts_with(kFactoryPresetMarker); }
    static constexpr std::int32_t kLocalStorage = 0;
    static constexpr std::int32_t kCloudStorage = 1;
    static constexpr double kUnmuteDelay = 0.5;
    static constexpr double kRandomPresetTestInterval = 1.0;
    static constexpr double kCloudReloadDelay = 5.0;

    // A name that may become a preset file name: not empty, no '/', NUL or other control
    // character, not "." or "..", and short enough for a file name with ".aupreset".
    static bool isValidPresetName(std::string_view name);
    // Whether valid UTF-8 text holds a character that shows (not only spaces or zero-width marks),
    // as a preset's name must; the browsers' words when it does not.
    static bool hasVisibleCharacter(std::string_view text);
    static constexpr std::string_view kNoVisibleCharacterRefusal = "A preset name needs at least one visible character.";

    std::optional<plat::AudioUnitPreset> currentPreset() const override;
    // Mutes, applies the stored state before returning, tells the delegate before and after on
    // the main queue, unmutes 0.5 s later and remembers the name as "lastPreset".
    void setCurrentPreset(std::optional<plat::AudioUnitPreset> preset) override;
    void setCurrentPresetWithIndex(std::int32_t index);
    void setCurrentPresetWithName(const std::string& name);
    // Selects the preset of that name as setCurrentPreset does and answers whether its stored
    // state was applied, with the reason when not (no such preset, no state stored under it, a
    // state the unit refuses, a name no file can have).
    plat::FullStateResult selectPresetWithName(const std::string& name);
    void presetUp();
    void presetDown();
    void setRandomPreset();
    void startRandomPresetTest();
    // Stores the document state (or `state`) under the name, lists it (one row per name: a preset
    // stored again under its name replaces the old one) and selects it. Nothing when the name is
    // refused or the state could not be stored; `failure`, when given, then says why.
    std::optional<plat::AudioUnitPreset> writePresetWithName(const std::string& name, std::int64_t number,
                                                             std::string* failure = nullptr);
    std::optional<plat::AudioUnitPreset> writePresetWithName(const std::string& name, std::int64_t number,
                                                             const plat::PlistDictionary& state,
                                                             std::string* failure = nullptr);
    // Stores the document state under the current preset's name and lists it (again, when it was
    // deleted meanwhile); false when nothing was stored (`failure`, when given, says why).
    bool saveChangesToCurrentPreset(std::string* failure = nullptr);
    // Removes the preset's state and its row. False when factory presets are named or the removal
    // could not be written: the row then stays, and `failure`, when given, says why.
    bool deletePresetWithName(const std::string& name, std::string* failure = nullptr);
    bool presetIsFactoryPresett(const plat::AudioUnitPreset& preset) const;
    // Whether the list holds a preset of that name: a save under it replaces that preset, which
    // the editor asks the user about first.
    bool hasPresetWithName(const std::string& name);

    // What an import stored, or why it stored nothing (a line fit to show the user).
    struct PresetImport {
        std::optional<plat::AudioUnitPreset> preset;
        std::string error;
        explicit operator bool() const noexcept { return preset.has_value(); }
    };
    // Imports a preset file into the current location and lists it: the file must be a regular
    // file (not a link, folder or device) holding a whole full state of this unit, as a preset
    // holds (a dictionary of something else would load as nothing). It is read and
    // stored as a copy; the file itself is never moved, changed or removed. The name is the file
    // name less a final ".aupreset" (see importedPresetName).
    PresetImport importPresetFile(const std::string& path);
    // The same without a unit (the application's open-file and drop handler): into a location
    // and app-group suite; units list the preset when they next build their list. `unit`: the
    // component whose states are taken (none: a whole full state of any component).
    static PresetImport importPresetFile(const std::string& path, std::int32_t location, plat::UserDefaults* suite,
                                         const plat::ComponentDescription* unit = nullptr);
    // The name a preset file is imported under: its file name less a final ".aupreset". A name
    // marked as a factory preset ("[FACTORY]...") takes the user marker instead: the user's copy
    // is a user preset, which the factory preset of the same name never replaces. A name with no
    // marker gets "[USER]_" before it: it is the user's preset as well.
    static std::string importedPresetName(std::string_view fileName);

    // Storage locations. 0 is always accepted, 1 only while the cloud is available.
    bool setStorageLocation(std::int32_t location);
    // Factory files (local) or the entries of the cloud preset folder; nothing when unlistable.
    std::optional<std::vector<std::string>> presetFilesPaths() const;
    std::vector<plat::AudioUnitPreset> factoryPresets() override;
    // The same list, shared rather than copied: it stays as it is while held (a change of the
    // presets makes a new list), for readers that look at it row by row.
    std::shared_ptr<const std::vector<plat::AudioUnitPreset>> presetList();
    // File URL of the preset's file in the current location, if there is one.
    std::optional<std::string> filePathForPreset(const plat::AudioUnitPreset& preset) const;
    // The suite's stored state of the preset, whatever the location.
    std::optional<plat::PlistDictionary> dataForPreset(const plat::AudioUnitPreset& preset) const;
    // Creates the folder of a file URL when nothing is there; true only when this call made it.
    static bool _createFolderIfNecesarry(const std::string& folderURL);
    static bool _makeFolderWritable(const std::string& url);

    // Cloud storage.
    static bool iCloudIsAvailable();
    // File URL of the cloud preset folder: container/Documents/Presets; nothing when signed out.
    static std::optional<std::string> iCloudBaseFolder();
    void _initCloudStorage();
    plat::MetadataQuery& iCloudQuery();
    void iCloudDataChanged();
    void _reloadiCloudData();
    void _migrateToiCloud();

private:
    // Stores a state under a name in the current location; the reason when nothing was stored.
    std::optional<std::string> _storePresetState(const std::string& name, const plat::PlistDictionary& state);
    static std::optional<std::string> storePresetState(const std::string& name, const plat::PlistDictionary& state,
                                                       std::int32_t location, plat::UserDefaults* suite);
    // Applies the state stored under a name in the current location; the reason when it was not.
    plat::FullStateResult _applyStoredState(const std::string& name);
    // Why no state was loaded: a name no file can have, a failed coordinated read, nothing (or
    // nothing readable) stored under the name, or another refusal (no cloud storage).
    enum class LoadFailure { BadName, Coordination, Missing, Refused };
    // The dictionary stored under a name in the current location, unchecked; none with the reason.
    std::optional<plat::PlistDictionary> _loadStoredState(const std::string& name, std::string& why,
                                                          LoadFailure& failure,
                                                          const plat::PlistDictionary* localPresets = nullptr);
    // "lastPreset": the preset's name, cleared for none; written later, so a burst of selections
    // costs one write of the suite.
    void _rememberLastPreset(const std::optional<plat::AudioUnitPreset>& preset);
    plat::FullStateResult _selectPreset(std::optional<plat::AudioUnitPreset> preset);
    std::vector<plat::AudioUnitPreset> _buildPresetList();
    void _appendPreset(const plat::AudioUnitPreset& preset);
    void _appendPresetLocked(const plat::AudioUnitPreset& preset);  // presetLock_ held
    void _scheduleUnmute();

    mutable std::mutex presetLock_;
    std::shared_ptr<const std::vector<plat::AudioUnitPreset>> factoryPresetsInternal_;
    // The suite's change count the list was built at: another process's change rebuilds it.
    std::uint64_t presetListChangeCount_ = 0;
    std::optional<plat::AudioUnitPreset> preset_;
    std::optional<std::string> currentiCloudToken_;
    std::shared_ptr<plat::MetadataQuery> query_;
    plat::RegistrationToken queryObservation_;
    plat::RegistrationToken randomPresetTimer_;

protected:
    // Main queue: one event posted by postMainThreadEvent. The base handles program changes and
    // voice triggers.
    virtual void handleMainThreadEvent(const MainThreadEvent& event);
    // Main queue: a program change whose preset the render thread applied from the program table
    // of generation `table`. The base has no tables and selects by index.
    virtual void _followAppliedProgram(std::int32_t program, std::uint32_t table);
    // A selection whose state is in the instrument already: the preset becomes current, the
    // delegate hears of it on the main queue and "lastPreset" is stored; nothing is muted or applied.
    void _followPresetSelection(const std::optional<plat::AudioUnitPreset>& preset);
    // The state stored under a name in the current location, checked as a selection checks it
    // (a whole state of this unit); none with the reason when there is none or it is refused.
    // Reports nothing. localPresets: the suite's "presets" read once by the caller (location 0).
    std::optional<plat::PlistDictionary> _storedPresetState(const std::string& name, std::string& why,
                                                           const plat::PlistDictionary* localPresets = nullptr);
    // The list a selection by index takes: the whole list, or with "MIDIprogramChangeTarget" set
    // the favourites in list order.
    std::vector<plat::AudioUnitPreset> _programList();
    // What setFullState(state) would set in the instrument, written down (PresetSound); the
    // refusal when the state's base entries are refused.
    plat::FullStateResult presetSound(const plat::PlistDictionary& state, PresetSound& sound);
    // The stored presets or their order may have changed in a way the app-group defaults do not
    // show (the cloud folder, a list built again). The base does nothing.
    virtual void _presetLibraryDidChange() {}
    // Runs `task` on the main queue with the unit, if it still lives then. Not for the render thread.
    void asyncOnMain(std::function<void(QXAudioUnit&)> task);
    // Lets queued work find the unit through its owner once it is shared-owned.
    void adoptOwnerForQueuedWork();
    // Allocation of render resources records the rate and block size.
    void setRenderFormat(float sampleRate, std::int32_t blockSize) noexcept;
    // Groups made by createGroupWithId, handed to the tree that adopts them.
    std::vector<std::unique_ptr<plat::ParameterNode>> takeParameterGroups();

private:
    struct Mailbox;

    // Hooks into the preset library: opening it at construction, listing again after an
    // import, selecting by a program change.
    void _presetLibraryOpen();
    void _presetLibraryReload();
    void _presetLibrarySelectIndex(int program);

    std::string groupIdentifier_;
    plat::UserDefaults* defaults_ = nullptr;
    std::vector<std::unique_ptr<plat::ParameterNode>> ownedGroups_;  // until the tree adopts them
    std::vector<plat::ParameterGroup*> parameterGroups_;
    std::atomic<std::int32_t> presetSource_{0};
    std::atomic<bool> overridesMIDISettingParametersWithPrefs_{false};
    std::atomic<bool> remembersSelections_{true};
    QXMidiMapper* midiMapper_ = nullptr;
    std::atomic<QXAudioUnitDelegate*> delegate_{nullptr};
    mutable std::atomic<int> delegateHolds_{0};
    std::atomic<bool> isMuted_{false};
    plat::RelaxedFloat tempo_{120.0f};
    // The tempo last reported to the delegate; 0: none yet.
    plat::RelaxedFloat reportedTempo_{0.0f};
    std::int32_t transportState_ = 0;  // render thread
    plat::RelaxedFloat sampleRate_{0.0f};
    std::atomic<std::int32_t> blockSize_{0};
    std::atomic<bool> mergeInputs_{false};
    plat::MIDIOutputEventBlock midiMonitorBlock_;
    std::shared_ptr<Mailbox> mailbox_;
    // Full state: set while the reload after a failed restore runs, so that its own failure
    // schedules no further reload.
    std::atomic<bool> reloadingAfterFailedRestore_{false};
    plat::RegistrationToken presetImportObservation_;
    plat::RegistrationToken prefsObservation_;
};

// Kernel program-change callback: hands the program to the unit's receiveProgramChange and
// returns 0 at once. Render-thread safe; context is the unit (not owned).
extern "C" int programChange(int program, void* context);
// Event-callback shaped, installed by nothing: reports a voice trigger on the main queue.
extern "C" int voiceTriggered(int note, int unused, void* context);
// The first four bytes of the text in memory order in a zeroed word.
extern "C" std::uint32_t fourCharCodeToOSType(const char* text);

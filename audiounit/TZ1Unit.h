// The product's audio unit: owns the product kernel and its instrument, one stereo output bus,
// the parameter tree over voice 0's parameters and the instrument's globals, the render block
// that takes host tempo and transport, and the MIDI output generator that turns voice 0's
// activity into notes and control changes for the host.
//
// Threads: construction, allocation and preferences on the configuring thread; the render block
// and the MIDI output generator on the render thread, without allocation or locks.
#pragma once

#include "audiounit/PresetSound.h"
#include "audiounit/QXAudioUnit.h"
#include "audiounit/QXQueue.h"
#include "audiounit/TessarynDSPKernel.h"
#include "engine/core/BufferedOutputBus.h"
#include "engine/core/SequencerState.h"
#include "platform/audio/AudioBusArray.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/HandoffSlot.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QXDSPInstrument;
class QXTessarynVoice;

// Module events and MIDI input: the event callback of voice 0, whose context is the unit.
// Returns 0. Runs on the thread that reports the event (render or main).
extern "C" int moduleChangedCallback(int module, int state, void* context);

// What the product unit reports beside QXAudioUnitDelegate; the editor implements it. Optional
// methods: an empty default stands for "does not respond".
class TessarynAUDelegate {
public:
    virtual ~TessarynAUDelegate() = default;

    // Main queue: a module event of voice 0.
    virtual void auModuleStateChanged(int /*module*/, int /*state*/) {}
    // Main queue: after each generated note-on or note-off.
    virtual void auDidOutputMIDI() {}
    // The thread that delivers the MIDI (the render thread), before the kernel decodes it.
    virtual void audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t /*cable*/, int /*length*/,
                                   const std::uint8_t* /*bytes*/) {}

protected:
    TessarynAUDelegate() = default;
};

class TZ1Unit : public QXAudioUnit {
public:
    static constexpr plat::ComponentDescription kComponentDescription{
        plat::fourCharCode("aumu"), plat::fourCharCode("tsry"), plat::fourCharCode("Hlvr"), 0, 0};
    static constexpr const char* kComponentName = "Halvarn: Local Tessaryn";
    static constexpr std::uint32_t kComponentVersion = 0xFFFFFFFF;
    static constexpr const char* kProductName = "Tessaryn";
    static constexpr double kSampleRate = 44100.0;
    static constexpr plat::ChannelCount kChannels = 2;
    static constexpr int kMaximumFrames = plat::kMaxRenderFrames;
    static constexpr float kDefaultTempo = 120.0f;

    // Preference keys.
    static constexpr std::string_view kDidInitAUPrefsKey = "didInitAUPrefs";
    static constexpr std::string_view kMidiModeKey = "midiMode";
    static constexpr std::string_view kMidiMPEBendRangeKey = "midiMPEBendRange";
    static constexpr std::string_view kMidiNotePriorityKey = "midiNotePriority";
    static constexpr std::string_view kUILongPressEnabledKey = "UILongPressEnabled";

    // Trigger and note sources of the MIDI output generator.
    enum MIDIOutTriggerSource : int { TriggerBPM = 0, TriggerKey, TriggerSQ1, TriggerSQ2, TriggerDiv, TriggerProb };
    enum MIDIOutNoteSource : int { NoteKey = 0, NoteSQ1, NoteSQ2, NoteSampleAndHold, NoteUser };
    // Thirty-second notes per period of the tempo clock, by "midiOutRate".
    static constexpr std::array<int, 10> kRateMultiples{128, 64, 32, 16, 8, 6, 4, 3, 2, 1};
    // Source slots of voice 0's matrix that the CC streams read.
    static constexpr int kEnvelope1Slot = 20;
    static constexpr int kEnvelope2Slot = 21;
    static constexpr int kLFO1Slot = 15;

    // Registers the unit under kComponentDescription, kComponentName and kComponentVersion.
    static bool registerComponent(plat::ComponentRegistry& registry = plat::ComponentRegistry::shared());

    TZ1Unit(const plat::ComponentDescription& description, std::uint32_t options = 0);
    ~TZ1Unit() override;

    // --- Identity and capabilities --------------------------------------------------------
    std::string componentName() const override { return kProductName; }
    std::string audioUnitName() const override { return kProductName; }
    std::string audioUnitShortName() const override { return kProductName; }
    bool supportsMPE() const override { return false; }
    bool isMusicDeviceOrEffect() const override { return true; }
    int virtualMIDICableCount() const override { return 2; }
    std::vector<std::string> midiOutputNames() const override { return {kProductName}; }

    // --- Components -----------------------------------------------------------------------
    TessarynDSPKernel& kernel() noexcept { return _kernel; }
    QXDSPInstrument* instrument() const noexcept { return _kernel.instrument; }
    // Voice 0, the voice that reports module events and feeds the MIDI output generator.
    QXTessarynVoice* voice0() const noexcept;
    plat::AudioBus* outputBus() const noexcept { return outputBus_; }
    plat::AudioBusArray& outputBusses() override { return outputBusArray_; }

    // --- Parameters -----------------------------------------------------------------------
    // One group "tessaryn" of voice 0's parameters and the instrument's globals, by address.
    std::shared_ptr<plat::ParameterTree> generateParameterTree() override;
    // Seeds the first-run preferences once per app-group container.
    void _initPrefsIfNecesarry();

    // --- Program changes ------------------------------------------------------------------
    // Whether a program change can reach the unit (the default). A host that knows none will
    // (the render tool, for a file without one) turns it off before allocating render resources:
    // the table of programs, which reads every preset, is then not built until it is turned on.
    // Main thread.
    void setAwaitsProgramChanges(bool awaits);
    bool awaitsProgramChanges() const noexcept { return _awaitsProgramChanges.load(std::memory_order_relaxed); }
    // Re-applies "midiNotePriority" on the main queue.
    void prefsChanged(const plat::Notification& notification) override;

    // Not owned; cleared by the receiver before it goes.
    TessarynAUDelegate* midiDelegate() const noexcept { return midiDelegate_.load(std::memory_order_acquire); }
    void setMidiDelegate(TessarynAUDelegate* d) noexcept { midiDelegate_.store(d, std::memory_order_release); }
    plat::Parameter* midiModeParameter() const noexcept { return midiModeParameter_.load(std::memory_order_acquire); }
    void setMidiModeParameter(plat::Parameter* p) noexcept { midiModeParameter_.store(p, std::memory_order_release); }

    // The MIDI-output parameters of the tree; null when the tree lacks one (reads as 0).
    plat::Parameter* midiOutParameter = nullptr;
    plat::Parameter* midiOutTriggerSourceParameter = nullptr;
    plat::Parameter* midiOutNoteSourceParameter = nullptr;
    plat::Parameter* midiOutCustomNoteParameter = nullptr;
    plat::Parameter* midiOutRateParameter = nullptr;
    plat::Parameter* midiOutEnv1Enabled = nullptr;
    plat::Parameter* midiOutEnv1CC = nullptr;
    plat::Parameter* midiOutEnv1Amnt = nullptr;
    plat::Parameter* midiOutEnv1Channel = nullptr;
    plat::Parameter* midiOutEnv2Enabled = nullptr;
    plat::Parameter* midiOutEnv2CC = nullptr;
    plat::Parameter* midiOutEnv2Amnt = nullptr;
    plat::Parameter* midiOutEnv2Channel = nullptr;
    plat::Parameter* midiOutLFOEnabled = nullptr;
    plat::Parameter* midiOutLFOCC = nullptr;
    plat::Parameter* midiOutLFOAmnt = nullptr;
    plat::Parameter* midiOutLFOChannel = nullptr;

    // --- Render resources and render block -----------------------------------------------
    // Stores a finite positive tempo in the unit and the kernel; others are ignored.
    void setTempo(float tempo) override;
    // A new render block on each call; hosts call it once per render cycle on their render thread.
    plat::RenderBlock internalRenderBlock() override;

    // --- MIDI output ----------------------------------------------------------------------
    // To the host only; the delegate hears nothing of it.
    void outputMIDI(const std::uint8_t* bytes, int length) override;
    // The kernel's parameter at address takes the value the mapper gives the data byte.
    void applyMappedControl(std::uint64_t address, int data) noexcept override;
    void outputMIDINote(int note) override;
    using QXAudioUnit::outputMIDINote;
    // Note-on (gate not 0, velocity 127) or note-off on channel 1, then auDidOutputMIDI on the
    // main queue.
    void outputMIDINote(int note, int gate);
    // As the base's; the note no longer counts as sounding.
    void resetNote(int note) override;
    // Note number of a note source of voice 0; 0 stands for no note.
    int MIDINoteFromSource(int source) const;
    // Gate bit of the active step of sequencer row 0 (source 2) or row 1 (source 3).
    int MIDIGateFromSource(int source) const;
    // Generator steps, called by the render block; the clock stamps its messages with their frames.
    void _resetTimeline(const plat::RenderTimestamp& timestamp);
    // The tempo clock of one call: the call's settings, then its releases and notes at the frames
    // the render stands at, each read there; _runMIDIOutput ends the call (and runs what the render
    // did not reach).
    void _startTempoClock(const plat::RenderTimestamp& timestamp, bool runs);
    int _runTempoClock(double now);
    void _skipTicksNoCallCovered();
    void _runMIDIOutput(const plat::RenderTimestamp& timestamp, plat::FrameCount frames);
    // One control-change message per enabled stream whose message differs from the last it sent,
    // from the value at frame `frame` of voice 0's current source buffers. The render runs it at
    // the end of every stream period, stamped with the period's last frame.
    void _runMIDICCOutput(int frame = 0);
    // Note-off for every note the generator left sounding.
    void _releaseSoundingNotes();
    // The same as generated notes (each reported as MIDI output): before a step clock's next note.
    void _endSoundingNotes();
    std::int32_t lastOutputNote() const noexcept { return _lastOutputNote; }
    double nextTrigger() const noexcept { return _nextTrigger; }

    // --- Module events and MIDI input -----------------------------------------------------
    // Voice 0's module events: forwarded to the delegate's auModuleStateChanged on the main
    // queue, and turned into generated notes when "midiOutTriggerSource" picks them.
    friend int moduleChangedCallback(int module, int state, void* context);
    // Hands every incoming MIDI message (cable 0 when it comes through the kernel) to the MIDI
    // delegate's audDidReceiveMIDI; created on first request, holds the unit weakly.
    const plat::MIDIOutputEventBlock& midiBlock();

    // --- Voice bridges --------------------------------------------------------------------
    // The editor's road into voice 0: its sequencer pattern, quantizer user scale, matrix,
    // gate and envelopes. Voice 1 is never touched.
    static constexpr int kPatternRows = 2;   // voice 0's pattern: 2 rows of 8 steps
    static constexpr int kPatternSteps = 8;
    static constexpr int kCustomScaleBase = 12;  // the quantizer panel's keyboard starts at note 12

    // Voice 0's live pattern record (not a copy); null only for a unit without voices.
    sequencerState* getSequencerState();
    // Voice 0's sequencer uses that record from now on (the pointer is stored, not copied).
    void setSequencerState(sequencerState* state);
    // Gate byte (1 when gate is not 0) and note of one step of voice 0's pattern.
    void setSequencerGate(std::int32_t gate, std::int32_t note, std::int32_t step, std::int32_t row);
    // The 8 user-scale entries of voice 0's quantizer as keyboard notes (entry + 12).
    std::vector<std::int32_t> getQuantizerCustomScale() const;
    // Keyboard notes (at most 8 taken) minus 12 as voice 0's user scale; the rest stay empty (-1).
    void setQuantizerCustomScale(const std::vector<std::int32_t>& notes);
    QXDSPModMatrix* getModMatrix() override;
    // Voice 0's source `slot`, collected slice by slice over each call (render thread: a fixed
    // buffer of the largest call). A traced LFO of voice 0 never rests.
    void setTracedModSource(int slot) noexcept override;
    const float* tracedModSource(int slot, int frames) const noexcept override;
    std::optional<std::string> nameForModMatrixSource(std::int32_t index) const;
    std::optional<std::string> nameForModMatrixDestination(std::int32_t address) const;
    void setGate(std::int32_t gate);
    // 0 fires envelope 1, 1 envelope 2, anything else nothing.
    void triggerEnvelope(std::int32_t number);
    // Ends a trigger by hand: 0 envelope 1, 1 envelope 2 (a sustaining envelope releases).
    void releaseEnvelope(std::int32_t number);

    // --- Full state -----------------------------------------------------------------------
    static constexpr std::string_view kSequencerStateKey = "sequencerState";

    // QXAudioUnit's state plus "sequencerState", a keyed archive of voice 0's pattern.
    plat::PlistDictionary fullState() override;
    // Restores parameters and matrix (QXAudioUnit), then voice 0's pattern, with the tree's value
    // providers detached meanwhile. The pattern reaches the live records at the start of the next
    // render call (at once while no render resources are allocated).
    plat::FullStateResult setFullState(const plat::PlistDictionary& state) override;

    // A message queue the unit creates and keeps; nothing in the unit reads it.
    QXQueue& midiQueue() noexcept { return *midiQueue_; }

    // --- Program changes ------------------------------------------------------------------
    static constexpr int kPrograms = 128;  // MIDI programs 0-127

    // Render thread, at the program change's frame: the preset a selection by index would make
    // current sounds from this frame on, its state set from the program table as a selection
    // sets it (parameters, matrix, pattern, echoes restarted, every note ended by the voice-mode
    // write), whatever the host's blocks; the main queue then only follows (current preset,
    // delegate, "lastPreset", the tree's observers), without a mute. Without a table yet, or for
    // a preset whose state the unit refuses, the program is selected on the main queue as before.
    void receiveProgramChange(std::int32_t program) noexcept override;

protected:
    plat::AudioStatus onAllocateRenderResources() override;
    void onDeallocateRenderResources() override;
    void handleMainThreadEvent(const MainThreadEvent& event) override;
    void _followAppliedProgram(std::int32_t program, std::uint32_t table) override;
    void _presetLibraryDidChange() override;

private:
    std::unique_ptr<QXQueue> midiQueue_ = std::make_unique<QXQueue>();

    // One render cycle of the render block.
    plat::AudioStatus _render(const plat::RenderTimestamp& timestamp, plat::FrameCount frameCount,
                              plat::BufferList& outputData, const plat::RenderEvent* events);
    // A list the output bus can render into for frameCount frames, checked before anything moves.
    plat::AudioStatus _checkOutputList(const plat::BufferList& outputData, plat::FrameCount frameCount) const;
    // Releases sounding generated notes when the generator is switched off or its source changes.
    void _followGeneratorSettings();
    // The DSP parameters behind the MIDI-output parameters, read on the render thread.
    enum MidiOutSetting : int {
        kOutEnabled, kOutTriggerSource, kOutNoteSource, kOutCustomNote, kOutRate,
        kOutEnv1Enabled, kOutEnv1CC, kOutEnv1Amount, kOutEnv1Channel,
        kOutEnv2Enabled, kOutEnv2CC, kOutEnv2Amount, kOutEnv2Channel,
        kOutLFOEnabled, kOutLFOCC, kOutLFOAmount, kOutLFOChannel,
        kMidiOutSettingCount
    };
    void _cacheMidiOutParameters();
    // The setting's current value; 0 when the tree lacks it.
    float _setting(MidiOutSetting setting) const noexcept;
    // The value truncated toward zero, held to the int range; not a number reads 0.
    int _settingInt(MidiOutSetting setting) const noexcept;
    void _noteSounding(int note, bool on) noexcept;
    // Whether the generator switched the note on and has not switched it off.
    bool _isSounding(int note) const noexcept;

    // Hooks for module events and MIDI input: the voice-0 event callback and the kernel's
    // MIDI receive block installed at construction.
    static int _voiceEventHook(int module, int state, void* context);
    QXDSPInstrumentKernel::MIDIReceiveBlock _midiReceiveBlockHook();

    // --- Module events and MIDI input (private) -------------------------------------------
    // Blocks handed out hold this link, not the unit; the unit empties it when it goes.
    struct UnitLink {
        explicit UnitLink(TZ1Unit* unit) : target(std::make_shared<std::atomic<TZ1Unit*>>(unit)) {}
        ~UnitLink() { target->store(nullptr, std::memory_order_release); }
        std::shared_ptr<std::atomic<TZ1Unit*>> target;
    };
    void _moduleChanged(int module, int state);
    plat::MIDIOutputEventBlock _midiBlock;
    UnitLink _midiBlockLink{this};

    // --- Voice bridges (private) ----------------------------------------------------------
    // The step of voice 0's pattern at row and step, within the rows and steps its record holds;
    // null outside them.
    sequencerStep* _patternStep(std::int32_t row, std::int32_t step);

    // --- Full state (private) -------------------------------------------------------------
    // A restored pattern on its way to voice 0's live records. The restoring thread fills it and
    // publishes it (kPatternPending); the render thread copies it in at the start of its next
    // call, so a render never sees a half-written pattern.
    struct StagedRow {
        std::int32_t rowIndex = 0;
        std::int32_t activeStep = 0;
        std::int32_t numSteps = 0;
        std::int32_t clockDivider = 0;
        std::int32_t firstStep = 0;
        std::int32_t lastStep = 0;
        std::array<sequencerStep, kPatternSteps> steps{};
    };
    struct StagedPattern {
        sequencerState* target = nullptr;
        std::int32_t rowCapacity = 0;   // rows and steps per row the target holds, at most 2 and 8
        std::int32_t stepCapacity = 0;
        std::int32_t activeStep = 0;
        std::int32_t numRows = 0;
        std::array<StagedRow, kPatternRows> rows{};
    };
    enum PatternHandover : int { kPatternIdle, kPatternPending, kPatternApplying };

    // Render thread, at the start of every call.
    void _applyStagedPattern() noexcept;
    // Off the render thread: applies a waiting pattern at once while no render resources are
    // allocated (nothing renders then).
    void _flushStagedPatternIfIdle();
    // Off the render thread, with _stateWriterMutex held: takes the staged pattern back from the
    // render thread; true when one was waiting (and must be published again).
    bool _reclaimStagedPattern();
    void _publishStagedPattern();
    static void _copyPattern(const StagedPattern& staged) noexcept;
    // Copies a live pattern record, within what the staging holds; false without one.
    static bool _snapshotPattern(sequencerState* state, StagedPattern& out);
    // Decodes an archived pattern over the pattern as it stands and hands it on.
    void _restorePattern(const plat::PlistValue& archived);
    // The archive's root dictionary; none (reported when `report`) when it is no keyed archive of one.
    static std::optional<plat::PlistDictionary> _patternArchive(const plat::PlistValue& archived, bool report);
    // What the archive's root sets, over what `staged` holds.
    static void _overlayPattern(const plat::PlistDictionary& root, StagedPattern& staged);
    // The record voice 0's sequencer uses now, as the render thread sees it.
    sequencerState* _installedPattern() const noexcept;

    // The kernel copy behind the tree's value observer (made with the tree, before any render):
    // it shares the live instrument and holds nothing of the unit.
    std::shared_ptr<TessarynDSPKernel> _treeKernel;
    std::mutex _stateWriterMutex;  // restoring and editing threads, never the render thread
    std::unique_ptr<StagedPattern> _stagedPattern;
    std::atomic<int> _patternHandover{kPatternIdle};
    // A full state (a preset) went in: the next render call starts the voices' echoes at their set
    // times instead of gliding from the old sound's.
    std::atomic<bool> _soundReplaced{false};
    void _startEchoesAtSetTimes() noexcept;

    // --- Program changes (private) --------------------------------------------------------
    // What each program selects, worked out on the main thread whenever the presets, their order
    // or the program-change settings may have changed, and handed to the render thread whole.
    struct ProgramEntry {
        std::optional<plat::AudioUnitPreset> preset;
        bool refused = false;  // its state cannot apply: selected on the main queue as before
        PresetSound sound;
        bool hasPattern = false;
        StagedPattern pattern;
    };
    struct ProgramTable {
        std::uint32_t generation = 0;
        std::vector<ProgramEntry> entries;  // programs at and past the count select no preset
    };
    // What a table was built from; one built from the same is not built again.
    struct ProgramTableInputs {
        std::shared_ptr<const std::vector<plat::AudioUnitPreset>> list;
        std::int64_t target = 0;
        std::optional<plat::PlistArray> favs;
        std::int32_t location = 0;
        bool overrides = false;
        std::int64_t midiMode = 0;
        std::int32_t midiChannel = 0;
        std::uint64_t suiteChanges = 0;
        std::uint64_t standardChanges = 0;
        std::uint64_t libraryChanges = 0;
        const sequencerState* pattern = nullptr;
        bool operator==(const ProgramTableInputs&) const = default;
    };
    // Any thread but the render thread: builds the table on the main queue, once for any number
    // of requests.
    void _scheduleProgramTable();
    // Main thread, while render resources are allocated.
    void _buildProgramTable();
    ProgramTableInputs _programTableInputs();
    // Render thread.
    void _applyProgramEntry(const ProgramEntry& entry) noexcept;
    // Main thread, before a program change is followed or selected: the tree takes the values
    // the render thread set (its observers hear them; nothing is written to the kernel), so no
    // restore pushes a value the instrument no longer has.
    void _treeFollowsInstrument();

    plat::HandoffSlot<ProgramTable> _programs;
    std::optional<ProgramTableInputs> _programTableInputsBuilt;  // main thread
    std::uint32_t _programTableGeneration = 0;                    // main thread
    std::atomic<bool> _programTableQueued{false};
    std::atomic<bool> _awaitsProgramChanges{true};
    std::atomic<std::uint64_t> _presetLibraryChanges{0};
    // Render thread, at the start of every call.
    void _startEchoesIfSoundReplaced() noexcept;

    TessarynDSPKernel _kernel;
    BufferedOutputBus _outputBuffer;
    std::int32_t _lastOutputNote = 0;
    double _nextTrigger = 0.0;
    // Time the next MIDI message goes out with: the clock's own frame while it runs, else immediate.
    plat::EventSampleTime _midiOutputTime = plat::kEventSampleTimeImmediate;

    plat::AudioBus* outputBus_ = nullptr;
    plat::AudioBusArray outputBusArray_{plat::AudioBusType::Output, {}};
    std::atomic<TessarynAUDelegate*> midiDelegate_{nullptr};
    std::atomic<plat::Parameter*> midiModeParameter_{nullptr};
    plat::RegistrationToken prefsObservation_;
    std::array<const QXDSPParameter*, kMidiOutSettingCount> midiOutSettings_{};

    // Notes the generator switched on and has not switched off, one bit per note.
    std::array<std::atomic<std::uint64_t>, 2> soundingNotes_{};
    // Generator settings seen in the last render cycle (render thread).
    bool lastEnabled_ = false;
    int lastTriggerSource_ = 0;
    int lastNoteSource_ = 0;
    // The write count and the three settings' parameters they were last seen under (render thread).
    std::uint64_t followedWrites_ = 0;
    std::array<const QXDSPParameter*, 3> followedSettings_{};
    bool followed_ = false;
    // Last message each control-change stream sent (status, controller, value); -1: none since
    // it was switched on.
    std::array<std::array<int, 3>, 3> lastControlChange_{{{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}};
    // The render's slice of `frames` frames from host frame sampleTime, rendered: the
    // control-change streams at the stream periods' ends inside it.
    static constexpr double kControlChangeFramesAt44k = 256.0;
    static void _sliceRendered(double sampleTime, int frames, void* context);
    // The render's slice start: the tempo clock's due messages; frames until its next.
    static int _sliceStarts(double sampleTime, void* context);
    // The tempo clock within the current call (render thread).
    struct TempoClockCall {
        bool runs = false;
        int trigger = 0;
        int sent = 0;
        double period = 0.0;
        double callStart = 0.0;
    };
    TempoClockCall clock_;

    // The scope's trace of one source of voice 0 (render thread but for the request).
    void _startTrace() noexcept;
    void _traceSlice(int frames) noexcept;
    std::atomic<int> _tracedSlotRequest{-1};
    int _tracedSlot = -1;  // the slot this call collects; -1: none
    int _tracedFrames = 0;
    const QXDSPModMatrix* _tracedMatrix = nullptr;
    std::array<float, kMaximumFrames> _tracedSamples{};
};

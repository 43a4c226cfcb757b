// Polyphonic instrument: a fixed set of voices of one class, the global parameters no voice
// owns, voice allocation from MIDI (poly round robin with stealing, unison with note priority
// and legato, MPE per-channel expression, sustain) and the block render that mixes the voices,
// runs the effects list and applies soft clip and the smoothed output volume.
// Note bookkeeping lives in fixed-capacity records, so note events never allocate; writes from
// other threads whose side effects touch that bookkeeping are applied by the render thread at the
// start of its next call. Each instrument brings its own engine context: its voices, their blocks
// and effects number their parameters and share rows within it, as in no other instrument.
// The arpeggiator and the step sequencer are in QXDSPInstrumentArpeggiator.cpp and
// QXDSPInstrumentSequencer.cpp.
#pragma once

#include "engine/core/FixedKeyMap.h"
#include "engine/core/FixedList.h"
#include "engine/core/SequencerState.h"
#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPEntity.h"
#include "engine/core/QXDSPMIDIQuantizer.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/core/QXDSPVoice.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QXDSPEffect;

// One note held in unison mode with the expression last received on its channel.
struct NoteState {
    std::int32_t note = 0;
    std::int32_t channel = 0;
    float velocity = 0.0f;
    float pitchbend = 0.0f;  // normalized, -1..1
    float pressure = 0.0f;   // scaled channel pressure
    float slide = 0.0f;      // CC 74 value times "slideAmount"
};

// Parameter groups an instrument registers (publishes); the rest are filled but unregistered.
enum QXInstrumentParameterGroup : unsigned {
    QXInstrumentGroupMIDI = 0x4,
    QXInstrumentGroupVoice = 0x8,
    QXInstrumentGroupArp = 0x10,
    QXInstrumentGroupMPE = 0x20,
    QXInstrumentGroupControls = 0x40,
    QXInstrumentGroupOutputDrive = 0x80,
    QXInstrumentGroupSequencer = 0x100,
    QXInstrumentGroupBendUpDown = 0x200,
};

class QXDSPInstrument : public QXDSPEntity {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;  // work-buffer length: the largest slice rendered at once
    // Period of the control-rate work (slop, effects' and voices' per-slice settings), on a grid of
    // host sample time: slices never cross its frames, whatever the host's blocks.
    static constexpr int kControlFrames = 256;
    static constexpr int kNoteCount = 128;      // MIDI notes 0-127
    static constexpr int kChannelCount = 16;    // MIDI channels 0-15
    static constexpr int kHeldNoteCapacity = 256;
    static constexpr int kSustainCapacity = 256;
    static constexpr int kSequencerRows = 4;
    static constexpr int kSequencerSteps = 8;
    // Detune of the outer voices in Unison at "voiceDetune" 1, in cents.
    static constexpr float kUnisonDetuneCents = 25.0f;

    // Makes the instrument's own engine context, with a fresh shared matrix.
    explicit QXDSPInstrument(float sampleRate);
    ~QXDSPInstrument() override;

    // Builds numberOfVoices voices (address base 0 each, so all number their parameters alike)
    // and fills the global parameters, registering those of the groups in flags. Called once.
    // Everything built meanwhile joins the instrument's engine context; code that builds more for
    // the instrument later installs it the same way (QXDSPEngineContext::Scope).
    template <typename VoiceType>
    void initWithNumberOfVoices(int numberOfVoices, float sampleRate, int maxFrames, unsigned int flags);

    // Parameter access across instrument and voices.
    std::vector<QXDSPParameter*>& parameters() override;
    int addressForIdentifier(std::string identifier) override;
    QXDSPParameter* parameterForAddress(int address) override;
    void setParameterValueForAddress(int address, float value) override;
    float parameterValueForAddress(int address) override;

    virtual void prepare(float sampleRate, int maxFrames);
    virtual void resetTimeline(int sampleTime);

    // Note handling (render thread).
    virtual void setGateWithNote(int channel, int gate, int note, int velocity);
    virtual void setGateWithNote(int channel, int gate, int note, int velocity, double sampleTime);
    virtual void setGateWithNote(int channel, int gate, int note, int velocity, int voice);
    virtual void setGate(int gate);
    virtual void setPitchbend(int channel, int value);
    virtual void setMIDICC(int channel, int controller, int value);
    virtual void setChannelPressure(int channel, int value);
    virtual void setPolyAftertouch(int note, int value);
    virtual void setAllNotesOff();
    virtual void setSustain(int on);

    // Render (render thread). Calls render in slices that end on the control grid, at the
    // arpeggiator's and sequencer's steps and gate ends and at the voices' own steps.
    virtual void runInstrument(float* left, float* right, int frames, float tempo, double sampleTime);
    // An expression message inside the render about to run, at host frame sampleTime, that only
    // sets the voices' pressure, bend, wheel or slide (and the instrument's own record of it, which
    // only the notes that follow read): when every voice can hold it (QXDSPVoice::canHold) and no
    // note of the instrument's own (arpeggiator, step sequencer) may start inside the render, the
    // voices hold what the message sets until then (true) and the render need not be cut there;
    // the caller handles the message and then ends the holding.
    bool holdVoiceControls(double sampleTime);
    void endHoldingVoiceControls();
    // True when a note-off (setGateWithNote with gate 0) would change nothing: with the pedal down,
    // for a note no voice sounds; with it up and the voice mode as the last note found it, for a
    // channel the filter drops, in unison for a note no key holds, in poly for a note no voice
    // sounds while other notes do. The render need not be cut for it.
    bool noteOffChangesNothing(int channel, int note) const;
    // True when setMIDICC(channel, controller, value) would change nothing: every voice it reaches
    // (and in MPE unison the held notes of the channel) ignores the controller or holds the value.
    bool controllerChangesNothing(int channel, int controller, int value) const;
    // True when setPolyAftertouch(note, ...) would reach no voice.
    bool polyPressureReachesNoVoice(int note) const;
    virtual void _runEffects(float* inLeft, float* inRight, float* outLeft, float* outRight, int frames);
    // Runs what is due at the slice start, then advances the counters by `frames` (the render
    // passes 0 and advances them itself, once it knows where the slice ends).
    virtual void runSequencer(double sampleTime, int frames);
    virtual void clearBuffers();
    virtual QXDSPVoice* voiceForNote(int note, int channel);

    // One arpeggiator step per call, then the clock advances by frames (0 from the render, which
    // ends its slices on the steps); tempo in beats per minute as the host gives it. A tempo below 1 (or NaN) starts no step: notes past their gate still
    // end, at the last good lengths.
    void doArp(int frames, float tempo);
    // Does nothing: latching is the "arpLatch" parameter, read by the note path.
    void arpLatchNotes();
    // All notes off, latched ones included.
    void arpUnlatch();
    // Moves seqStep by "seqMode" and publishes it as the state's active step.
    void advanceSequencer();

    // Runs the side effects of parameter writes made since the last call (note maps cleared,
    // all notes off). Render thread: the kernel calls it before a call's events and after each
    // parameter event, runInstrument at its start.
    void applyPendingChanges();

    QXDSPModMatrix* getModMatrix(int voiceIndex);
    void setNotePriority(int priority);
    int numberOfActiveNotes() const { return activeNotes.size(); }
    void setMinVelocity(int v);

    // Voices in use: "voiceNumber" truncated and clamped to 1..numVoices (0 without voices).
    int voicesInUse() const;

    std::int32_t numVoices = 0;
    bool mpeSupport = true;
    float mpeBendRange = 48.0f;
    std::int32_t notePriority = 0;
    std::int32_t currentVoiceMode = 0;

    QXDSPParameter volume;
    QXDSPParameter pitchbendRange;
    QXDSPParameter modwheelAmount;
    QXDSPParameter voiceMode;
    QXDSPParameter voiceNumber;
    QXDSPParameter voiceDetune;
    QXDSPParameter midiMode;
    QXDSPParameter midiChannel;
    QXDSPParameter aftertouchAmount;
    QXDSPParameter slideAmount;
    QXDSPParameter glideAmount;
    QXDSPParameter outputSaturation;
    QXDSPParameter outputDistortion;
    QXDSPParameter outputDistortionTone;
    QXDSPParameter legato;
    QXDSPParameter panSpread;
    QXDSPParameter arpEnabled;
    QXDSPParameter arpMode;
    QXDSPParameter arpClockDivision;
    QXDSPParameter arpRange;
    QXDSPParameter arpGateLength;
    QXDSPParameter arpLatch;
    QXDSPParameter controlA;
    QXDSPParameter controlB;
    QXDSPParameter controlC;
    QXDSPParameter controlX;
    QXDSPParameter controlY;
    QXDSPParameter seqEnabled;
    QXDSPParameter seqMode;
    QXDSPParameter seqClockDivision;
    QXDSPParameter seqRange;
    QXDSPParameter seqGateLength;
    QXDSPParameter seqScale;
    QXDSPParameter seqRoot;
    QXDSPParameter seqKeyTranspose;
    QXDSPParameter seqVariation;
    QXDSPParameter seqVariationType;
    QXDSPParameter pitchbendRangeUp;
    QXDSPParameter pitchbendRangeDown;

    std::map<QXDSPEffect*, QXDSPParameter*> effectSends;
    float tempo = 120.0f;
    std::int32_t transportState = 0;
    double hostSampleTime = 0.0;
    double sliceSampleTime = 0.0;  // host sample time of the slice rendering (of the call before its first)
    // Slices rendered since construction: a render call is one slice a control period unless
    // something cuts it (an event, a step, the instrument's own notes).
    std::uint64_t slicesRendered = 0;
    // Render thread: called after every slice, of `frames` frames from host frame sampleTime, once
    // the voices and the output rendered it (the voices' buffers hold it). Null: none.
    void (*sliceRenderedCallback)(double sampleTime, int frames, void* context) = nullptr;
    void* sliceRenderedContext = nullptr;
    // Render thread: called at the start of every slice, at host frame sampleTime, once the
    // voices' own steps due there ran; returns the frames until the next frame it needs a slice to
    // start at (kMaxFrames: none). Null: none.
    int (*sliceStartCallback)(double sampleTime, void* context) = nullptr;
    void* sliceStartContext = nullptr;
    QXDSPModMatrix* modMatrix = nullptr;
    // Four rows of eight steps, owned from construction: notes and gates, pressure, ratchet and
    // variation chance. Fewer rows or steps (a state replaced from outside) stop the sequencer.
    ::sequencerState sequencerState{};
    std::int32_t seqStep = 0;
    std::int32_t seqReverse = 0;
    std::int32_t seqTickCount = 0;
    std::int32_t seqShift = 0;
    std::int32_t seqGateSamples = 0;
    std::int32_t effectsMode = 0;
    std::vector<QXDSPEffect*> effects;
    std::vector<std::unique_ptr<QXDSPVoice>> voices;
    FixedKeyMap<QXDSPVoice*, kNoteCount> activeNotes;
    FixedKeyMap<std::int32_t, kChannelCount> channelNotes;
    FixedKeyMap<QXDSPVoice*, kChannelCount> channelVoices;
    FixedList<QXDSPVoice*, kSustainCapacity> sustainedVoices;
    bool sustainOn = false;
    std::int32_t voiceIndex = 0;
    std::int32_t lastNote = 0;
    std::int32_t currentChannel = 0;
    FixedList<std::int32_t, kHeldNoteCapacity> arpNotes;
    FixedList<std::int32_t, kHeldNoteCapacity> arpPattern;
    FixedList<NoteState, kHeldNoteCapacity> heldNotes;
    // MPE: the last bend, pressure and slide of each member channel, kept across its notes; a note
    // started on the channel takes them (senders send a note's expression just before its note-on).
    struct ChannelExpression {
        float pitchbend = 0.0f;  // normalized, -1..1
        float pressure = 0.0f;   // scaled channel pressure
        float slide = 0.0f;      // CC 74 value times "slideAmount"
        bool bent = false;       // a bend came on the channel
    };
    std::array<ChannelExpression, kChannelCount> channelExpression{};
    float pitchbendValue = 0.0f;
    float currentPitchbend = 0.0f;
    float slopValue = 0.5f;  // the centre of its 0 to 1 wander: a fresh instrument starts in tune
    float volumeSmoothing = 0.0f;
    float slopSmoothing = 0.0f;
    // Each poly voice's slop, drawn once a control period.
    std::vector<float> slopDetune;
    float arpClock = 0.0f;
    std::int32_t arpIndex = 0;
    std::int32_t arpCycleStep = 0;
    std::int32_t arpDirection = 0;
    std::int32_t arpOctave = 1;
    float arpStepLength = 0.0f;
    // The sounding step's gate-off happened (arpeggiator); a sequencer note waits for its gate-off.
    bool arpGateClosed = false;
    bool seqGateOpen = false;
    // Voice mix left and right, send left and right.
    alignas(64) std::array<std::array<float, kMaxFrames>, 4> workBuffers{};
    std::unique_ptr<QXDSPMIDIQuantizer> quantizer;
    // Frames since the last step and the last tick, fractions kept: the steps follow the tempo exactly.
    double seqStepCounter = 0.0;
    double seqGateCounter = 0.0;
    double seqGateAge = 0.0;  // samples since the sequencer's last note started
    // Lengths of the last call with a usable tempo, kept through a tempo of 0 or less.
    float arpGateSamples = 0.0f;
    float seqTickSamples = 0.0f;
    float seqStepSamples = 0.0f;
    float outputGain = 0.0f;

    // Draws of rand() for pan spread and slop, per instrument.
    plat::CRandom random;

private:
    enum PendingChange : unsigned {
        kPendingVoiceModeChange = 1u << 0,  // all notes off
        kPendingArpSwitchedOff = 1u << 1,   // note maps cleared, all notes off
    };

    void _fillGlobalParameters(int numberOfVoices, unsigned int flags);
    // toPeriod: frames from sampleTime to the next control period's start (kControlFrames on the grid)
    // voices: the voices in use
    void _renderSlice(float* left, float* right, int frames, float tempo, double sampleTime, int toPeriod, int voices);
    // The voices' mix through the effects and the soft clip into left and right.
    void _mixToOutput(float* left, float* right, int frames);
    static int _framesToControlPeriod(double sampleTime);
    // Frames until the next arpeggiator or sequencer step or gate end, at most kMaxFrames.
    int _framesToOwnNote(bool seqOn, bool arpOn) const;
    // Runs the voices' own steps due at the slice start; frames until the next, at most kMaxFrames.
    int _runVoiceSteps(float tempo, int voices);
    // What the slice loop reads of the parameters: whether the sequencer and the arpeggiator are
    // on, and the voices in use. Found again only after a parameter write.
    struct SliceParameters {
        bool seqOn = false;
        bool arpOn = false;
        int voices = 0;
    };
    const SliceParameters& _sliceParameters();
    // What the voices hold goes in (QXDSPVoice::takeHeldControls) after the call that holds it.
    void _takeHeldVoiceControls();
    double _sequencerGateSamples() const;
    void _advanceSequencer(int frames);

    bool _isMPE() const;
    bool _passesChannelFilter(int channel) const;
    void _holdForSustain(int note, int channel);
    void _freshVoice(QXDSPVoice& v);
    // The stored expression of an MPE member channel, null for the master channel or outside MPE.
    const ChannelExpression* _memberExpression(int channel) const;
    // A voice starting a note on an MPE member channel takes its expression; returns the bend it
    // plays: the channel's, or `unbent` while no bend came on the channel.
    float _takeMemberExpression(QXDSPVoice& v, const ChannelExpression& e, float unbent);
    void _storeBend(int channel, float b);
    void _storeSlide(int channel, float slide);
    float _randomPan();
    void _polyNoteOn(int channel, int gate, int note, int velocity);
    void _startPolyVoice(QXDSPVoice& v, int channel, int gate, int note, int velocity);
    void _polyNoteOff(int channel, int note);
    void _releasePolyVoice(QXDSPVoice& v, int channel, int note);
    void _unisonGate(int channel, int gate, int note, int velocity);
    void _gateTail(int shownVoice, int channel, int gate, int note);
    void _arpGateOff(float gateSamples);
    void _startArpPhrase();
    int _quantize(int note);
    const NoteState* _unisonTarget();

    std::atomic<unsigned> pendingChanges_{0};
    bool slopStarted_ = false;
    bool voicesHeld_ = false;  // holdVoiceControls held the voices' controls since they were last taken
    // "pitchbendRangeUp" and "pitchbendRangeDown" are published: they, not "pitchbendRange", set
    // the Default-mode bend.
    bool bendUpDown_ = false;
    SliceParameters sliceParameters_{};
    std::uint64_t sliceParametersWrites_ = 0;  // QXDSPWriteCount they were found under
    int sliceParametersVoices_ = -1;            // numVoices they were found with; -1: not found yet
};

template <typename VoiceType>
void QXDSPInstrument::initWithNumberOfVoices(int numberOfVoices, float sampleRate, int maxFrames,
                                             unsigned int flags) {
    const QXDSPEngineContext::Scope scope(sharedEngineContext());
    this->maxFrames = maxFrames;
    if (!modMatrix) modMatrix = engineContext().sharedMatrix();
    this->sampleRate = sampleRate;
    numVoices = numberOfVoices > 0 ? numberOfVoices : 0;
    mpeSupport = (flags & QXInstrumentGroupMPE) != 0;
    for (int i = 0; i < numVoices; ++i) {
        auto voice = std::make_unique<VoiceType>(sampleRate, maxFrames, 0);
        voice->pitchBendRange = mpeSupport ? 48.0f : 2.0f;
        voices.push_back(std::move(voice));
    }
    _fillGlobalParameters(numVoices, flags);
}

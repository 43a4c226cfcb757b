// The product voice: two phase-distortion oscillators with cross-modulation into a mixer and an
// amplifier shaped by two looping rise/fall envelopes, two LFOs, a two-row step sequencer, a scale
// quantizer, a network of trigger modules (divider, chance, logic, sample-and-hold, note generator)
// that the envelopes, LFO 1, the sequencer and the keys fire, and an echo and a plate reverb as
// sends. Everything between the blocks travels through the voice's modulation matrix.
#pragma once

#include "engine/blocks/OscillatorCommon.h"
#include "engine/core/ParameterRamper.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/core/QXDSPVoice.h"
#include "engine/core/SequencerState.h"
#include "engine/core/UnfedZeros.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QXADEnvelope;
class QXBasicEnvelope;
class QXBasicSequencer;
class QXDSPMIDIQuantizer;
class QXMixer;
class QXPhaseDistortionOscillator;
class QXVAAmp;
class QXVAOscillator;
class QXVoiceSends;

// Module codes a voice reports through its event callback, with the module's state.
enum QXVoiceModule : int {
    QXVoiceModuleEnvelope1 = 0,
    QXVoiceModuleEnvelope2 = 1,
    QXVoiceModuleLFO = 2,
    QXVoiceModuleNoteGenerator = 3,
    QXVoiceModuleGate = 4,
    QXVoiceModuleTriggerDivider = 5,
    QXVoiceModuleChance = 6,
    QXVoiceModuleSequencerClock = 7,
    QXVoiceModuleSequencerRow1 = 8,
    QXVoiceModuleSequencerRow2 = 9,
    QXVoiceModuleLogic = 10,
    QXVoiceModuleSampleAndHold = 11,
};

// Callbacks of the trigger network; the context is the voice. Results are not used.
int env1DidTrigger(void* context);
int env1DidRise(void* context);
int env1DidComplete(void* context);
int env2DidTrigger(void* context);
int env2DidRise(void* context);
int env2DidComplete(void* context);
int lfoDidComplete(void* context);
int seqDidTrigger(int kind, int value, void* context);

class QXTessarynVoice : public QXDSPVoice {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;  // largest block: scratch and matrix buffers hold this many
    static constexpr int kParameterCount = 98;
    static constexpr int kGridDestinations = 40;
    static constexpr int kGridSourceOutputs = 11;
    static constexpr int kGridRoutings = kGridDestinations * kGridSourceOutputs;
    static constexpr int kFixedRows = 19;
    static constexpr int kSequencerRows = 2;
    static constexpr int kSequencerSteps = 8;

    QXTessarynVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXTessarynVoice() override;

    void reset() override;
    void resetTimeline(int sampleTime) override;
    void prepare(float sampleRate, int maxFrames) override;

    using QXDSPVoice::makeModRouting;
    // Same routing with the can-ramp flag alone.
    void makeModRouting(std::string sourceName, int sourceIndex, std::string sourceKey, std::string destinationName,
                        int destinationIndex, std::string destinationKey, int address, int amount,
                        int transform) override;
    // Registers a depth parameter "s > d" at address and adds an unnamed row scaled by it.
    void makeModRouting(std::string sourceName, int sourceIndex, std::string sourceKey, std::string destinationName,
                        int destinationIndex, std::string destinationKey, QXDSPParameterFlags flags, int address,
                        int amount, int transform);

    using QXDSPVoice::setGateWithNoteAndPitchbend;
    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend) override;
    void setGateWithNote(int gate, int note, int velocity) override;
    void setGate(int gate) override;

    // Adds one block into outL and outR, then runs saturation and the sends; the sequencer steps
    // on its own frames, at the start of a slice (an instrument ends its slices there).
    void runGenerator(float* outL, float* outR, int frames, float tempo) override;
    // While the transport plays: the sequencer's step due at the next frame to render, then the
    // frames until its next step.
    int runOwnSteps(float tempo) override;
    // Where what the voice reports happens in its sound: frames from the start of the running
    // runGenerator call, or from the next call's start between calls.
    int reportOffset() const noexcept { return reportOffset_; }
    // The expression reaches the voice through its matrix alone, and every destination takes a
    // value held inside a slice at its frame: the blocks read their modulation frame by frame (the
    // oscillators, the mixer, the amplifiers, the sends' levels), hold it through a control period
    // from the period's first or last frame (the envelopes' times, the LFOs, the echo's time and
    // feedback, the plate's decay, the sequencing and the trigger modules), or do not read it (the
    // envelopes' "envMax", the distortion's settings). Routings from the oscillators' outputs read
    // them a slice late, as ever: a stream of held values leaves the slices as the host's calls
    // and the control grid cut them.
    const std::bitset<QXDSPModMatrix::kSlots>* heldValueDestinations() const override;

    // Any thread: 0 triggers envelope 1, 1 envelope 2, anything else nothing. The trigger is
    // carried out by the render thread at the start of the voice's next block.
    void triggerEnvelope(int number);
    // Any thread: the end of a hand trigger, as a key's release ends its note: an envelope that
    // would hold its sustain releases (one without sustain runs its fall out as it is), unless a
    // key still holds the voice's gate open.
    void releaseEnvelope(int number);

    // Trigger-network modules (render thread).
    void triggerTriggerDivider();
    void triggerChance();
    void triggerLogic();
    void triggerSampleAndHold();
    void triggerNoteGenerator();
    // Hook before a note is quantized; does nothing.
    void triggerQuantizerShift();

    // Frames over which a level or pan change reaches the mixer: floor(0.35 * rate) in double.
    int levelRampFrames() const;

    // Parameters, in registration order (addresses base + 1 .. base + 98).
    QXDSPParameter crossModType;
    QXDSPParameter globalDetune;
    QXDSPParameter osc1Octave;
    QXDSPParameter osc1Tune;
    QXDSPParameter osc1Level;
    QXDSPParameter oscWave;
    QXDSPParameter osc1Brightness;
    QXDSPParameter osc1Shape;
    QXDSPParameter osc1Pan;
    QXDSPParameter osc1NoteSource;
    QXDSPParameter osc1EnvAttack;
    QXDSPParameter osc1EnvDecay;
    QXDSPParameter osc1EnvSustain;
    QXDSPParameter osc1EnvRelease;
    QXDSPParameter osc1EnvVelocity;
    QXDSPParameter osc1EnvLoop;
    QXDSPParameter osc1EnvSync;
    QXDSPParameter osc1EnvTriggerSource;
    QXDSPParameter osc2Octave;
    QXDSPParameter osc2Tune;
    QXDSPParameter osc2Level;
    QXDSPParameter osc2Wave;
    QXDSPParameter osc2Brightness;
    QXDSPParameter osc2Shape;
    QXDSPParameter osc2Pan;
    QXDSPParameter osc2NoteSource;
    QXDSPParameter osc2EnvAttack;
    QXDSPParameter osc2EnvDecay;
    QXDSPParameter osc2EnvSustain;
    QXDSPParameter osc2EnvRelease;
    QXDSPParameter osc2EnvVelocity;
    QXDSPParameter osc2EnvLoop;
    QXDSPParameter osc2EnvSync;
    QXDSPParameter osc2EnvTriggerSource;
    QXDSPParameter ampMode;
    QXDSPParameter crossMod;
    QXDSPParameter lfoFreq;
    QXDSPParameter lfoShape;
    QXDSPParameter lfoBPMSync;
    QXDSPParameter lfoResetSrc;
    QXDSPParameter lfo2Freq;
    QXDSPParameter lfo2Shape;
    QXDSPParameter outputDistortion;
    QXDSPParameter outputDistortionTone;
    QXDSPParameter outputDistortionDerez;
    QXDSPParameter quantizerScale;
    QXDSPParameter quantizerRoot;
    QXDSPParameter quantizerEnabled;
    QXDSPParameter midiGenEnabled;
    QXDSPParameter midiGenSource;
    QXDSPParameter midiGenTriggerSource;
    QXDSPParameter midiGenRate;
    QXDSPParameter midiGenKeyTranspose;
    QXDSPParameter midiGenTransposeSrc;
    QXDSPParameter midiOutEnabled;
    QXDSPParameter midiOutNoteSource;
    QXDSPParameter midiOutTriggerSource;
    QXDSPParameter midiOutCustomNote;
    QXDSPParameter midiOutRate;
    QXDSPParameter midiOutEnv1Enabled;
    QXDSPParameter midiOutEnv2Enabled;
    QXDSPParameter midiOutLFOEnabled;
    QXDSPParameter midiOutEnv1CC;
    QXDSPParameter midiOutEnv2CC;
    QXDSPParameter midiOutLFOCC;
    QXDSPParameter midiOutEnv1Amount;
    QXDSPParameter midiOutEnv2Amount;
    QXDSPParameter midiOutLFOAmount;
    QXDSPParameter midiOutEnv1Channel;
    QXDSPParameter midiOutEnv2Channel;
    QXDSPParameter midiOutLFOChannel;
    QXDSPParameter triggerDivSource;
    QXDSPParameter triggerDivDivisions;
    QXDSPParameter logicSourceA;
    QXDSPParameter logicSourceB;
    QXDSPParameter logicType;
    QXDSPParameter sandhTriggerSource;
    QXDSPParameter sandhSampleSource;
    QXDSPParameter chanceSource;
    QXDSPParameter chanceProbability;
    QXDSPParameter seqEnabled;
    QXDSPParameter seqMode;
    QXDSPParameter seqRange;
    QXDSPParameter seqGateLength;
    QXDSPParameter seqKeyTranspose;
    QXDSPParameter seqClockDivisionSeq1;
    QXDSPParameter seqClockDivisionSeq2;
    QXDSPParameter seqAResetSource;
    QXDSPParameter seqBResetSource;
    QXDSPParameter seqALastStep;
    QXDSPParameter seqBLastStep;
    QXDSPParameter delaySend;
    QXDSPParameter delayTime;
    QXDSPParameter delayFeedback;
    QXDSPParameter reverbSend;
    QXDSPParameter reverbDecay;
    QXDSPParameter reverbHighpass;
    QXDSPParameter lfo2BPMSync;

    // Never registered, never assigned: value and normalized value stay 0.
    QXDSPParameter wheelAmpDepth;
    QXDSPParameter wheelLfoRateDepth;
    QXDSPParameter gateEnvRiseAmount;

    // The sequencer's pattern: 2 rows of 8 steps, owned here, used by the sequencer (and so
    // released after it).
    sequencerStatePtr pattern;

    // Building blocks, owned by the voice; destroyed in reverse order.
    std::unique_ptr<QXADEnvelope> envelope1;
    std::unique_ptr<QXADEnvelope> envelope2;
    std::unique_ptr<QXVAOscillator> lfo1;
    std::unique_ptr<QXDSPMIDIQuantizer> quantizer;
    std::unique_ptr<QXBasicSequencer> sequencer;
    std::unique_ptr<QXVAOscillator> lfo2;
    std::unique_ptr<QXBasicEnvelope> gateEnvelope;
    std::unique_ptr<QXPhaseDistortionOscillator> osc1;
    std::unique_ptr<QXPhaseDistortionOscillator> osc2;
    std::unique_ptr<QXMixer> mixer;
    std::unique_ptr<QXVAAmp> amp1;
    std::unique_ptr<QXVAAmp> amp2;
    std::unique_ptr<QXVoiceSends> sends;  // the echo, then the plate reverb

    std::int32_t keyNote = 36;
    std::int32_t dividerCount = 0;
    std::int32_t dividerLimit = 2;
    float sampleAndHoldValue = 0.0f;
    std::int32_t chanceResult = 0;
    std::int32_t keyTranspose = 0;
    std::int32_t lastGeneratedNote = -1;
    std::int32_t frameCount = 0;  // frames of the last block

    ParameterRamper osc1LevelRamper{0.5f};
    ParameterRamper osc2LevelRamper{0.0f};
    ParameterRamper osc1PanRamper{0.0f};
    ParameterRamper osc2PanRamper{0.0f};
    // The rampers' first control period takes the levels and pans at once: a fresh voice starts at
    // its settings, not ramping to them from the rampers' initial values.
    bool mixerLevelsTaken = false;

    // Fixed rows the render sets every block (rows of the shared table); the second amplifier's
    // (gateAmp2Row) stays off.
    QXDSPModMatrix::modMatrixRow* gateAmp2Row = nullptr;
    QXDSPModMatrix::modMatrixRow* noteOsc1Row = nullptr;
    QXDSPModMatrix::modMatrixRow* noteOsc2Row = nullptr;
    QXDSPModMatrix::modMatrixRow* crossModRow = nullptr;
    QXDSPModMatrix::modMatrixRow* env1AmpRow = nullptr;
    QXDSPModMatrix::modMatrixRow* env2AmpRow = nullptr;
    QXDSPModMatrix::modMatrixRow* env2AmpRightRow = nullptr;
    QXDSPModMatrix::modMatrixRow* gateAmp1Row = nullptr;

    plat::CRandom random;  // the chance module's rand()

    // Off: every block renders the oscillators, mixer, amplifier and matrix passes (the reference
    // the tests hold the skipping of a silent voice against).
    bool skipSilentGeneration = true;
    // Whether the last block skipped them, the voice adding nothing to the output.
    bool generationSkipped() const noexcept { return generationSkipped_; }
    // Whether the last block's LFOs rested (phases and cycle events only).
    bool lfosResting() const noexcept { return lfosResting_; }
    // The matrix source a scope traces (-1: none), set before a render call: a traced LFO never
    // rests, whose held value would show as steps of a control period.
    int tracedSource = -1;

private:
    friend int env1DidTrigger(void*);
    friend int env1DidRise(void*);
    friend int env1DidComplete(void*);
    friend int env2DidTrigger(void*);
    friend int env2DidRise(void*);
    friend int env2DidComplete(void*);
    friend int lfoDidComplete(void*);
    friend int seqDidTrigger(int, int, void*);

    // Modules of the trigger network, each with its own re-entrancy guard.
    enum Module : int {
        kModuleDivider,
        kModuleChance,
        kModuleLogic,
        kModuleSampleAndHold,
        kModuleNoteGenerator,
        kModuleEnvelope1Trigger,
        kModuleEnvelope2Trigger,
        kModuleLFOCycle,
        kModuleCount
    };
    class FiringGuard;
    class BlockFrame;

    // The blocks of a slice that raise and take triggers: a trigger raised inside a block's render
    // at a frame reaches a block that renders later in the slice at that frame, the block itself
    // at once, and a block that has rendered at the next control period's start.
    enum TriggeredBlock : unsigned {
        kBlockEnvelope1 = 1u << 0,
        kBlockEnvelope2 = 1u << 1,
        kBlockLFO = 1u << 2,
        // The oscillators' pitches are set once a slice: a sample & hold value taken inside the
        // render reaches them at the next control period's start.
        kBlockOscillators = 1u << 3,
    };

    // Commands other threads hand to the render thread.
    enum PendingCommand : unsigned {
        kPendingTriggerEnvelope1 = 1u << 0,
        kPendingTriggerEnvelope2 = 1u << 1,
        kPendingReleaseEnvelope1 = 1u << 2,
        kPendingReleaseEnvelope2 = 1u << 3,
    };

    void _registerParameters();
    void _createBlocks(int maxFrames, int* addressCounter);
    void _buildPattern();
    void _configureBlocks();
    void _registerSources();
    void _buildRoutingGrid(int* addressCounter);
    void _addFixedRows();

    void _applyPendingCommands();
    void _renderSlice(float* outL, float* outR, int frames, float tempo);
    void _renderSlices(float* outL, float* outR, int frames, int slice, float tempo);
    void _renderGeneration(float* outL, float* outR, int frames, float tempo);
    void _collectSilenceSets();
    bool _generationSilent(int frames) const;
    int _liveRows() const;  // silenceRows_ brought up to date; their count
    bool _amplitudeRowChecked(const QXDSPModMatrix::modMatrixRow* row) const;
    bool _lfoValuesHeard() const;
    // Whether a parameter the control or the oscillators' settings follow moved since the call that
    // last set them (compared bit for bit); the kept inputs are brought up to date.
    bool _settingsInputsChanged();
    // The full look of _settingsInputsChanged, past its check of the write count.
    bool _readSettingsInputs(std::uint64_t writes, std::uint32_t divisionModulation);
    void _updateDivider();
    void _updateRows();
    void _writeFixedRows();
    void _updateEnvelopes();
    void _setLFOs();
    void _renderLFOs(int frames, float tempo);
    void _setOscillator(QXPhaseDistortionOscillator& osc, const QXDSPParameter& noteSource, const QXDSPParameter& octave,
                        const QXDSPParameter& tune, const QXDSPParameter& brightness, const QXDSPParameter& shape,
                        const QXDSPParameter& wave, float detuneSign, float phaseModulationAmount);
    // Switches a NOTE row by its oscillator's note source, reporting a change to the matrix.
    void _setNoteRow(QXDSPModMatrix::modMatrixRow* row, int noteSource);
    void _ringAndAmplitudeModulation(int frames);
    // True when oscillator 1 reads oscillator 2 as phase modulation this block (an amount or its
    // modulation not zero).
    bool _crossModulationPlays(int frames);
    void _updateMixerLevels(int frames);
    void _runSends(float* outL, float* outR, int frames, float tempo, bool quiet);
    // runOwnSteps with a step due: runs it and returns the frames until the next.
    int _runDueStep(float tempo);
    // The sequencer's settings from the voice's parameters and their modulation.
    void _sequencerSettings(float tempo);
    void _holdBlockModulation();
    void _keepBlockModulation(int frame);
    void _holdSequencingModulation(int frame);
    struct SequencingModulation;
    // The held modulation; with none held, taken now from the buffers' first frame. Inline: the
    // render reads it every call.
    const SequencingModulation& _sequencingModulation() {
        if (!sequencingModulationHeld_) _holdSequencingModulation(0);
        return sequencingModulation_;
    }

    int _quantized(int note);
    void _keyResponses(bool withLogic);
    void _releaseEnvelopes(int gate);
    void _triggerEnvelope1();
    void _triggerEnvelope2();
    void _triggerEnvelope(QXADEnvelope& envelope, TriggeredBlock block, float* deferredVelocity);
    void _applyDeferredTriggers();
    // Envelope 2 renders before envelope 1 when only it starts the other.
    bool _envelope2RendersFirst() const;
    void _renderEnvelope(QXADEnvelope& envelope, TriggeredBlock block, int frames, float tempo);
    void _resetLFO();
    void _resetRow(int row);
    void _report(int module, int state);

    void _env1DidTrigger();
    void _env1DidRise();
    void _env1DidComplete();
    void _env2DidTrigger();
    void _env2DidRise();
    void _env2DidComplete();
    void _lfoDidComplete();
    void _seqDidTrigger(int kind);

    // The destination buffer of a voice parameter's modulation, null without one.
    float* _modBuffer(const QXDSPParameter& parameter) const {
        if (!modMatrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return nullptr;
        return modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
    }
    const float* _sourceBuffer(int index) const;
    // The sources the sample & hold and the note generator sample: LFO 1, LFO 2, envelope 1, envelope 2.
    enum SampledSource { kSampledLFO1, kSampledLFO2, kSampledEnvelope1, kSampledEnvelope2, kSampledSources };
    // A sampled source's value for a trigger now (see the definition).
    float _sampledSource(SampledSource source);
    // A sampled source's value at a frame of its buffer, 0 without one.
    float _sampledSourceAt(SampledSource source, int frame) const;
    sequencerStep* _currentStep(int row) const;
    // The matrix's buffers of the sends' settings (delay send, time and feedback, reverb send and
    // decay; null where a setting has none), kept while the matrix's layout holds.
    oscillator::KeptModulation<5> sendModulation_;
    // The sends' time, feedback and decay modulation taken on the control grid (false: none taken
    // since construction, a reset or prepare: the next slice takes it).
    bool sendModulationHeld_ = false;
    std::array<float, 3> heldSendModulation_{};
    // The envelopes and the LFOs hold their modulation through a control period (false: none
    // handed them since construction, a reset or prepare: the next slice hands it).
    bool blockModulationHeld_ = false;
    // Envelope 1's rise and fall modulation, envelope 2's, then LFO 1's frequency and shape and
    // LFO 2's, at the last control period's last frame, kept for the next period's start (false:
    // none kept).
    bool blockModulationKept_ = false;
    std::array<float, 8> nextBlockModulation_{};
    std::array<float, 4> heldLFOModulation_{};  // what the LFOs hold
    // The modulation the sequencer's steps, the trigger divider, the chance module and the note
    // generator read, as the last control period's last frame had it, held through the period
    // (false: none held since construction, a reset or prepare: the first read takes the buffers'
    // first frame).
    bool sequencingModulationHeld_ = false;
    struct SequencingModulation {
        float clockRate = 0.0f;  // "midiGenRate"
        float lastStepA = 0.0f;
        float lastStepB = 0.0f;
        float dividerA = 0.0f;  // "seqClockDivisionSeq1"
        float dividerB = 0.0f;
        float divisions = 0.0f;  // "triggerDivDivisions"
        float probability = 0.0f;  // "chanceProbability"
        float noteSource = 0.0f;   // "midiGenSource"
    } sequencingModulation_;
    // Their matrix buffers in that order, then the sequencer's clock division's, kept while the
    // matrix's layout holds.
    oscillator::KeptModulation<9> sequencingBuffers_;
    // The sampled sources as the last control period's last frame had them, held with the modulation.
    std::array<float, kSampledSources> heldSources_{};

    std::array<bool, kModuleCount> firing_{};
    // What the divider, the rows, the envelopes, the LFOs' and the oscillators' settings were last
    // set from: a call whose inputs are bit for bit the kept ones leaves those settings as they are
    // (the blocks' settings have no other writer). Cleared by prepare. The inputs are the
    // parameters' values (normalized ones written by assignment alone), the divider's
    // modulation (second in the array) and the detune (last).
    static constexpr std::size_t kSettingsInputs = 45;
    std::array<std::uint32_t, kSettingsInputs> settingsInputs_{};
    bool settingsInputsKept_ = false;
    std::uint64_t settingsWrites_ = 0;  // QXDSPWriteCount when the inputs were last read
    bool oscillatorsDue_ = false;     // the kept inputs moved: the oscillators' settings follow
    float keptSampleAndHold_ = 0.0f;  // the sample & hold value the oscillators were set from
    float oscillatorSampleAndHold_ = 0.0f;  // the sample & hold value the oscillators play
    bool envelope2First_ = false;  // _envelope2RendersFirst() of the kept inputs
    int crossModType_ = 0;         // crossModType.intValue() of the kept inputs
    int osc1NoteSource_ = 0;       // the oscillators' note sources of the kept inputs
    int osc2NoteSource_ = 0;
    int crossModTransform_ = -1;   // the fixed rows' settings of the kept inputs; -1: the row keeps its transform
    int ampMode_ = -1;             // -1: no usable mode yet
    // A mode and all four amplitude rows: the mode's amounts for them (env1, env2, env2Right, gate),
    // written without a test of each row.
    bool ampRowsWhole_ = false;
    std::array<float, 4> ampRowAmounts_{};
    // Destinations only the oscillators, mixer and amplifiers read (the amplifier's volumes
    // apart), and the local sources whose buffers hold this block's samples before them.
    std::bitset<QXDSPModMatrix::kSlots> generationDestinations_;
    std::bitset<QXDSPModMatrix::kSlots> earlySources_;
    UnfedZeros phaseModulationAmountZeros_;  // oscillator 1's amount modulation, while found 0
    // The slots of the rows _generationSilent looks at (active, not switched off by a zero depth),
    // in order, as found under the switch count, matrix, table and fill they were read with.
    mutable std::array<int, QXDSPModMatrix::kSlots> silenceRows_{};
    mutable int silenceRowCount_ = -1;
    mutable std::uint64_t silenceRowsSwitches_ = 0;
    mutable const QXDSPModMatrix* silenceRowsMatrix_ = nullptr;
    mutable const QXDSPModMatrix::modMatrixCore* silenceRowsTable_ = nullptr;
    mutable int silenceRowsFilled_ = -1;
    // Of those, the rows into the amplifier's volumes that the test's first look does not cover,
    // and whether another reaches what sounds without the generation (a global row, or a
    // destination neither the generation nor a volume).
    mutable std::array<int, QXDSPModMatrix::kSlots> silenceVolumeRows_{};
    mutable int silenceVolumeCount_ = 0;
    mutable bool silenceLoud_ = false;
    mutable int lfoRowsHeard_ = -1;  // whether a live row lets the LFOs be heard; -1: not found yet
    // Whether sample & hold, the note generator or the control-change stream reads the LFOs, as
    // found under the write count kept.
    mutable bool lfoParametersHeard_ = false;
    mutable bool lfoParametersKept_ = false;
    mutable std::uint64_t lfoParametersWrites_ = 0;
    bool silentBefore_ = false;  // the last control period found the generation silent throughout
    bool periodSilent_ = false;  // so far in this control period
    bool generationSkipped_ = false;
    // The LFOs rest (QXVAOscillator::runResting) through control periods that begin silent, from
    // the first frame of one on while the generation stays silent and nothing heard reads them.
    bool lfosResting_ = false;
    std::atomic<unsigned> pendingCommands_{0};
    bool ownStepsRun_ = false;  // runOwnSteps ran, transport playing, since the last slice rendered
    int sliceOffset_ = 0;   // the rendering slice's first frame in the runGenerator call
    int reportOffset_ = 0;  // see reportOffset()
    int blockFrame_ = -1;   // frame in the slice of the block callback running; -1 outside one
    unsigned renderedBlocks_ = 0;  // of this slice, the one rendering included
    unsigned renderingBlock_ = 0;
    unsigned deferredTriggers_ = 0;
    float deferredVelocity1_ = 0.0f;
    float deferredVelocity2_ = 0.0f;
    float deferredSampleAndHold_ = 0.0f;

};

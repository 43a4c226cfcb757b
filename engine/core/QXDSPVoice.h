// Base of every voice engine: keeps the performance state of one voice (gate, note, velocity, bend,
// pressure, slide, wheel), turns notes into a target frequency with optional glide, smooths the
// expressive controls and writes them per frame into the built-in sources of the voice's matrix.
// It renders no sound; subclasses own their building blocks and do the rendering.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QXDSPVoice : public QXDSPEntity {
public:
    // (module, state, context): module codes 0..11 of the voice's events.
    using EventCallback = std::function<int(int module, int state, void* context)>;

    QXDSPVoice(float sampleRate, int maxFrames, int addressBase);
    // Frees the depth parameters the voice made; the shared rows may still point at them, so a voice
    // must outlive every use of those rows (the instrument destroys its voices only when it goes).
    ~QXDSPVoice() override;

    virtual void reset() = 0;
    virtual void resetTimeline(int sampleTime);
    // Stores the rate and block size; the glide and smoothing coefficients follow the rate.
    virtual void prepare(float sampleRate, int maxFrames);
    virtual void makeModRouting(std::string sourceName, int sourceIndex, std::string sourceKey,
                                std::string destinationName, int destinationIndex, std::string destinationKey,
                                int address, int amount, int transform);
    virtual void makeModRouting(std::string sourceName, int sourceIndex, std::string sourceKey,
                                std::string destinationName, int destinationIndex, std::string destinationKey,
                                QXDSPParameterFlags flags, int address, int amount, int transform, bool global);
    virtual void addModRoutingsForGlobalSources(std::vector<QXDSPEntity*> sources);
    virtual void setGateWithNoteAndSampleTime(int gate, int note, int velocity, double sampleTime);
    virtual void setGateWithNoteAndSampleTime(int gate, int note, int velocity, int sampleTime, int extra);
    virtual void setGateWithNoteAndSampleTime(int gate, int note, int velocity, int sampleTime);
    virtual void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend, int channel);
    virtual void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend);
    virtual void setGateWithNote(int gate, int note, int velocity);
    // Legato note change: glides from the sounding note, gate unchanged.
    virtual void setNote(int note);
    virtual void setPitchbend(float bend);
    virtual void addPitchbend(float bend, int range);
    virtual void setPressure(float pressure);
    virtual void setMIDICC(int controller, int value);
    // Whether setMIDICC(controller, value) would leave the voice as it is: a controller it does not
    // read, or the slide at the value it has. A voice that reads more controllers answers for them.
    virtual bool controllerChangesNothing(int controller, int value) const;
    virtual void setGate(int gate) = 0;
    // Per-frame control work: glide, smoothing and the built-in matrix sources. Writes no audio.
    // Held pressure and wheel values land at their frames (sliceSampleTime is the slice's first).
    virtual void runGenerator(float* outLeft, float* outRight, int frames, float tempo);
    // A voice's own step clock: runs the step due at the start of the slice about to render and
    // returns the frames until the next (kNoOwnStep: none planned). The instrument ends its
    // slices there.
    static constexpr int kNoOwnStep = 1 << 30;
    virtual int runOwnSteps(float /*tempo*/) { return kNoOwnStep; }

    // Expression inside a render: while holding, setPressure, setPitchbend, addPitchbend and
    // setMIDICC(1 or 74, ...) keep the value with the host frame `sampleTime` instead of taking it
    // (a bend as the semitones the range in force gives it), and runGenerator takes it at that
    // frame of its slice, as a render cut there would. A voice holds them only when nothing it
    // renders would tell the difference: its own code reads none of them but through its matrix,
    // and every switched-on routing feeds a destination that takes a value changed inside a slice
    // at its frame, which it names (heldValueDestinations; null: it does not hold): one read frame
    // by frame, on the control grid (a slice cut inside a control period moves none of its
    // frames) or not at all. canHold: whether it holds now.
    virtual const std::bitset<QXDSPModMatrix::kSlots>* heldValueDestinations() const { return nullptr; }
    // Every destination: for a voice whose every destination takes a held value at its frame.
    static const std::bitset<QXDSPModMatrix::kSlots>& everyDestination();
    bool canHold();
    void holdControlsAt(double sampleTime) {
        holding_ = true;
        holdTime_ = sampleTime;
    }
    void endHolding() { holding_ = false; }
    // Takes every value still held (a voice the render did not reach, a frame past the call's
    // last): after a render.
    void takeHeldControls();
    double sliceSampleTime = 0.0;

    // Frequency of a MIDI note: 220 * r^3 * 0.5^5 * r^note with r = 2^(1/12), in double.
    static float noteHz(int note);

    bool newNote = false;
    float currentSampleRate = 44100.0f;
    std::int32_t gate = 0;
    float detune = 0.0f;
    float targetFrequency = 220.0f;
    float pressure = 0.0f;
    float slide = 0.0f;
    float velocity = 0.0f;
    float pitchBendOffset = 0.0f;  // Hz
    float pitchBendRange = 48.0f;  // semitones per unit of bend
    float modWheel = 0.0f;
    float pan = 0.0f;
    std::int32_t note = 0;
    std::int32_t channel = 0;
    std::int32_t minVelocity = 0;
    std::int32_t transportState = 0;
    double hostSampleTime = 0.0;
    // The slice about to render starts a control period: per-slice settings that would step with
    // the host's blocks take new values only then. Voices rendered outside an instrument keep true.
    bool controlTick = true;
    // The slice ends a control period: work that runs at a period's end (the settings of a voice's
    // own step clock) runs only then. hostSampleTime is the period's start.
    bool controlPeriodEnds = true;
    // Set by an instrument before each runGenerator: the frames the call adds into hold only zeros
    // (cleared, and nothing added to them yet).
    bool mixIsZero = false;
    // Set by a voice that knows it: frames it adds into that held only zeros before the call still
    // do after it (false: not known).
    bool mixStaysZero = false;
    QXDSPParameter portamentoTime;
    EventCallback eventCallback;
    void* eventContext = nullptr;
    std::vector<QXDSPParameter*> modDestinations;
    QXDSPModMatrix* modMatrix = nullptr;  // the voice's own matrix (ownedMatrix_)
    float samplePeriod = 0.0f;
    float smoothedPitchBend = 0.0f;
    float smoothedPressure = 0.0f;
    float smoothedSlide = 0.0f;
    float smoothedGate = 0.0f;
    float smoothedVelocity = 0.0f;
    float fastSmoothing = 0.0f;    // 25.5 ms
    float mediumSmoothing = 0.0f;  // 35 ms
    float slowSmoothing = 0.0f;    // 65 ms
    float glideProgress = 0.0f;
    float glideStartFrequency = 220.0f;
    float extraPitchBendOffset = 0.0f;  // Hz
    bool notePending = false;
    // The bends in semitones: each new target frequency turns them into new offsets in Hz.
    float pitchBendSemitones = 0.0f;
    float extraPitchBendSemitones = 0.0f;
    bool notePlayed = false;  // a note has started since construction: later glides start from the last one

    // Depth parameters made by makeModRouting, in creation order.
    std::vector<std::unique_ptr<QXDSPParameter>> modDepthParameters;

protected:
    // The sample period and the smoothing coefficients of a rate.
    void _setRateCoefficients(float sampleRate);
    // Ceiling of f * 2^(semitones/12) - f for the current target frequency f, in Hz.
    float bendOffsetHz(float semitones) const;
    float glidePitch() const;
    float glidePitchAt(float progress) const;  // the glide's pitch at a progress of 0 to 1
    // A new target frequency: the held bends follow it, and a first note starts at its own pitch.
    void followNewTarget();
    // A note set inside the slice's render at `frame` of it, after runGenerator filled the sources:
    // rewindSources, before the note sets its targets, puts the glide, the smoothers and their
    // targets (pressure, slide and bends, held values up to that frame taken) back to where they
    // were at that frame; rerunSources, after, fills the sources from that frame to the slice's end
    // anew (held values after it at their frames), as a slice starting there would.
    void rewindSources(int frame);
    void rerunSources(int frame);

private:
    // A held value: the pressure, the slide, the wheel, or a bend in semitones (kExtraBend: the
    // second bend, addPitchbend's).
    enum HeldKind : int { kHeldPressure, kHeldSlide, kHeldWheel, kHeldBend, kHeldExtraBend };
    struct HeldControl {
        double sampleTime;
        int kind;
        float value;
        int frame = 0;  // of the slice that took it
    };
    // Values held for one render call; past that the render is cut at the next (canHold).
    static constexpr int kHeldControls = 256;
    // The smoothers' targets that held values set.
    struct Targets {
        float pressure = 0.0f;
        float slide = 0.0f;
        float bendSemitones = 0.0f;
        float bendOffset = 0.0f;
        float extraSemitones = 0.0f;
        float extraOffset = 0.0f;
    };
    Targets _targets() const {
        return {pressure, slide, pitchBendSemitones, pitchBendOffset, extraPitchBendSemitones, extraPitchBendOffset};
    }
    void _setTargets(const Targets& t);
    // A held value other than the wheel into the targets, a bend at the current note's frequency.
    void _applyHeld(const HeldControl& change, Targets& t) const;

    // runGenerator's block from the slice's start `begin` when held values need work
    void _runHeldControls(double begin, int frames);
    // glide, smoothing and the sources over frames [offset, offset + frames) of the matrix block
    void _runSources(int offset, int frames);
    bool _gliding(float portamento) const;
    float _glideIncrement(float portamento) const;
    // Not gliding and every smoother maps its state to itself: the block's sources are constant.
    bool _sourcesSettled(bool gliding) const;
    // The constant block's sources already in their buffers: only the glide restarts.
    bool _sourcesStill(int offset, int frames);
    // Whether the six source buffers already hold these values over [offset, offset + frames);
    // what the fills of a constant block left is kept for the next.
    static constexpr std::size_t kKeptSources = 6;
    // their places in the kept values: the note's pitch, velocity, pitch wheel, pressure, slide, gate
    enum KeptSource : std::size_t { kKeptPitch, kKeptVelocity, kKeptPitchWheel, kKeptPressure, kKeptSlide, kKeptGate };
    bool _sourcesHold(const std::array<float, kKeptSources>& values, int offset, int frames) const;
    // Whether one source's buffer holds the value over [offset, offset + frames), and what a fill
    // of it there leaves known (the layout checked by the caller).
    bool _sourceHolds(std::size_t k, float value, int offset, int frames) const;
    void _keepSource(std::size_t k, float value, int offset, int frames);
    // The smoothers' targets a block found them settled under; whether they still hold to the bit.
    struct SettledTargets {
        float pressure = 0.0f;
        float pitchBendOffset = 0.0f;
        float extraPitchBendOffset = 0.0f;
        float slide = 0.0f;
        float velocity = 0.0f;
        std::int32_t gate = 0;
    };
    bool _targetsHold() const;
    void _keepTargets();
    void _takeHeld(const HeldControl& change, int offset, int frames);
    // A note starts at its bend: the smoothed bend jumps to the bends' targets, and so do the
    // bends set until the note renders its first frame (bendStarts_).
    void _startBend();
    bool bendStarts_ = false;
    bool _hold(int kind, float value);
    // The wheel's buffer over the slice's first `frames` frames, unless it holds the wheel there.
    void _fillWheel(int frames);

    std::array<HeldControl, kHeldControls> held_{};
    int heldCount_ = 0;
    int heldNext_ = 0;
    bool holding_ = false;
    double holdTime_ = 0.0;
    // The wheel's buffer holds modWheel over its first wheelFrames_ frames, laid out under the
    // layout count wheelLayout_ (a value held inside a slice leaves it holding the last one from
    // that frame on only: 0; one held at its first frame, over the slice's frames).
    int wheelFrames_ = 0;
    std::uint32_t wheelLayout_ = 0;
    // The sources no switched-on routing reads this slice (a voice that holds alone): left out of
    // their buffers, the smoothers taking their targets at once.
    enum UnreadSource : unsigned { kUnreadPressure = 1u << 0, kUnreadSlide = 1u << 1, kUnreadWheel = 1u << 2 };
    unsigned unreadSources_ = 0;
    bool _unreadKind(int kind) const {
        return (kind == kHeldPressure && (unreadSources_ & kUnreadPressure)) ||
               (kind == kHeldSlide && (unreadSources_ & kUnreadSlide)) ||
               (kind == kHeldWheel && (unreadSources_ & kUnreadWheel));
    }
    bool _unread(std::size_t kept) const {
        return (kept == kKeptPressure && (unreadSources_ & kUnreadPressure)) ||
               (kept == kKeptSlide && (unreadSources_ & kUnreadSlide));
    }
    // The value each source buffer holds over its first sourcesKeptFrames_ frames (0: not known),
    // in the matrix buffers as laid out under the layout count sourcesKeptLayout_.
    std::array<float, kKeptSources> sourcesKept_{};
    std::array<int, kKeptSources> sourcesKeptFrames_{};
    std::uint32_t sourcesKeptLayout_ = 0;
    // The targets the smoothers were last found settled under, at the kept values (the smoothing
    // coefficients they were found under change only with the rate, which forgets the values).
    SettledTargets settledTargets_;
    // What the slice's sources started from, for rewindSources: its frames, the smoothers before
    // it, the held values it took (held_[heldBegin, heldEnd)), the glide's progress at frame
    // glideFrame (the slice's start, or the last note set inside its render) and the smoothers'
    // targets there, the held values up to frame takenBy taken (-1: none).
    struct SliceStart {
        int frames = 0;
        std::array<float, 5> smoothed{};  // pressure, bend, slide, gate, velocity
        int heldBegin = 0;
        int heldEnd = 0;
        int glideFrame = 0;
        float glideProgress = 0.0f;
        Targets targets;
        int takenBy = -1;
    };
    SliceStart sliceStart_;
    // 2^(semitones/12) of the last bend asked for: a note event asks for the same bend several times
    mutable float bendRatioSemitones_ = 0.0f;
    mutable double bendRatio_ = 1.0;
    // the semitones between the ends of the last glide asked for: a glide asks for them every frame
    mutable float glideSpanFrom_ = 0.0f;
    mutable float glideSpanTo_ = 0.0f;
    mutable float glideSpan_ = 0.0f;

    QXDSPParameter* makeDepthParameter(const std::string& sourceName, int sourceIndex,
                                       const std::string& destinationName, int destinationIndex, int address);

    std::unique_ptr<QXDSPModMatrix> ownedMatrix_;
};

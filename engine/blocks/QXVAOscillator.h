// Virtual-analog oscillator with differentiated parabolic waveforms: bipolar phase ramps are
// squared (or shaped by a polynomial) and differenced, which band-limits the discontinuities.
// In LFO mode it runs at sub-audio rates, optionally locked to the tempo, and its output is
// smoothed, clamped and scaled.
#pragma once

#include "engine/blocks/DPWRoutines.h"
#include "engine/core/QXDSPOscillator.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QXVAOscillator : public QXDSPOscillator {
public:
    // Per-block buffers hold the largest render call, whatever the constructor's frame count.
    static constexpr int kMaxBlockFrames = plat::kMaxRenderFrames;

    QXVAOscillator(float sampleRate, int frames, int* addressCounter, bool lfoMode);
    // The rate and the LFO smoothing that follows it.
    void setSampleRate(float rate);
    ~QXVAOscillator() override = default;

    using QXDSPOscillator::runGenerator;
    using QXDSPOscillator::setModMatrix;
    void setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic) override;
    // out takes the main wave, aux the secondary one (not written by the noise waves). A block
    // longer than the per-block buffers, or than the attached matrix's buffers, is cut to their length.
    void runGenerator(float* out, float* aux, int frames, float tempo) override;
    // Two LFOs of one voice: each runGeneratorUnsmoothed(frames, tempo) renders its wave into
    // its source buffer as runGenerator(frames, tempo) does but leaves the smoothing; smoothPair
    // then runs both smoothing recursions side by side. The samples are those of two plain runs.
    void runGeneratorUnsmoothed(int frames, float tempo);
    static void smoothPair(QXVAOscillator& a, QXVAOscillator& b);
    // The two in one call: a.runGeneratorUnsmoothed, b.runGeneratorUnsmoothed, then smoothPair,
    // the same samples, phases and cycle callbacks (a's wave is formed once b's phases moved).
    // Sine LFOs whose pitch holds over the block keep their settings' result and their matrix
    // buffers between calls, and leave the squares' entry 0 to the next call that reads them.
    static void runPair(QXVAOscillator& a, QXVAOscillator& b, int frames, float tempo);
    // An LFO nothing audible reads: the phases, their wraps, the cycle callbacks and the noise held
    // at a wrap move exactly as runGenerator moves them, but no wave is formed frame by frame. The
    // block holds the wave taken when takeValue is set (from the state before the block), scaled by
    // the level; the smoothing is left at the wave of the block's last frame. A pitch that moves
    // within the block, a wave drawn frame by frame, or an audio-rate oscillator renders in full.
    // lfoSmoothed and the squares' entry 0 are brought up to date by the next call that is not a
    // resting one (or resetPhase), from the phases the rest left.
    void runResting(int frames, float tempo, bool takeValue);
    // Frame frequencies and phases of one block into the phase and sign buffers.
    void runPhaseIncrement(int frames, float tempo);
    // Restarts both phases and reports a cycle through the callback.
    void resetPhase();
    // From now on the frequency and wave modulation are the values setHeldModulation hands, over
    // every frame, not the matrix's buffers: for an owner that holds them on its control grid.
    // Sizes the held buffer and holds 0: call it before rendering (again after the matrix's length grows).
    void holdModulation();
    // The held frequency modulation (every frame) and wave modulation (read at frame 0); the frequency's
    // buffer is filled again only when it changes.
    void setHeldModulation(float frequency, float wave);

    bool lfoMode = false;
    std::int32_t generatorMode = 0;  // 0, the one mode: the wave follows "oscWave"
    bool tempoSync = false;  // "oscFreq" x picks the note length trunc(8x); set by the owner each block
    bool auxOutput = true;  // false: runGenerator leaves aux unwritten (no secondary wave to form)
    // Whether runPair may take its steady way (see _runPairSteady), built for AVX2: set where the
    // processor has it; cleared, runPair takes its baseline way alone, to the same bits.
    bool wideSteadyPair = false;
    std::function<int(void*)> cycleCallback;  // called on the render thread at every wrap of the primary phase
    void* callbackContext = nullptr;
    std::int32_t callbackFrame = -1;  // frame of the running block at a wrap's callback; -1 outside a render

    float primaryPhase = -1.0f;   // bipolar, [-1, 1)
    float secondaryPhase = 0.0f;  // half a cycle after the primary phase
    float squareSign = -1.0f;     // flips at every wrap of the secondary phase
    float currentFrequency = 0.0f;
    float heldNoiseValue = 0.0f;  // noise sample taken at the last wrap of the primary phase
    std::vector<float> noiseTable;  // pink noise, made once: the audio wave's per frame of a block
    std::size_t noiseIndex = 0;     // the entry the LFO's next wrap holds, in turn; 0 again at resetPhase

    std::vector<float> primaryPhaseBuffer;
    std::vector<float> secondaryPhaseBuffer;
    std::vector<float> signBuffer;
    // frames + 1 entries each; entry 0 carries the previous block's last value
    std::vector<float> primarySquares;
    std::vector<float> secondarySquares;
    std::vector<float> trianglePolynomial;
    std::vector<float> scratchBuffer;

    float lfoSmoothed = 0.0f;
    float lfoSmoothing = 0.0f;  // per-sample coefficient of a 60 dB fall in 1 ms
    DPWOscState dpwState;  // set by initDPWOsc; not run by the class
    float b0 = 0.0f;  // pink-noise filter state
    float b1 = 0.0f;
    float b2 = 0.0f;
    plat::CRandom random;     // this oscillator's rand(): the noise table
    plat::Drand48 whiteNoise;  // this oscillator's drand48(): the white-noise wave

protected:
    void _initNoise(int frames);

private:
    void _generate(float* out, float* aux, int frames, float tempo);  // runGenerator, built for wide vectors too
    bool _heldSineLfo(float* out, int frames, float tempo);
    void _smooth(float* out, int n);
    // runResting's block into out; false (nothing moved) when it renders in full.
    bool _rest(float* out, int n, float tempo, std::int64_t wave);
    // _rest of n frames for a bound LFO from its kept wave and pitch; false, nothing moved, where
    // _rest would not serve or the pitch moves.
    bool _restBound(int n, float tempo, bool takeValue);
    void _endRest(float* out, const float* levelModulation, int n, std::int64_t wave);
    void _settleRest();
    void _settleSquares();
    // Frame phases into the buffers, or with resting set the phases alone at a held pitch (false,
    // nothing moved, when the pitch moves).
    bool _runPhases(int frames, float tempo, bool resting);
    void _restPhases(int n, float frequency, float increment);
    bool _restPhasesOnRuns(int n, float frequency, float increment);
    void _heldPitch(float base, float freqModulation, float centsModulation);
    void _wrapped(int i, float& primary, float& secondary, float& sign, float frequency);
    void _heldNoise(float* out, float* aux, float before, int n);
    float _waveAtPhase(std::int64_t wave) const;  // the wave at the present phases, roughly
    int blockFrames(int frames) const;
    float baseFrequency(float tempo) const;
    const float* modulation(const QXDSPParameter& parameter) const;
    const float* frequencyModulation() const;
    const float* waveModulation() const;
    template <int N>
    static void smoothLFOs(QXVAOscillator* const* lfos, float* const* outs, int n);
    static void _runPair(QXVAOscillator& a, QXVAOscillator& b, int frames, float tempo);
    // A runPair block of two bound sines that reads as the last one each kept (see SteadyPair), and
    // whose phases stay on their runs: the phases, the sines, the smoothing and the level, with no
    // other set-up; false, nothing moved, where it does not.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    __attribute__((target("avx2")))
#endif
    static bool _runPairSteady(QXVAOscillator& a, QXVAOscillator& b, int frames, float tempo);
    static void _smoothedPair(QXVAOscillator& a, QXVAOscillator& b, int n);
    void _keepSteady(std::uint64_t writes);
    // The matrix buffers of the bound layout; true when a runPair block may take the held-sine way.
    bool _pairBound(int frames, int& n);
    void _bind();
    bool _pairSine(int n, float tempo, bool& bounded);
    bool _heldSinePhases(int n, float frequency, float inc);
    float _primaryOnRun(int n);
    void _heldSine(float* out, int n, bool bounded);

    struct HeldPitch {
        std::array<std::uint32_t, 10> key{};
        float frequency = 0.0f;
        float increment = 0.0f;
        bool valid = false;
    };
    HeldPitch heldPitch_;  // the last held pitch's frequency and phase step, and what they came from
    struct HeldLfo {
        std::array<std::uint32_t, 5> key{};
        float base = 0.0f;
        bool sine = false;
        bool valid = false;
    };
    HeldLfo heldLfo_;  // an LFO's wave and base frequency, and the settings they came from
    // The matrix buffers a runPair block reads and writes, looked up while the matrix's layout
    // count stays as it was.
    struct Bound {
        const QXDSPModMatrix* matrix = nullptr;
        std::uint32_t layout = 0;
        int frames = 0;        // the longest block: the buffers' and the matrix's length
        float* out = nullptr;  // null: no local source buffers
        const float* wave = nullptr;
        const float* freq = nullptr;
        const float* cents = nullptr;
        const float* octave = nullptr;
        const float* semitones = nullptr;
        const float* level = nullptr;
    };
    Bound bound_;
    // A bound LFO's wave and held pitch, and the settings and frame-0 modulation they came from,
    // compared bit for bit in one pass.
    struct HeldSine {
        // no settings give a last word of 1: the first block forms the held values
        std::array<std::uint32_t, 16> key{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        float frequency = 0.0f;
        float increment = 0.0f;
        std::int64_t wave = 0;
        bool sine = false;  // wave 0
    };
    HeldSine heldSine_;
    typedef std::uint32_t KeyWords __attribute__((vector_size(32)));
    // heldSine_'s key for the present settings in two groups of eight words; the lanes where it
    // differs from the kept one.
    void _boundKey(float tempo, KeyWords& low, KeyWords& high, KeyWords& changes) const;
    // heldSine_ brought up to date with the present settings; false when the pitch modulation
    // moves within the n frames.
    bool _heldBoundSteady(float tempo, int n);
    void _holdBound(float tempo);
    // A phase's run of frames that each add the same step (see PhaseRun::frames), and where it is.
    struct PhaseRun {
        static constexpr int kLongRun = 1 << 30;
        std::uint32_t from = 0;  // the phase's bits where the run's frames are counted
        std::uint32_t increment = 0;
        bool valid = false;
        int left = 0;
        std::uint32_t delta = 0;  // what a step adds to the phase's bits
        int frames(float x, float inc);
        float at(std::uint32_t xBits, int k) const;
        float advance(float x, int n);
        // oscillator::addUntilOne, its runs taken from this one: the same floats and frames.
        int addUntilOne(float& x, float inc, int n);
    };
    PhaseRun primaryRun_;
    PhaseRun secondaryRun_;
    // What a runPair block of a bound sine whose phases both end on their runs, below 1 and within
    // [-1, 1], left for the next: the bits it read of the wave, octave and semitone modulation, the
    // rate, the tempo (synced), the phases it left and whether synced, compared in one group; of the
    // pitch modulation, which every frame must hold; and the parameter writes so far, under which
    // the settings hold (after a write, compared with heldSine_'s). Any other call on the
    // oscillator forgets it.
    struct SteadyPair {
        std::array<std::uint32_t, 8> words{};
        std::uint32_t freq = 0;
        std::uint32_t cents = 0;
        std::uint64_t writes = 0;
        bool valid = false;
    };
    SteadyPair steady_;
    std::vector<float> zeros_;  // modulation of every parameter while no matrix is attached
    bool modulationHeld_ = false;  // see holdModulation
    std::vector<float> heldFrequency_;
    int heldFrequencyFrames_ = 0;  // the frames of heldFrequency_ that hold the value
    float heldWave_ = 0.0f;
    // The unsmoothed block runGeneratorUnsmoothed left for smoothPair (none: 0 frames).
    bool deferSmoothing_ = false;
    bool resting_ = false;  // runResting's call under way
    bool takeRestingValue_ = false;
    float restingValue_ = 0.0f;  // the wave a resting block holds
    bool restOwed_ = false;       // the last resting block's smoothing start and squares not yet formed
    std::int64_t owedWave_ = 0;   // the wave they are formed for
    bool squaresOwed_ = false;    // a runPair held sine's last squares not yet formed
    // The block's wraps, their frames and the noise each took, noted while _generate forms the
    // LFO's noise wave (noting: false otherwise).
    bool notingWraps_ = false;
    int wraps_ = 0;
    std::vector<std::int32_t> wrapFrames_;
    std::vector<float> wrapNoise_;
    float* pendingOut_ = nullptr;
    int pendingFrames_ = 0;
};

// Phase-distortion oscillator: a cosine table read through a piecewise-linear phase transfer whose
// breakpoints follow a smoothed brightness, two shapes that window a resonance cosine restarting
// with every main cycle, and low-pass filtered Gaussian noise.
#pragma once

#include "engine/blocks/OscillatorCommon.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPOscillator.h"
#include "engine/core/UnfedZeros.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Table contents of the table generators: 0 cosine, 1 saw, 2 square, 3 triangle, 4 Gaussian
// noise, 5 cosine of the second weighting.
using QXOscillatorWave = std::int32_t;

class QXPhaseDistortionOscillator : public QXDSPOscillator {
public:
    static constexpr int kTableLength = 1024;
    // Position buffers hold the largest render call, whatever the constructor's frame count.
    static constexpr int kMaxBlockFrames = plat::kMaxRenderFrames;

    // Registers the base's nine parameters, then "oscX", "oscY", "brightness" and "pmAmount",
    // all from *addressCounter; an index above 0 suffixes the display names.
    QXPhaseDistortionOscillator(float sampleRate, int frames, int* addressCounter, int index);
    QXPhaseDistortionOscillator(float sampleRate, int frames, int* addressCounter);
    // The rate and the brightness glide that follows it.
    void setSampleRate(float rate);
    ~QXPhaseDistortionOscillator() override = default;

    using QXDSPOscillator::runGenerator;
    using QXDSPOscillator::setModMatrix;
    void setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic) override;
    // Renders frames samples into out (aux and tempo unused). A block longer than the position
    // buffers, or than the attached matrix's buffers, is cut to their length.
    void runGenerator(float* out, float* aux, int frames, float tempo) override;
    // Into the source buffers as QXDSPOscillator's does, a steady block straight into the kept one.
    void runGenerator(int frames, float tempo) final;
    // The phases, smoothed brightness and frequency of a block as runGenerator moves them, no output.
    void advancePhases(int frames);
    // The resonance accumulator with the adds an advance still owes it made.
    float currentResonancePhase();
    // Frame adds of an increment the resonance accumulator is owed by phases advanced at a held
    // pitch; a main cycle that ends first restarts the resonance and drops them.
    struct OwedResonance {
        int frames = 0;
        float increment = 0.0f;
    };
    void resetPhase();
    // Back at the start of a cycle: the main and resonance phases 0, no adds owed.
    void restartCycle();

    // Partials of the saw, square and triangle tables: trunc(10240000 / sampleRate).
    static int partialCount(float sampleRate);

    // The phase-modulation input offsets the read phase in cycles; the accumulators, and pitch, are kept.
    // oscX and oscY are registered and modulatable but shape nothing; so is the base's
    // "oscPulsewidth" unless pulsewidthShapes is set.
    QXDSPParameter oscX;
    QXDSPParameter oscY;
    QXDSPParameter brightness;
    QXDSPParameter pmAmount;

    std::array<float, kTableLength> phaseTable{};      // read by waves 0 to 2
    std::array<float, kTableLength> resonanceTable{};  // read by waves 3 and 4
    std::vector<float> mappedPhaseBuffer;              // table positions of the current block
    std::vector<float> resonancePhaseBuffer;
    float mainPhase = 0.0f;       // cycles, [0, 1)
    float resonancePhase = 0.0f;  // cycles, less the adds owedResonance_ counts
    float smoothedBrightness = 0.0f;
    float brightnessSmoothing = 0.0f;
    float frequency = 0.0f;           // Hz of the last frame, after the pitch multipliers
    float modulatedFrequency = 0.0f;  // "oscFreq" plus its modulation, last frame, with a matrix
    float noteFrequency = 0.0f;       // written by voices, not read here
    float noiseAmount = 0.0f;         // white noise added to the output; 0 is off
    // "oscPulsewidth" (with its modulation) moves where the read phase passes half a cycle, from
    // the middle (0) to 5 % (1), for every wave but noise: the first half of the wave speeds up
    // and the second slows down, as a pulse width does.
    bool pulsewidthShapes = false;
    std::int32_t tablesGenerated = 0;
    _tpt1p noiseFilter{};
    plat::CRandom random;  // this oscillator's rand(): noise wave, noise amount, noise table

protected:
    void _init();
    // Fills 1024 entries of table with the wave; an unknown wave leaves it untouched.
    void _generateWaveInTable(QXOscillatorWave wave, float* table);

private:
    // runGenerator into out, or with a null out the state alone.
    void _render(float* out, int frames);
    void _readOutput(int w, const float* mapped, const float* resonance, const float* noiseTargets, float* out, int n);
    // The block, or the advance, of a render that reads as the last steady one (see Steady and
    // SteadyAdvance); false, nothing moved, where it does not. A null out: the kept source buffer.
    // The block is built for AVX2 alone: only a processor with it keeps a steady block.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    __attribute__((target("avx2")))
#endif
    bool _renderSteady(float* out, int frames);
    // runGenerator(frames, tempo) from a steady block, or where it is none the base's: the caller's
    // last step, which need not come back to it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    __attribute__((target("avx2")))
#endif
    void _renderSteadyOrFull(int frames, float tempo);
    // _renderSteady's block, inlined into both
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    __attribute__((target("avx2")))
#endif
    bool _steadyBlock(float* out, int frames);
    bool _advanceSteady(int frames);
    void _settleResonance(float& rphase);
    // white noise of noiseAmount added to the block
    void addNoise(float* out, int n);
    OwedResonance owedResonance_;
    // What the last block whose settings held formed for its frames, with the bits of the settings
    // and first frames of modulation it formed them from (the wave's as the whole number read).
    struct HeldSetUp {
        using Key = std::array<std::uint32_t, 12>;
        Key key{};
        float frequency = 0.0f;  // bounded
        float increment = 0.0f;
        float target = 0.0f;  // brightness before smoothing
        float resonanceIncrement = 0.0f;
        int wave = 0;
        bool valid = false;
    };
    // the words compared all at once, in place of a library call
    template <std::size_t K>
    [[gnu::always_inline]] static bool sameWords(const std::array<std::uint32_t, K>& a,
                                                 const std::array<std::uint32_t, K>& b) {
        std::uint32_t differs = 0;
        for (std::size_t i = 0; i < K; ++i) differs |= a[i] ^ b[i];
        return differs == 0;
    }
    HeldSetUp heldSetUp_;
    oscillator::HeldRunSteps mainRunSteps_;  // the main phase's runs at a held pitch
    // The read phases of a block warped by "oscPulsewidth" (see pulsewidthShapes), whose modulation
    // mWidth holds its first frame's value over the block when widthHeld.
    // Whether it moved any.
    bool _shapeReadPhases(float* phases, const float* mWidth, bool widthHeld, int n);
    static constexpr float kHalfCycle = 0.5f;
    static constexpr float kShapeRange = 0.45f;  // a width of 1 puts the half cycle at 5 %
    // the modulation of oscFreq, oscCents, brightness, oscWave, oscPhaseModulation, pmAmount,
    // oscPulsewidth, oscOctave and oscSemitones
    static constexpr std::size_t kModulationBuffers = 9;
    oscillator::KeptModulation<kModulationBuffers> modulation_;
    using ModulationBuffers = oscillator::KeptModulation<kModulationBuffers>::Buffers;
    void _coarseFrequencies(const ModulationBuffers& buffers, bool centsHeld, float centsRatio, float* freq,
                            int n) const;
    // The octave and semitone modulation, while a look found it 0 and no routing feeds it: the
    // blocks need not look whether it moves. The steady ways, which read its first frames alone,
    // are taken only then.
    UnfedZeros coarseZeros_;
    bool _coarseKnownStill(int n) const { return !modMatrix || coarseZeros_.known(*modMatrix, n); }
    const ModulationBuffers& _modulationBuffers();
    int _blockFrames(int frames) const;
    // With the buffers, as the last look-up found them: the left source buffer while both sources
    // have local ones (else null), and the longest block, the position buffers' and the matrix's length.
    float* source_ = nullptr;
    int mostFrames_ = 0;
    // What the last block that rendered from a held set-up without width shaping or brightness
    // movement read: the parameter writes counted before it read oscFreq, oscCents, brightness,
    // oscWave and the octave and semitone settings, which hold while the count does (after a
    // write, the bits of the settings compared with those it read); the bits of
    // the octave and semitone modulation's first frames, of the rate, the brightness smoothing and
    // the smoothed brightness, and whether a matrix was attached; and the bits every frame of the
    // pitch, cents, brightness and wave modulation held. A block that reads the same, without width
    // shaping, renders as that block did from heldSetUp_, its phase modulation read afresh.
    struct Steady {
        // the phase transfer it read through, each value spread over a group of eight: the
        // breakpoints x1, x2, x3, y1, y2, then the rises and runs of the second and third segments
        using Transfer = std::array<std::array<float, 8>, 9>;
        using Settings = std::array<std::uint32_t, 6>;
        std::uint64_t writes = 0;  // QXDSPWriteCount
        Settings settings{};
        std::array<std::uint32_t, 8> scalars{};  // the last two 0
        std::array<std::array<std::uint32_t, 8>, 4> lanes{};  // each spread over a group of eight
        Transfer transfer{};
        bool valid = false;
    };
    Steady steady_;
    // What the last advance (no output) whose settings held and whose smoothed brightness stayed
    // read: the bits of oscFreq, oscCents, brightness and oscWave, of the octave and semitone
    // settings and their modulation's first frames, of the rate, the brightness smoothing and the
    // smoothed brightness, and whether a matrix was attached, then the bits every frame of the
    // pitch, cents, brightness and wave modulation held. An advance that reads the same moves the
    // accumulators alone, at heldSetUp_'s increments.
    struct SteadyAdvance {
        std::array<std::uint32_t, 16> scalars{};
        bool valid = false;
    };
    SteadyAdvance steadyAdvance_;
    // Whether every frame of the pitch, cents, brightness and wave modulation holds the bits of
    // lanes (n of at least 8).
    static bool heldLanes(const ModulationBuffers& buffers, const std::uint32_t* lanes, int n);
    float waveSetting_ = 0.0f;  // the oscWave value waveIndex_ was rounded from
    int waveIndex_ = 0;

    std::vector<float> zeros_;  // modulation of every parameter while no matrix is attached
    std::vector<float> brightnessBuffer_;   // smoothed brightness of each frame of the block
    std::vector<std::int32_t> waveBuffer_;  // wave of each frame of the block
    std::vector<float> frequencyBuffer_;    // Hz of each frame, bounded
    std::vector<float> incrementBuffer_;    // main phase step of each frame
    std::vector<float> resonanceIncrementBuffer_;
    std::vector<float> phaseOffsetBuffer_;  // phase modulation of each frame, in cycles
    std::vector<float> noiseTargetBuffer_;  // the noise wave's filter targets, where waves mix in a block
};

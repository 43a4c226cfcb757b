// Band-limited wavetable oscillator: every wave is kept as 13 subtables of 1024 samples with
// fewer partials in each, and a block reads the subtable that suits its reference pitch (or each
// frame the one its own pitch suits). A constructor mode picks the tables and the rendering:
// generated classic waves with morphing, a two-saw pulse with sub-oscillator, a raised-rate
// cosine, a morph between two stored waves, or a crossfade through a bank of 2048-sample tables.
//
// Storage exists only for filled slots. Generated sets are built once per mode, table length and
// rate and shared read-only by every oscillator that uses them. Loading (off the render thread)
// builds a new table set with the instance's own slots and hands it over by an atomic exchange
// that the render thread takes at its next block; replaced sets are freed by the loading side.
#pragma once

#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/WavetableRoutines.h"
#include "engine/core/QXDSPOscillator.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using QXOscillatorMode = std::int32_t;

class QXWavetableOscillator : public QXDSPOscillator {
public:
    static constexpr int kSlots = 114;
    static constexpr int kSubtables = 13;
    static constexpr int kTableLength = 1024;
    static constexpr int kBankTableLength = 2048;
    static constexpr int kSlotSize = kSubtables * kTableLength;  // 13312
    // A read at subtable s starts one entry in (offset s * L + 1) and reaches the entry after the
    // slot's last subtable; slots carry two entries of padding that continue the last subtable.
    static constexpr int kSlotPadding = 2;
    static constexpr int kMaxBlockFrames = plat::kMaxRenderFrames;
    static constexpr int kWaveFileSamples = 600;
    static constexpr int kMaxBankTables = 4096;

    // Immutable contents of one filled slot (kSlotSize + kSlotPadding floats).
    using SlotData = std::vector<float>;

    QXWavetableOscillator(float sampleRate, int frames, QXOscillatorMode mode, int* addressCounter);
    ~QXWavetableOscillator() override;

    using QXDSPOscillator::runGenerator;
    // Renders frames samples into out; aux and tempo are not used. Blocks longer than the phase
    // buffers or the attached matrix's buffers are cut to their length.
    void runGenerator(float* out, float* aux, int frames, float tempo) override;
    void resetPhase();

    // Table generation into a caller's slot buffer (kSlotSize floats); each call counts a table.
    void generateWaveInTable(QXOscillatorWave wave, float* slot);
    void generateWaveInTable(QXOscillatorWave wave, float* slot, int harmonics);
    static void _buildSubtablesForTable(float* slot, int subtables, int length, float sampleRate);
    // Zeroes bins firstRemovedBin .. L/2 - 1, DC, Nyquist and bin L/2 - 1 of a real table of
    // power-of-two length L.
    static void _removePartialsFromWaveform(float* buffer, int length, int firstRemovedBin);

    // Loading, off the render thread. Every loader builds the new slots first and publishes them
    // in one hand-over; a refused file changes nothing. True when something was loaded.
    // The "wav" files of the bundle's wavetables folder, sorted with test(), into slots 0, 1, ...
    // (files past the last slot are ignored); tableCount restarts at 0.
    int _loadWavetables();
    bool _loadWavetableFromDisk(const char* path, int slot);
    bool _loadWavetableFromDisk(const char* path);  // into slot tableCount
    // count tables of 2048 floats from byteOffset. A count of 0 or less, or one whose size
    // overflows, is refused; a file that cannot be opened leaves a zeroed bank, as does the part
    // of a short file past its end. Non-finite samples read as 0.
    bool loadWavetableBankFromDisk(const char* path, int count, long byteOffset);
    // count 16-bit samples (at most 600) into the 600-entry record, then out[0 .. n-1] holds one
    // cycle read back at the frequency sampleRate / n from phase 0.
    void _resynthesizeTable(const short* samples, int count, float* out, int outLength);
    // Last path components compared case-insensitively from their ends: < 0, 0, > 0.
    static int test(const void* a, const void* b, void* context);

    // The table a block reads (slot data, or null for an empty slot), as the render thread sees
    // it after its last hand-over.
    const float* slotTable(int slot) const;
    int bankTables() const;

    QXOscillatorMode mode = 0;
    int maxFrames = 0;
    std::int32_t tableLength = kTableLength;
    std::int32_t tableCount = 0;
    std::int32_t noiseSlot = 4;
    bool tablesBuilt = false;
    float primaryPhase = 0.0f;
    float secondaryPhase = kTableLength / 2;
    float subPhase = 0.0f;
    float referenceFrequency = 0.0f;
    // Mode 0 without morph: each frame reads the subtable that suits its own frequency instead
    // of the block's referenceFrequency, so a sweep reads the same tables in calls of any length.
    bool bandPerFrame = false;
    float frequency = 1.0f;
    float modulatedFrequency = 1.0f;
    float subtableFraction = 1.0f;
    bool morphEnabled = false;
    bool noiseHold = false;
    std::int32_t morphTarget = 0;
    std::int32_t subDivider = 0;
    float subSemitones = 0.0f;
    float subLevel = 0.0f;
    std::int32_t subSquare = 0;
    float noiseAmount = 0.0f;
    // Read, not registered: the owner registers them if it wants them modulated.
    QXDSPParameter morphPosition;
    QXDSPParameter pmDepth;
    WTOscState resynthesisRecord{};  // 600 entries, 1 subtable, 1 table
    plat::CRandom random;

    // One table set: what a block reads. Slots and bank are shared, immutable data.
    struct Tables {
        std::array<std::shared_ptr<const SlotData>, kSlots> slots{};
        std::shared_ptr<const std::vector<float>> bank;
        int bankCount = 0;
        int tableCount = 0;
    };

private:
    void _init();
    void _generateWavetables(std::array<std::shared_ptr<const SlotData>, kSlots>& slots);
    std::shared_ptr<const SlotData> loadWaveFile(const char* path);
    void publish(std::unique_ptr<Tables> tables);
    void collectRetired();
    void takePendingTables();
    const float* modulation(const QXDSPParameter& parameter) const;
    int blockFrames(int frames) const;
    const float* slotOrNull(int k) const;

    float logReferenceRate_ = 0.0f;  // log10(sampleRate / tableLength) at _init
    std::array<float, kSubtables> bandFloor_{};  // lowest frequency of each subtable at _init's rate
    std::vector<float> primaryBuffer_;
    std::vector<float> secondaryBuffer_;
    std::vector<float> subBuffer_;
    std::vector<float> workBuffer_;  // frames + BL4x floats
    std::vector<float> morphBuffer_;
    std::vector<float> scratch_;
    std::vector<float> zeros_;

    Tables* active_ = nullptr;              // render thread's view
    std::atomic<Tables*> pending_{nullptr};   // published, not yet taken
    std::atomic<Tables*> retired_{nullptr};   // taken out of use, freed by the loading side
    const Tables* latest_ = nullptr;        // loading side: the newest published set (pending or active)
    std::shared_ptr<const void> generated_;  // the shared generated set this instance started from
    std::mutex loadMutex_;
};

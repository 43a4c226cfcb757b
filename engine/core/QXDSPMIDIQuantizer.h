// MIDI scale quantizer: one scale (built-in or up to eight user pitch classes) transposed to a
// root and laid out as 140 ascending note numbers; a note moves up to the nearest scale note.
// The user scale comes from another thread: it is published whole through a double buffer and
// installed into the note table by the render thread's next call, so the table has one writer.
#pragma once

#include <atomic>
#include <cstdint>

class QXDSPMIDIQuantizer {
public:
    enum QXQuantizerScale : std::int32_t {
        Chromatic = 0,  // or the user scale after setUserScale
        Ionian,
        Dorian,
        Phrygian,
        Lydian,
        Mixolydian,
        Aeolian,
        Locrian,
        HarmonicMinor,
        MelodicMinor,
        MajorBlues,
        MinorBlues,
        MajorThirds,
        MinorThirds,
        Fifths,
        WholeTone,
        Octatonic,
        MajorPentatonic,
        MinorPentatonic,
        Arabic,
        Spanish,
        Gypsy,
        Ryukyu,
    };

    static constexpr int kTableSize = 140;
    static constexpr int kUserScaleSize = 8;

    // Semitones above the scale's first note, zero-padded as stored.
    static constexpr std::int32_t refScaleMajBlues[8] = {0, 2, 3, 4, 7, 9, 0, 0};
    static constexpr std::int32_t refScaleMinBlues[8] = {0, 3, 5, 6, 7, 10, 0, 0};
    static constexpr std::int32_t refScaleWholeTone[6] = {0, 2, 4, 6, 8, 10};
    static constexpr std::int32_t refScaleMajThird[6] = {0, 4, 8, 0, 0, 0};
    static constexpr std::int32_t refScaleMinThird[4] = {0, 3, 6, 9};
    static constexpr std::int32_t refScaleFifth[4] = {0, 7, 0, 0};
    static constexpr std::int32_t refScaleOctatonic[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    static constexpr std::int32_t refScaleMajPentatonic[8] = {0, 2, 4, 7, 9, 0, 0, 0};
    static constexpr std::int32_t refScaleMinPentatonic[8] = {0, 3, 5, 7, 10, 0, 0, 0};
    static constexpr std::int32_t refScaleArabic[8] = {0, 1, 4, 5, 7, 8, 11, 0};
    static constexpr std::int32_t refScaleSpanish[8] = {0, 1, 4, 5, 7, 8, 10, 0};
    static constexpr std::int32_t refScaleGypsy[8] = {0, 2, 3, 6, 7, 8, 11, 0};
    static constexpr std::int32_t refScaleRyukyu[8] = {0, 4, 5, 7, 8, 0, 0, 0};
    static constexpr std::int32_t refScaleMelodic[8] = {0, 2, 3, 5, 7, 9, 11, 0};
    static constexpr std::int32_t refScaleHarmonic[8] = {0, 2, 3, 5, 7, 8, 11, 0};
    static constexpr std::int32_t refScaleDiatonic[8] = {0, 2, 4, 5, 7, 9, 11, 0};

    QXDSPMIDIQuantizer();

    QXDSPMIDIQuantizer(const QXDSPMIDIQuantizer&) = delete;
    QXDSPMIDIQuantizer& operator=(const QXDSPMIDIQuantizer&) = delete;

    // Render thread. Both rebuild the table only when the value changes.
    void setScale(int scaleNumber);
    void setRootNote(int note);
    // Smallest scale note in note..127, or the note itself when there is none.
    int quantize(int note);
    int quantizeByIndex(int index);
    int getIndexOfNote(int note);
    bool isNoteInScale(int note);
    const std::int32_t* getCurrentScale();

    // Writer thread (one at a time): copies the 8 entries and publishes them; the next
    // render-thread call installs them. Entries outside 0-11 are not pitch classes and are skipped.
    void setUserScale(const std::int32_t* entries);
    // The entries as last given to setUserScale (writer thread).
    const std::int32_t* getUserScale() const { return userScale; }

    std::int32_t rootNote = 0;
    std::int32_t scale = Ionian;
    std::int32_t currentScale[kTableSize] = {};
    std::int32_t baseScale[kTableSize] = {};
    std::int32_t userScale[kUserScaleSize] = {};

private:
    struct ScaleTable {
        const std::int32_t* intervals;
        int notesPerOctave;
    };
    static ScaleTable _tableForScale(int scaleNumber);
    static int _modeRotation(int scaleNumber);

    void _makeBaseScale();
    void _updateScale();
    void _makeScaleWithRootNote(int root, int scaleNumber);
    void _installPublishedUserScale();
    void _makeNearest();

    // Double buffer of published user scales: copy (generation & 1) is the published one.
    std::atomic<std::int32_t> publishedUserScales_[2][kUserScaleSize] = {};
    std::atomic<std::uint32_t> userScaleGeneration_{0};
    std::uint32_t installedGeneration_ = 0;  // render thread only

    // quantize's answer for each MIDI note, rebuilt on the first call after the table changes
    std::uint8_t nearest_[128] = {};
    bool nearestStale_ = true;
};

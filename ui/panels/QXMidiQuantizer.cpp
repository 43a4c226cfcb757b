/*
 * Expands a short interval table into 70 ascending notes and maps incoming notes onto them. Every
 * change of scale or root rebuilds the stored notes at once, so quantize only reads and does no
 * scale arithmetic. The base scale starts from note 0 of the chosen table; the current scale is
 * derived from the same table, moved to the mode's starting degree and then to the root.
 */
#include "ui/panels/QXMidiQuantizer.h"

#include <algorithm>

namespace {

// Interval tables, semitones above the scale's first note.
constexpr std::int32_t refScaleDiatonic[] = {0, 2, 4, 5, 7, 9, 11};
constexpr std::int32_t refScaleMajBlues[] = {0, 2, 3, 4, 7, 9};
constexpr std::int32_t refScaleMinBlues[] = {0, 3, 5, 6, 7, 10};
constexpr std::int32_t refScaleMajThird[] = {0, 4, 8};
constexpr std::int32_t refScaleMinThird[] = {0, 3, 6, 9};
constexpr std::int32_t refScaleFifth[] = {0, 7};
constexpr std::int32_t refScaleWholeTone[] = {0, 2, 4, 6, 8, 10};
constexpr std::int32_t refScaleOctatonic[] = {0, 1, 3, 4, 6, 7, 9, 10};
constexpr std::int32_t refScaleMajPentatonic[] = {0, 2, 4, 7, 9};
constexpr std::int32_t refScaleMinPentatonic[] = {0, 3, 5, 7, 10};
constexpr std::int32_t refScaleArabic[] = {0, 1, 4, 5, 7, 8, 11};
constexpr std::int32_t refScaleSpanish[] = {0, 1, 4, 5, 7, 8, 10};
constexpr std::int32_t refScaleGypsy[] = {0, 2, 3, 6, 7, 8, 11};
constexpr std::int32_t refScaleRyukyu[] = {0, 4, 5, 7, 8};

// Points into the constant arrays above and owns nothing. Those arrays live as long as the
// program, so the pointer kept in table_ stays valid after this struct is gone.
struct QXMidiQuantizerTable {
    const std::int32_t* intervals;
    int length;
};

// N is deduced from the array, so a table's length follows its contents when notes are added or
// removed.
template <std::size_t N>
constexpr QXMidiQuantizerTable quantizerTable(const std::int32_t (&t)[N]) {
    return {t, static_cast<int>(N)};
}

// Scale types 8 to 20 in order.
constexpr QXMidiQuantizerTable kQuantizerTables[] = {
    quantizerTable(refScaleMajBlues),      quantizerTable(refScaleMinBlues),      quantizerTable(refScaleMajThird),
    quantizerTable(refScaleMinThird),      quantizerTable(refScaleFifth),         quantizerTable(refScaleWholeTone),
    quantizerTable(refScaleOctatonic),     quantizerTable(refScaleMajPentatonic), quantizerTable(refScaleMinPentatonic),
    quantizerTable(refScaleArabic),        quantizerTable(refScaleSpanish),       quantizerTable(refScaleGypsy),
    quantizerTable(refScaleRyukyu),
};
constexpr std::int64_t kFirstTableScaleType = 8;
constexpr std::int64_t kLastTableScaleType = 20;

}  // namespace

QXMidiQuantizer::QXMidiQuantizer() {
    // Must come first: it sets table_ and tableLength_, and baseDegree divides by that length,
    // which is 0 until then.
    buildBaseScale();
    // The current scale exists from the start, so quantize has a scale to read before any setter.
    buildCurrentScale();
}

void QXMidiQuantizer::setScaleType(std::int64_t scaleType) {
    scaleType_ = scaleType;
    buildBaseScale();
    buildCurrentScale();
}

void QXMidiQuantizer::setRootNote(std::int32_t rootNote) {
    rootNote_ = rootNote;
    // The base scale does not depend on the root, so only the current scale is rebuilt.
    buildCurrentScale();
}

std::optional<std::int64_t> QXMidiQuantizer::quantize(std::int64_t note) const {
    // Tested before the law, so even an unknown law passes the note through while the scale is
    // off.
    if (scaleType_ == 0) return note;
    if (type_ == 0) {
        // The binary search needs current_ in ascending order. With the major scale on root 0,
        // note 61 gives 62 and note 60 stays 60; a note below the root gives the root.
        const auto it = std::lower_bound(current_.begin(), current_.end(), note,
                                         [](std::int32_t entry, std::int64_t n) { return entry < n; });
        // How high the scale reaches depends on the table's length: on root 0 the seven-note major
        // scale ends at 119, the eight-note octatonic one at 103.
        if (it == current_.end()) return std::nullopt;
        return *it;
    }
    if (type_ == 1) {
        if (note < 0 || note >= kScaleLength) return std::nullopt;
        return current_[static_cast<std::size_t>(note)];
    }
    return std::nullopt;
}

void QXMidiQuantizer::buildBaseScale() {
    QXMidiQuantizerTable table = quantizerTable(refScaleDiatonic);
    if (scaleType_ >= kFirstTableScaleType && scaleType_ <= kLastTableScaleType) {
        // Type 8 reads entry 0 and type 20 entry 12, so the order of kQuantizerTables and the two
        // limits must change together.
        table = kQuantizerTables[scaleType_ - kFirstTableScaleType];
    }
    table_ = table.intervals;
    tableLength_ = table.length;
    for (int i = 0; i < kScaleLength; ++i) base_[static_cast<std::size_t>(i)] = baseDegree(i);
}

std::int32_t QXMidiQuantizer::baseDegree(int i) const {
    // For the diatonic table, degree 9 is entry 2 plus one octave: 4 + 12 = 16. Tables that ascend
    // and span less than 12 keep the whole scale ascending, which quantize relies on.
    return table_[i % tableLength_] + 12 * (i / tableLength_);
}

void QXMidiQuantizer::buildCurrentScale() {
    // Degrees past the 70 stored entries follow the same octave rule, so a mode's top entries exist;
    // types outside 1-7 (off and negative included) start at the first degree.
    const int m = scaleType_ >= 1 && scaleType_ <= 7 ? static_cast<int>(scaleType_ - 1) : 0;
    // Puts the mode's first degree on the root. For type 6 on root 2, m is 5 and baseDegree(5) is
    // 9, so the shift is -7 and the scale begins 2, 4, 5.
    const std::int32_t shift = rootNote_ - baseDegree(m);
    for (int i = 0; i < kScaleLength; ++i) current_[static_cast<std::size_t>(i)] = baseDegree(i + m) + shift;
}

// Snaps MIDI note numbers to a scale built on a root note: up to the nearest scale note, or by
// using the note as an index into the scale. A library building block; nothing creates it yet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QXMidiQuantizer {
public:
    static constexpr int kScaleLength = 70;

    // Root 0, scale type 1 (major), law 0; both scales are built at once.
    QXMidiQuantizer();

    std::int64_t scaleType() const { return scaleType_; }
    std::int32_t rootNote() const { return rootNote_; }
    std::int64_t type() const { return type_; }

    // 0 = off, 1-7 the diatonic modes, 8-20 the table scales, anything else diatonic.
    void setScaleType(std::int64_t scaleType);
    void setRootNote(std::int32_t rootNote);
    // 0 = up to the nearest scale note, 1 = index into the scale, other laws give no number.
    void setType(std::int64_t type) { type_ = type; }
    // Accepted and ignored.
    void setQuantizerCustomScale(const std::vector<std::int32_t>&) {}

    // The note itself while off; no number where the law has none (above the top entry, an
    // index outside the scale, an unknown law).
    std::optional<std::int64_t> quantize(std::int64_t note) const;

    const std::array<std::int32_t, kScaleLength>& baseScale() const { return base_; }
    const std::array<std::int32_t, kScaleLength>& currentScale() const { return current_; }

private:
    void buildBaseScale();
    void buildCurrentScale();
    // Degree i of the base scale, for any i >= 0 (the table repeated upward by octaves).
    std::int32_t baseDegree(int i) const;

    std::int64_t scaleType_ = 1;
    std::int32_t rootNote_ = 0;
    std::int64_t type_ = 0;
    const std::int32_t* table_ = nullptr;
    int tableLength_ = 0;
    std::array<std::int32_t, kScaleLength> base_{};
    std::array<std::int32_t, kScaleLength> current_{};
};

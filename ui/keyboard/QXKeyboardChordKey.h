// The key of the chord layout: a touch plays a whole chord. The chord is computed once per
// setChordType from the key's note, its scale degree and its voicing; the packed chord type is
// 4 x family (triad, fifth, sixth, seventh) + quality (major, minor, diminished, augmented).
// The face shows the chord's name with its octave and the degree as a roman numeral with
// inversion figures. Main thread only.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "ui/keyboard/QXKeyboardKey.h"

#include <cstdint>
#include <optional>
#include <vector>

class QXKeyboardChordKey : public QXKeyboardKey {
public:
    explicit QXKeyboardChordKey(plat::Rect frame = {});

    // Only its remainder by 7 is used.
    std::int32_t scaleDegree = 0;

    // Stores the type, then rebuilds the chord from note, scaleDegree and chordVoicing (set
    // those first). A negative type or a voicing outside 0..2 leaves the chord as it was.
    void setChordType(std::int64_t type);

    // The chord's notes, the key's own note first; none until a chord type is first set. Numbers
    // may lie outside 0..127: the note sender drops those.
    std::vector<int> chordNotes() const override { return chordNotes_.value_or(std::vector<int>{}); }
    const std::optional<std::vector<int>>& storedChordNotes() const { return chordNotes_; }
    void setChordNotes(std::optional<std::vector<int>> notes) { chordNotes_ = std::move(notes); }

    // The two lines the face draws: "Cm" + superscript "7" + "4", and "ii" with its figures; a key
    // too narrow for them draws them in a smaller size.
    plat::AttributedString chordLabel(double fontSize = kLabelFontSize) const;
    plat::AttributedString degreeLabel(double fontSize = kLabelFontSize) const;
    // Width of the numeral alone (figures not counted), which centres the degree line.
    double degreeNumeralWidth(double fontSize = kLabelFontSize) const;

    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    static constexpr double kSuperscriptRaise = 4.0;
    static constexpr double kSubscriptDrop = -2.0;

private:
    plat::TextAttributes textAttributes(double fontSize) const;
    std::optional<std::vector<int>> chordNotes_;
};

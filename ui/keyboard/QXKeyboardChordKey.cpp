/*
 * Builds the notes of a chord key and draws its chord name and roman numeral. setChordType looks
 * up the triad by quality and voicing, adjusts it for fifths, sixths and sevenths and stores the
 * result. The labels are worked out afresh from note, chordType, scaleDegree and chordVoicing at
 * each draw, so they do not depend on the stored notes. After a change to note, degree or voicing,
 * setChordType must run again or the sounding chord lags behind the face.
 */
#include "ui/keyboard/QXKeyboardChordKey.h"

#include "platform/ui/graphics/Font.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Intervals are semitones from the key's own note, which comes first as 0. Voicing 0 stacks
// upwards; voicing 1 puts the other two tones below: for note 60, major gives 60, 55, 52.
struct ChordKeyTriad {
    int v[3][3];  // per voicing, the intervals of the triad in stored order
};

// Per quality (major, minor, diminished, augmented); the augmented triad and voicing 2 of the
// major triad are kept as the chord tables have them (+3 +8, and -8 rather than -5).
constexpr ChordKeyTriad kChordKeyTriads[4] = {
    {{{0, 4, 7}, {0, -5, -8}, {0, 4, -8}}},
    {{{0, 3, 7}, {0, -5, -9}, {0, 3, -5}}},
    {{{0, 3, 6}, {0, -6, -9}, {0, 3, -6}}},
    {{{0, 3, 8}, {0, -4, -9}, {0, 3, -4}}},
};

// Kept in lower case, the form for minor; the label code raises the case for major and augmented
// and adds the sign for diminished and augmented.
constexpr const char* kChordKeyNumerals[7] = {"i", "ii", "iii", "iv", "v", "vi", "vii"};

// toupper is undefined for negative values, so each char goes through unsigned char first.
std::string chordKeyUpper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

QXKeyboardChordKey::QXKeyboardChordKey(plat::Rect frame) : QXKeyboardKey(frame) {}

// Starts from the plain triad, then the switch adds a tone or replaces the whole list. Types
// without a case, such as 7 or 11, keep the triad of their quality.
void QXKeyboardChordKey::setChordType(std::int64_t t) {
    chordType = t;
    const std::int64_t q = t % 4;
    const std::int64_t v = chordVoicing;
    // Must come before the table lookup, which has only three voicings. chordType is already
    // stored here, so the labels follow the new type even when the notes do not.
    if (q < 0 || v < 0 || v > 2) return;  // nothing is set: the chord stays as it was
    const int n = note;
    std::vector<int> out;
    for (int i : kChordKeyTriads[q].v[v]) out.push_back(n + i);
    // For chords that are not the triad plus one tone: fifths drop the third, and some sevenths
    // need another order of tones.
    const auto replace = [&](std::initializer_list<int> intervals) {
        out.clear();
        for (int i : intervals) out.push_back(n + i);
    };
    switch (t) {
        case 4:
        case 5:
        case 6:
            if (v == 0) replace({0, 7});
            else replace({0, -5});
            break;
        case 8:
        case 9: out.push_back(n + (v == 0 ? 9 : -3)); break;
        case 10:
        case 14:
            if (v == 0) replace({0, 3, 6, 10});
            else if (v == 1) replace({0, -2, -6, -9});
            else replace({0, 3, -2, -6});
            break;
        case 12:
            // The fifth degree (index 4) takes the minor seventh, the others the major one. Note
            // 60 on degree 4 gives 60, 64, 67, 70; on degree 0 the last note is 71.
            if (v == 0) out.push_back(n + (scaleDegree % 7 == 4 ? 10 : 11));
            else out.push_back(n - 1);
            break;
        case 13:
            if (v == 0) out.push_back(n + 10);
            else if (v == 1) replace({0, -5, -9, -2});
            else replace({0, -5, -2, 3});
            break;
        default: break;
    }
    // Stored only once complete, so chordNotes gives either the old chord or the whole new one.
    chordNotes_ = std::move(out);
}

// --- Labels ----------------------------------------------------------------------------------------

plat::TextAttributes QXKeyboardChordKey::textAttributes(double fontSize) const {
    plat::TextAttributes a;
    a.font = plat::Font::systemFont(fontSize, plat::FontWeight::semibold);
    a.backgroundColor = plat::Color::white(1.0, 0.0);
    // A held key's face is dark: its lines take the light legend colour.
    a.color = (isSelected() || isHighlighted()) ? plat::Color::hex(0xC8CCD2) : titleColor;
    a.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    return a;
}

// Note 57 with type 9 on a chord key: 57 % 12 = 9 gives "A", quality 1 adds "m", the family adds a
// raised "6", and 57 / 12 - 1 = 3 ends the line.
plat::AttributedString QXKeyboardChordKey::chordLabel(double fontSize) const {
    const plat::TextAttributes a = textAttributes(fontSize);
    plat::TextAttributes sup = a;
    sup.baselineOffset = kSuperscriptRaise;
    const std::int64_t t = chordType;
    // The double remainder keeps the index in 0..3 for a negative type too.
    const std::int64_t q = ((t % 4) + 4) % 4;
    std::string name = noteNames()[static_cast<std::size_t>(((note % 12) + 12) % 12)];
    if (isChord) {
        static constexpr const char* kSuffix[4] = {"", "m", "\xC2\xB0", "+"};
        name += kSuffix[q];
    }
    plat::AttributedString s(name, a);
    const char* figure = t >= 4 && t <= 6 ? "5" : t >= 8 && t <= 10 ? "6" : t >= 12 && t <= 14 ? "7" : "";
    if (*figure) s.append(figure, sup);
    s.append(std::to_string(note / 12 - 1), a);
    return s;
}

// Builds the numeral by the same steps as degreeLabel; a change to one must be made in the other,
// or the numeral is no longer centred.
double QXKeyboardChordKey::degreeNumeralWidth(double fontSize) const {
    const std::int64_t q = ((chordType % 4) + 4) % 4;
    std::string numeral = kChordKeyNumerals[((scaleDegree % 7) + 7) % 7];
    if (q == 0) numeral = chordKeyUpper(numeral);
    else if (q == 2) numeral += "\xC2\xB0";
    else if (q == 3) numeral = chordKeyUpper(numeral + "+");
    return plat::AttributedString(numeral, textAttributes(fontSize)).size().width;
}

plat::AttributedString QXKeyboardChordKey::degreeLabel(double fontSize) const {
    const plat::TextAttributes a = textAttributes(fontSize);
    const std::int64_t q = ((chordType % 4) + 4) % 4;
    std::string numeral = kChordKeyNumerals[((scaleDegree % 7) + 7) % 7];
    if (q == 0) numeral = chordKeyUpper(numeral);
    else if (q == 2) numeral += "\xC2\xB0";
    else if (q == 3) numeral = chordKeyUpper(numeral + "+");
    plat::AttributedString s(numeral, a);
    plat::TextAttributes sup = a, sub = a;
    sup.baselineOffset = kSuperscriptRaise;
    sub.baselineOffset = kSubscriptDrop;
    // Voicing 1 reads as a raised 6, voicing 2 as a raised 6 followed by a lowered 4.
    if (chordVoicing == 1 || chordVoicing == 2) s.append("6", sup);
    if (chordVoicing == 2) s.append("4", sub);
    return s;
}

// --- Drawing -----------------------------------------------------------------------------------------

void QXKeyboardChordKey::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    drawFace(ctx, r, kCornerRadius);
    drawSharedTexture(ctx, r);
    if (!displayNoteName) return;
    // A narrow key shrinks both lines to its width (not under the smallest label size); a key too
    // short for the degree line above the name shows the name alone, inside the key.
    double size = kLabelFontSize;
    const double room = r.size.width - 2.0 * kLabelInset;
    const double widest = std::max(chordLabel().size().width, degreeLabel().size().width);
    if (widest > room && room > 0.0) size = std::max(kMinLabelFontSize, kLabelFontSize * room / widest);
    const plat::AttributedString name = chordLabel(size);
    const plat::Size nameSize = name.size();
    const double nameY = r.size.height - 30.0;
    name.drawAtPoint(ctx, {r.size.width / 2.0 - nameSize.width / 2.0,
                           nameY >= 0.0 ? nameY : std::max(0.0, (r.size.height - nameSize.height) / 2.0)});
    if (r.size.height - 50.0 < 0.0) return;
    // The numeral centred, unless its figures would then pass the key's right edge.
    const plat::AttributedString degree = degreeLabel(size);
    const double degreeX = std::min(r.size.width / 2.0 - degreeNumeralWidth(size) / 2.0,
                                    r.size.width - kLabelInset - degree.size().width);
    // If the line is wider than the key even so, the left inset wins and the overflow goes to the
    // right.
    degree.drawAtPoint(ctx, {std::max(kLabelInset, degreeX), r.size.height - 50.0});
}

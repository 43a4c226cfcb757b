/*
 * Builds a keybed of piano keys or pads and answers questions about it from the key views
 * themselves. Selection lives in those views, so a rebuild first collects the selected notes,
 * removes the old keys, and selects the same notes again on the new ones. Highlights and lit
 * indicators are not carried over, and changing either colour rebuilds, so set the colours before
 * marking notes. The operations by pitch class act on the matching keys in every octave.
 */
#include "ui/keyboard/QXSimpleKeyboardView.h"

#include "ui/keyboard/QXSimpleKeyboardKey.h"
#include "ui/keyboard/QXSimpleKeyboardPadKey.h"

#include <algorithm>

namespace {

// Note names in a mid grey: legible on the dark, accent and light fills of a piano key.
const plat::Color kSimpleKeyboardNameColor = plat::Color::hex(0x7C828C);

// The index counts semitones up from C and must not be negative, since % would then give a
// negative remainder. 13 gives 1, a sharp; 16 gives 4, a natural.
bool simpleKeyboardIsSharp(int index) {
    const int r = index % 12;
    return r == 1 || r == 3 || r == 6 || r == 8 || r == 10;
}

bool simpleKeyboardHolds(const std::vector<int>& notes, int note) {
    return std::find(notes.begin(), notes.end(), note) != notes.end();
}

}  // namespace

QXSimpleKeyboardView::QXSimpleKeyboardView(plat::Rect frame) : QXKeyboardView(frame) {}

void QXSimpleKeyboardView::awakeFromNib() {
    QXKeyboardView::awakeFromNib();
    setMultipleTouchEnabled(true);
    setClipsToBounds(true);
    // Zero counts as unset here: the builders return without making a key when the row count is 0,
    // and the piano also when the octave range is 0.
    if (octaveRange() == 0) setOctaveRange(1);
    if (numRows() == 0) setNumRows(1);
    if (scale() == 0) setScale(1);
    setLatchEnabled(true);
}

void QXSimpleKeyboardView::setHighlightColor(std::optional<plat::Color> color) {
    // With no colour set, piano keys keep the highlight colour they were constructed with, while
    // pads take the tint.
    highlightColor_ = std::move(color);
    _reload();
}

void QXSimpleKeyboardView::setIndicatorColor(std::optional<plat::Color> color) {
    indicatorColor_ = std::move(color);
    _reload();
}

std::vector<std::shared_ptr<QXSimpleKeyboardKey>> QXSimpleKeyboardView::simpleKeys() const {
    return _subviewsOfType<QXSimpleKeyboardKey>();
}

// --- Rebuild ---------------------------------------------------------------------------------------

void QXSimpleKeyboardView::_reload() {
    // Must come before the removal, because the selection is read from the keys about to go. A
    // picked note outside the newly built range has no key to return to and is forgotten.
    const std::vector<int> latched = getLatchedKeys();
    for (const auto& key : keys()) key->removeFromSuperview();
    if (style == 1) {
        _buildPads(latched);
    } else {
        _buildPiano(latched);
    }
}

void QXSimpleKeyboardView::_loadPadLayout() { _buildPads(getLatchedKeys()); }

void QXSimpleKeyboardView::tintColorDidChange() {
    QXKeyboardView::tintColorDidChange();
    if (style == 1) return;  // pads keep colours of their own
    const plat::Color tint = tintColor();
    for (const auto& key : simpleKeys()) {
        // Black keys take the tint at full alpha, so the naturals they overlap do not show through
        // when the tint is translucent. _buildPiano applies the same rule.
        key->setKeyColor(key->isBlackKey ? plat::Color::rgb(tint.red, tint.green, tint.blue, 1.0) : tint);
        key->setNeedsDisplay();
    }
}

void QXSimpleKeyboardView::_buildPiano(const std::vector<int>& latched) {
    const plat::Size b = bounds().size;
    const float w = static_cast<float>(b.width);
    const float h = static_cast<float>(b.height);
    const int range = octaveRange();
    const int s0 = 12 * octave;
    const int N = 12 * range;
    // Seven of the twelve notes in an octave are naturals, and in the piano layout only they take
    // up width. At 700 points and one octave a natural is 100 wide and a sharp 50.
    const int W = 7 * range;
    const int R = numRows();
    if (N <= 0 || R <= 0) return;
    const bool piano = layout() == 0;
    const bool allNaturals = layout() == 2 || layout() == 4;
    const float spacing = static_cast<float>(rowSpacing());
    float kw = piano ? w / static_cast<float>(W) : w / static_cast<float>(N);
    // The gaps between rows come off the height first. With 210 points, 2 rows and a spacing of
    // 10, each row is 100 high; the first sits at y = 110 and the next at 0.
    float kh = (h - spacing * static_cast<float>(R - 1)) / static_cast<float>(R);
    float bw = piano ? kw * 0.5f : kw;
    float bh = piano ? kh * 0.65f : kh;
    double x = 0.0;
    double y = h - kh;
    if (orientation == 1) {
        kw = w;
        kh = h / static_cast<float>(W);
        bw = kw * 0.5f;
        bh = kh * 0.65f;
        y = 0.0;
    }
    const plat::Color tint = tintColor();
    int s = s0;
    for (int r = 0; r < R; ++r) {
        for (int i = 0; i < N; ++i) {
            // Testing the index instead of the note works because each row starts on a multiple of
            // 12. Layout 2 breaks that with its shift, but it has no sharps.
            const bool sharp = !allNaturals && simpleKeyboardIsSharp(i);
            const int note = s + 12 * r * range + i;
            std::shared_ptr<QXSimpleKeyboardKey> key;
            if (sharp) {
                // In the piano layout x already stands at the right edge of the preceding natural,
                // so the sharp is centred on that boundary. With naturals 100 wide, the first
                // sharp starts at 100 - 25 = 75 and the next natural still starts at 100.
                plat::Rect f{piano ? x - bw * 0.5 : x, y, bw, bh};
                if (orientation == 1) f = {kw - bw, y - bh * 0.5, bw, bh};
                key = std::make_shared<QXSimpleKeyboardKey>(f);
                key->isBlackKey = true;
                key->setKeyColor(plat::Color::rgb(tint.red, tint.green, tint.blue, 1.0));
            } else {
                key = std::make_shared<QXSimpleKeyboardKey>(plat::Rect{x, y, kw, kh});
                key->isBlackKey = false;
                key->setKeyColor(tint);
            }
            key->setOrientation(orientation);
            key->note = note;
            key->mpeEnabled = layout() != 0;
            key->glideSensitivity = key->slideSensitivity = key->pressureSensitivity = key->velocitySensitivity = 0.0f;
            if (highlightColor_) key->setHighlightColor(*highlightColor_);
            key->displayNoteName = true;
            key->titleColor = kSimpleKeyboardNameColor;
            key->setLineWidth(lineWidth);
            key->setAlpha(1.0);
            key->delegate = keyDelegate();
            key->setSelected(simpleKeyboardHolds(latched, note));
            // Only the shadow's colour changes; its other settings are read back from the key's
            // layer.
            key->setShadow(plat::Color::black(), key->layer().shadowOpacity, key->layer().shadowOffset,
                           key->layer().shadowRadius);
            key->setClipsToBounds(false);
            if (sharp) {
                addSubview(key);
                if (!piano) x += kw;
            } else {
                // Naturals go in at the back, so the sharps that overlap them stay on top.
                insertSubview(key, 0);
                if (orientation == 1) {
                    y += kh;
                } else {
                    x += kw;
                }
            }
        }
        x = 0.0;
        y -= kh + spacing;
        // Makes each row start 7 semitones lower than a plain continuation would. With one octave
        // from note 36, the second row starts at 36 - 7 + 12 = 41, five semitones above the first.
        if (layout() == 2) s -= 7;
    }
    for (const auto& key : keys())
        if (!key->isBlackKey) sendSubviewToBack(key.get());
}

void QXSimpleKeyboardView::_buildPads(const std::vector<int>& latched) {
    const plat::Size b = bounds().size;
    const int s = 12 * octave;
    const int R = numRows();
    const int range = octaveRange();
    if (R <= 0) return;
    double pw = b.width / 12.0;
    // Sharps and naturals have a band each, hence the 2. Every semitone takes a column: in one row
    // over 600 by 200 points a pad is 50 by 100, the first sharp is at (50, 0) and the natural
    // after it at (100, 100).
    double ph = b.height / 2.0 / R;
    if (orientation == 1) {
        pw = b.width / 2.0;
        ph = b.height / 12.0;
    }
    // Rows share their bands (the pad height already divides the lower half among them).
    double x = 0.0;
    double y = orientation == 1 ? 0.0 : b.height - ph;
    const plat::Color tint = tintColor();
    for (int r = 0; r < R; ++r) {
        for (int i = 0; i < 12; ++i) {
            const bool sharp = simpleKeyboardIsSharp(i);
            if (orientation == 1) {
                // Stacked pads use two columns instead, naturals at the left and sharps at the
                // right, while y moves down one step per semitone.
                x = sharp ? pw : 0.0;
            } else {
                y = sharp ? 0.0 : ph;
            }
            auto pad = std::make_shared<QXSimpleKeyboardPadKey>(plat::Rect{x, y, pw, ph});
            // False for sharps as well: pads share one look, and only their position tells the two
            // kinds apart.
            pad->isBlackKey = false;
            // A row holds twelve pads whatever the octave range; the range only sets how far apart
            // the rows start.
            pad->note = s + 12 * r * range + i;
            pad->mpeEnabled = false;
            pad->glideSensitivity = pad->slideSensitivity = pad->pressureSensitivity = pad->velocitySensitivity = 0.0f;
            pad->displayNoteName = true;
            pad->setOrientation(orientation);
            pad->delegate = keyDelegate();
            pad->setKeyColor(plat::Color::white(0.125));
            pad->setHighlightColor(tint);
            pad->titleColor = plat::Color::white(1.0, 0.6);  // light text
            // The shadow falls outside the pad's bounds, so the pad must not clip.
            pad->setShadow(plat::Color::black(), QXSimpleKeyboardPadKey::kShadowOpacity, {0.0, 8.0}, 10.0);
            pad->setClipsToBounds(false);
            pad->setSelected(simpleKeyboardHolds(latched, pad->note));
            insertSubview(pad, 0);
            if (orientation == 1) {
                y += ph;
            } else {
                x += pw;
            }
        }
        x = 0.0;
        if (orientation != 1) y -= ph;
    }
}

// --- Read-back and per-pitch-class operations -------------------------------------------------------

std::vector<int> QXSimpleKeyboardView::getLatchedKeys() const {
    // The order is that of the subviews, not of pitch: as built, a piano gives its naturals before
    // its sharps, so sort the result if pitch order matters.
    std::vector<int> out;
    for (const auto& key : keys())
        if (key->isSelected()) out.push_back(key->note);
    return out;
}

std::vector<int> QXSimpleKeyboardView::getHighlightedKeys() const {
    std::vector<int> out;
    for (const auto& key : keys())
        if (key->isHighlighted()) out.push_back(key->note);
    return out;
}

void QXSimpleKeyboardView::latchKeyWithNote(int pitchClass, bool latched) {
    for (const auto& key : keys())
        if (key->note % 12 == pitchClass) key->setSelected(latched);
}

void QXSimpleKeyboardView::highlightKeyWithNote(int pitchClass, bool highlight) {
    for (const auto& key : keys()) {
        if (key->note % 12 != pitchClass) continue;
        if (highlightColor_) key->setHighlightColor(*highlightColor_);
        key->setHighlighted(highlight);
    }
}

void QXSimpleKeyboardView::setIndicatorForNote(int pitchClass, bool highlight) {
    for (const auto& key : simpleKeys()) {
        if (key->note % 12 != pitchClass) continue;
        // The colour goes in first because the fade uses the key's current indicatorColor. Pads
        // are simple keys too, so they are marked the same way.
        key->indicatorColor = indicatorColor_;
        key->setIndicatorActive(highlight ? 1 : 0);
    }
}

void QXSimpleKeyboardView::clearIndicators() {
    for (const auto& key : simpleKeys()) key->setIndicatorActive(0);
}

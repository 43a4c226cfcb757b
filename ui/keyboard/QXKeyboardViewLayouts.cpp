// The builders of layouts 3 to 7 of the keyboard view: scale keys, chord keys, drum pads, XY pads,
// and pages of controller knobs and buttons. Each runs after the rebuild cleared the previous
// controls and reads the view's settings, current scale and keybed geometry. Mapping entries are
// read only where they exist: pads stop at the drum mapping's last entry, a missing knob or XY
// entry gives no label and no controller.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/keyboard/QXKeyboardChordKey.h"
#include "ui/keyboard/QXKeyboardPadKey.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include <algorithm>
#include <cmath>

namespace {

// Triad qualities per degree (1 major, 0 minor, 2 diminished, 3 augmented).
constexpr int kLayoutDiatonicTriads[7] = {1, 0, 0, 1, 1, 0, 0};
constexpr int kLayoutHarmonicMinorTriads[7] = {0, 2, 3, 0, 1, 1, 2};
constexpr int kLayoutMelodicMinorTriads[7] = {0, 0, 3, 1, 1, 2, 2};

// The quality code of a table value: major 0, minor 1, diminished 2, augmented 3.
int layoutQualityCode(int value) {
    switch (value) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 3;
        default: return 1;
    }
}

int layoutMod(int a, int m) { return ((a % m) + m) % m; }

// Room above a CC knob's drawing for its title (and as much below).
constexpr double kCCKnobTitleRoom = 16.0;
constexpr double kCCButtonHeight = 40.0;
constexpr double kCCButtonPadding = 12.0;
constexpr double kCCButtonSideShare = 0.08;
constexpr double kCCButtonMinTitleScale = 0.6;
// A drum mapping this short repeats along each row of pads.
constexpr int kPadShortMapping = 8;
// The controls of a CC mapping's page.
constexpr int kCCPageControls = 16;

// The platform's light text colour.
plat::Color layoutLightText() { return plat::Color::white(1.0, 0.6); }

}  // namespace

void QXKeyboardView::_prepareLayoutKey(QXKeyboardKey& key) const {
    key.isBlackKey = false;
    key.mpeEnabled = true;
    key.glideSensitivity = glideSensitivity_;
    key.slideSensitivity = slideSensitivity_;
    key.pressureSensitivity = pressureSensitivity_;
    key.velocitySensitivity = velocitySensitivity_;
    key.displayNoteName = true;
    key.delegate = const_cast<QXKeyboardView*>(this);
}

void QXKeyboardView::_placeKeyBehind(const std::shared_ptr<QXKeyboardKey>& key, bool intoScrollView) {
    key->setSelected(channelMap.count(key->note) != 0);
    key->setShadow(plat::Color::black(), 0.75, {0.0, 8.0}, 1.0);
    key->setClipsToBounds(false);
    if (intoScrollView && scrollView) {
        scrollView->addSubview(key);
    } else {
        insertSubview(key, 0);
    }
}

// --- Scale keys -----------------------------------------------------------------------------------

void QXKeyboardView::_loadScaleLayout() {
    const double offset = keybedOffsetForCurrentLayout();
    const plat::Size bed = keybedSizeForCurrentLayout();
    const int N = customNumberOfKeys >= 1 ? customNumberOfKeys : static_cast<int>(7.0f * octaveRange_ + 1.0f);
    const int R = numRows_;
    const double kw = N > 0 ? bed.width / N : 0.0;
    const double kh = R > 0 ? (bed.height - rowSpacing_ * (R - 1)) / R : 0.0;
    double x = offset;
    double y = bed.height - kh;
    for (int r = 0; r < R; ++r) {
        for (int i = 0; i < N; ++i, x += kw) {
            // A degree outside the 70 stored ones has no note: no key there.
            const int k = i + noteOffset_;
            if (k < 0 || k >= kScaleLength) continue;
            auto key = std::make_shared<QXKeyboardKey>(plat::Rect{x, y, kw, kh});
            _prepareLayoutKey(*key);
            key->note = 12 * r + 12 * octave + currentScale_[static_cast<std::size_t>(k)];
            key->slideMode = slideMode_;
            key->bendRange = mpeBendRange_;
            key->setKeyColor(plat::Color::white(0.2));
            key->titleColor = layoutLightText();
            // Lit in the accent when held or latched; a root key, gold already, in the lighter one.
            const bool root = layoutMod(key->note, 12) == rootNote_;
            if (root) {
                key->setKeyColor(tintColor());
                key->titleColor = plat::Color::hex(0x16181C);
            }
            key->setHighlightColor(root ? plat::Color::named("accentColor").value_or(tintColor()) : tintColor().withAlpha(0.6));
            _placeKeyBehind(key, true);
        }
        x = offset;
        y -= kh + rowSpacing_;
    }
    _insertControllerView();
    if (!latchEnabled_) _sendAllNotesOff();
}

// --- Chord keys -----------------------------------------------------------------------------------

void QXKeyboardView::_loadChordLayout() {
    const double offset = keybedOffsetForCurrentLayout();
    const plat::Size bed = keybedSizeForCurrentLayout();
    const int s = 12 * octave + rootNote_;
    const int candidates = static_cast<int>(12.0f * octaveRange_);
    const int slots = static_cast<int>(7.0f * octaveRange_ + 1.0f);
    const int R = numRows_;
    const double kw = slots > 0 ? bed.width / slots : 0.0;
    const double kh = R > 0 ? (bed.height - rowSpacing_ * (R - 1)) / R : 0.0;
    // Chords are built on a scale the quality tables know: Chromatic, every semitone, shows the
    // major scale's chords on its root, and any other scale (a pentatonic, say) leaves the
    // chords on the last scale they knew.
    const std::int64_t type = chordScale_ == 0 ? 1 : chordScale_;
    const Scale own = scaleOnRoot(rootNote_, type);
    const Scale* scale = &own;
    const int* table = kLayoutDiatonicTriads;
    int o = 0;
    int e = -1;  // no degree forced to diminished
    if (type == 8) {
        table = kLayoutHarmonicMinorTriads;
    } else if (type == 9) {
        table = kLayoutMelodicMinorTriads;
    } else {
        o = static_cast<int>(type - 1);
        e = static_cast<int>(7 - type);
    }
    double x = offset;
    double y = bed.height - kh;
    for (int r = 0; r < R; ++r) {
        int d = 0;
        for (int i = 0; i <= candidates; ++i) {
            const int candidate = chordMode_ == 2 ? s + 7 * r + i : s + i;
            if (std::find(scale->begin(), scale->end(), candidate) == scale->end()) continue;
            auto key = std::make_shared<QXKeyboardChordKey>(plat::Rect{x, y, kw, kh});
            _prepareLayoutKey(*key);
            key->note = s + i + (r > 2 ? 12 * (r - 2) : 0);
            key->isChord = true;
            key->setKeyColor(plat::Color::white(0.8));
            key->titleColor = plat::Color::black();
            key->scaleDegree = d;
            if (chordMode_ == 0) {
                key->chordVoicing = 0;
                key->note = s + i + 12 * r;
            } else if (chordMode_ == 1) {
                // Rows above the third repeat the voicings an octave higher: a chord key has three.
                key->chordVoicing = r % 3;
            } else if (chordMode_ == 2) {
                key->chordVoicing = 0;
                key->note = s + 9 * r + i;
                o = layoutMod(static_cast<int>(type) - 1 + 2 * r, 6);
            } else {
                key->chordVoicing = 0;
            }
            const int q = layoutMod(d, 7) == e ? 2 : layoutQualityCode(table[layoutMod(o + d, 7)]);
            key->setChordType(4 * chordType_ + q);
            _placeKeyBehind(key, true);
            ++d;
            x += kw;
        }
        x = offset;
        y -= kh + rowSpacing_;
    }
    _insertControllerView();
    if (!latchEnabled_) _sendAllNotesOff();
}

// --- Drum pads --------------------------------------------------------------------------------------

void QXKeyboardView::_loadPadLayout() {
    const double offset = keybedOffsetForCurrentLayout();
    const plat::Size bed = keybedSizeForCurrentLayout();
    const int R = numRows_;
    const int entries = drumMapping ? static_cast<int>(drumMapping->notes.size()) : 0;
    const bool shortMapping = entries <= kPadShortMapping;
    // No pad without a note: a short mapping repeats along every row, a long one narrows the rows
    // to the columns its entries fill (48 entries over 4 rows: 12 pads a row at any range).
    int N = customNumberOfKeys >= 1 ? customNumberOfKeys : static_cast<int>(4.0f * octaveRange_);
    if (entries == 0) N = 0;
    else if (!shortMapping && R > 0) N = std::min(N, entries / R);
    const double kw = N > 0 ? bed.width / N : 0.0;
    const double kh = R > 0 ? bed.height / R : 0.0;
    double x = offset;
    double y = bed.height - kh;
    for (int r = 0; r < R && N > 0; ++r) {
        for (int i = 0; i < N; ++i) {
            const std::size_t k = static_cast<std::size_t>(shortMapping ? i % entries : i + r * N);
            auto pad = std::make_shared<QXKeyboardPadKey>(plat::Rect{x, y, kw, kh});
            _prepareLayoutKey(*pad);
            pad->note = drumMapping->noteAt(k).value_or(0);
            pad->label = drumMapping->labelAt(k);
            pad->setKeyColor(plat::Color::white(0.125));
            pad->setHighlightColor(tintColor());
            pad->titleColor = layoutLightText();
            _placeKeyBehind(pad, false);
            x += kw;
        }
        x = offset;
        y -= kh;
    }
    _insertControllerView();
    if (!latchEnabled_) _sendAllNotesOff();
}

// --- XY pads -------------------------------------------------------------------------------------------

void QXKeyboardView::_loadXYPad() {
    const plat::Rect b = bounds();
    auto stack = std::make_shared<plat::StackView>(b);
    stack->setDistribution(plat::StackDistribution::fillEqually);
    stack->setAlignment(plat::StackAlignment::fill);
    stack->setSpacing(2.0);
    // Pads A and B (one at a single octave), side by side over the whole width.
    const int c = std::clamp(static_cast<int>(octaveRange_), 0, 2);
    const double pw = c > 0 ? std::trunc(b.size.width / c) : 0.0;
    for (int i = 0; i < c; ++i) {
        auto pad = std::make_shared<QXKeyboardXYPadKey>(plat::Rect{i * pw, 0.0, pw, b.size.height});
        pad->note = 12 * octave + currentScale_[static_cast<std::size_t>(i)];
        pad->setKeyColor(plat::Color::white(0.1));
        pad->setHighlightColor(tintColor());
        pad->titleColor = layoutLightText();
        pad->mpeEnabled = true;
        pad->slideSensitivity = 1.0f;
        pad->glideSensitivity = 1.0f;
        pad->delegate = this;
        pad->type = i == 0 ? xyTypeA : xyTypeB;
        pad->isLatched = i == 0 ? xyLatchA_ : xyLatchB_;
        const std::size_t ex = static_cast<std::size_t>(2 * i), ey = ex + 1;
        if (pad->type == 0) {
            if (xyMapping) {
                pad->xLabel = xyMapping->labelAt(ex);
                pad->yLabel = xyMapping->labelAt(ey);
            }
        } else if (pad->type == 1) {
            pad->xLabel = "NOTE";
            pad->yLabel = "SLIDE";
        } else if (pad->type == 2) {
            pad->xLabel = "MOD WHEEL";
            pad->yLabel = "PITCH WHEEL";
        }
        // A missing controller stays out of range, so nothing is sent for it.
        pad->xCC = xyMapping ? xyMapping->noteAt(ex).value_or(-1) : -1;
        pad->yCC = xyMapping ? xyMapping->noteAt(ey).value_or(-1) : -1;
        pad->setTag(i);
        if (i == 0) xyPadA = pad;
        else xyPadB = pad;
        stack->addSubview(pad);
    }
    addSubview(stack);
    if (!latchEnabled_) _sendAllNotesOff();
}

// --- CC knobs and buttons -------------------------------------------------------------------------------

void QXKeyboardView::_loadKnobLayout() {
    const double offset = keybedOffsetForCurrentLayout();
    const plat::Size bed = keybedSizeForCurrentLayout();
    const double w = bed.width, h = bed.height;
    knobStackView = std::make_shared<plat::StackView>(plat::Rect{offset, 0.0, w, h});
    knobStackView->setDistribution(plat::StackDistribution::fillEqually);
    knobStackView->setAlignment(plat::StackAlignment::fill);
    knobStackView->setAxis(plat::LayoutAxis::vertical);
    addSubview(knobStackView);
    knobStackBuilt_ = true;
    const int R = std::min(numRows_, 2);
    // Four controls an octave, but no more than the mapping's sixteen on the page: past them the
    // row would begin the mapping again and show its controllers twice.
    const int P = std::min(static_cast<int>(4.0f * octaveRange_), R > 0 ? (kCCPageControls + R - 1) / R : 0);
    const double kw = P > 0 ? w / P : 0.0;
    const bool spaced = octaveRange_ == 1.0f && R == 2;
    std::vector<std::shared_ptr<plat::StackView>> rows;
    for (int r = 0; r < R; ++r) {
        auto row = std::make_shared<plat::StackView>();
        row->setAxis(plat::LayoutAxis::horizontal);
        row->setDistribution(spaced ? plat::StackDistribution::equalSpacing : plat::StackDistribution::fillEqually);
        row->setAlignment(plat::StackAlignment::center);
        knobStackView->addArrangedSubview(row);
        rows.push_back(row);
        for (int i = 0; i < P; ++i) {
            const int n = r * P + i;
            if (n >= kCCPageControls) break;
            const std::size_t entry = static_cast<std::size_t>(n);
            const std::optional<std::string> label = ccMapping ? ccMapping->labelAt(entry) : std::nullopt;
            const int kind = ccMapping ? ccMapping->typeAt(entry).value_or(0) : 0;
            // Replaced by the stack layout: fill-equally rows give every control its share.
            const plat::Rect initial{offset, h - kw / R, kw, h / R};
            std::shared_ptr<plat::View> control;
            if (kind == 0) {
                auto knob = std::make_shared<QXModernKnob>(initial, 1);
                knob->setTopStyle(0);
                knob->setBaseColor(plat::Color::white(0.1));
                knob->setShadowType(1);
                knob->setShadowOpacity(1.0f);
                knob->setTickMarksColor(plat::Color::lightGray());
                knob->setTickMarkLineWidth(2.0);
                knob->setLabel(label.value_or(""));
                knob->setTitleColor(plat::Color::lightGray());
                knob->setValueSuffix("");
                knob->setLabelFormat("%0.f");
                knob->setMinValue(0.0);
                knob->setMaxValue(127.0);
                knob->setValue(1.0);
                knob->setIncrement(6.0f);
                knob->setType(0);
                knob->setDelegate(this);
                // The knob is its title's room, the drawing's square and as much below, centred
                // in its row: a tall row (performance mode) leaves the title on its dial.
                const double side = std::max(8.0, std::min(kw, h / R - 2.0 * kCCKnobTitleRoom));
                knob->setFrame({initial.origin.x, initial.origin.y, kw, side + 2.0 * kCCKnobTitleRoom});
                knob->setInsets({(kw - side) / 2.0, kCCKnobTitleRoom});
                control = knob;
            } else {
                // Buttons keep a finger's height in the row and the look of the column's buttons.
                auto button = std::make_shared<QXButton>(
                    plat::Rect{initial.origin.x, initial.origin.y, kw, std::min(h / R, kCCButtonHeight)});
                _styleColumnButton(*button);
                // The row sizes a button to its content: room around the title for a finger,
                // less at the sides of a narrow button, whose title shrinks to fit rather than
                // losing its end.
                const double side = std::min(kCCButtonPadding, kw * kCCButtonSideShare);
                button->setContentEdgeInsets({kCCButtonPadding, side, kCCButtonPadding, side});
                if (plat::Label* title = button->titleLabel()) {
                    title->setAdjustsFontSizeToFitWidth(true);
                    title->setMinimumScaleFactor(kCCButtonMinTitleScale);
                }
                button->setTitle(label);
                button->setStyle(1);
                button->setType(kind == 1 ? QXButton::kToggle : QXButton::kMomentary);
                button->setSelected(false);
                _addAction(*button, plat::ControlEvent::touchDown, &QXKeyboardView::ccButtonDown);
                _addAction(*button, plat::ControlEvent::touchUpInside, &QXKeyboardView::ccButtonUp);
                control = button;
            }
            control->setTag(n);
            row->addArrangedSubview(control);
        }
    }
    _insertControllerView();
    if (!latchEnabled_) _sendAllNotesOff();
    if (horizontalSizeClass == plat::SizeClass::compact) {
        knobStackView->setAxis(plat::LayoutAxis::horizontal);
        for (const auto& row : rows) row->setAxis(plat::LayoutAxis::vertical);
    }
}

/*
 * Builds a playable surface of keys, pads, XY pads or knobs and turns touches on it into MIDI
 * bytes. A layout setting changes a field and then rebuilds the subviews through _reload and
 * _loadLayout. The view takes most touches itself, finds the key under each, and hands the touch
 * on; the key reports back as its delegate's keyboardKeyDown, keyboardKeyUp and
 * keyboardKeyDidRegisterMovement, which choose notes and channels and send through _sendEncoded.
 * channelMap, from sounding or latched note to channel, ties these together: releases, chords,
 * latching and rebuilt keys read it.
 */
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/keyboard/QXKeyboardMIDIEncoder.h"
#include "ui/keyboard/QXKeyboardOverlayView.h"
#include "ui/keyboard/QXKeyboardPreferences.h"
#include "ui/keyboard/QXMappingManager.h"
#include "ui/keyboard/QXKeyboardWheel.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// Interval tables of the scale types, semitones from the first degree.
struct KeyboardScaleTable {
    // Points at one of the constexpr arrays below and owns nothing.
    const int* degrees;
    // Degrees in one octave, which is also the step after which keyboardBaseDegree adds 12
    // semitones.
    int count;
};
// Types 1 to 7 share this table; they differ in the degree they start from, which
// keyboardModeOffset gives.
constexpr int kKbDiatonic[] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kKbHarmonic[] = {0, 2, 3, 5, 7, 8, 11};
constexpr int kKbMelodic[] = {0, 2, 3, 5, 7, 9, 11};
constexpr int kKbMajBlues[] = {0, 2, 3, 4, 7, 9};
constexpr int kKbMinBlues[] = {0, 3, 5, 6, 7, 10};
constexpr int kKbMajThird[] = {0, 4, 8};
constexpr int kKbMinThird[] = {0, 3, 6, 9};
constexpr int kKbFifth[] = {0, 7};
constexpr int kKbWholeTone[] = {0, 2, 4, 6, 8, 10};
constexpr int kKbOctatonic[] = {0, 1, 3, 4, 6, 7, 9, 10};
constexpr int kKbMajPentatonic[] = {0, 2, 4, 7, 9};
constexpr int kKbMinPentatonic[] = {0, 3, 5, 7, 10};
constexpr int kKbArabic[] = {0, 1, 4, 5, 7, 8, 11};
constexpr int kKbSpanish[] = {0, 1, 4, 5, 7, 8, 10};
constexpr int kKbGypsy[] = {0, 2, 3, 6, 7, 8, 11};
constexpr int kKbRyukyu[] = {0, 4, 5, 7, 8};

// Takes the array by reference so that its length comes from its type; passed as a plain pointer
// it would lose the count. The returned pointer stays valid because the tables have static
// storage.
template <std::size_t N>
constexpr KeyboardScaleTable kbTable(const int (&t)[N]) {
    return {t, static_cast<int>(N)};
}

// Type 0 must be dealt with before this call, as keyboardBaseDegree does, or it would get the
// major table.
KeyboardScaleTable keyboardScaleTable(std::int64_t type) {
    switch (type) {
        case 8: return kbTable(kKbHarmonic);
        case 9: return kbTable(kKbMelodic);
        case 10: return kbTable(kKbMajBlues);
        case 11: return kbTable(kKbMinBlues);
        case 12: return kbTable(kKbMajThird);
        case 13: return kbTable(kKbMinThird);
        case 14: return kbTable(kKbFifth);
        case 15: return kbTable(kKbWholeTone);
        case 16: return kbTable(kKbOctatonic);
        case 17: return kbTable(kKbMajPentatonic);
        case 18: return kbTable(kKbMinPentatonic);
        case 19: return kbTable(kKbArabic);
        case 20: return kbTable(kKbSpanish);
        case 21: return kbTable(kKbGypsy);
        case 22: return kbTable(kKbRyukyu);
        default: return kbTable(kKbDiatonic);  // 1 to 7 and any other type
    }
}

// Degree k of the scale type counted from 0, past the 70 stored degrees as well.
int keyboardBaseDegree(std::int64_t type, int k) {
    // Chromatic has no table: each semitone is a degree, so degree k is k itself.
    if (type == 0) return k;
    const KeyboardScaleTable t = keyboardScaleTable(type);
    // The remainder picks the degree and the quotient the octave. For type 17 (0, 2, 4, 7, 9) and
    // k = 7 that is entry 2, which is 4, plus 12 for one full octave: 16. k must not be negative,
    // as the remainder would then index before the table.
    return t.degrees[k % t.count] + 12 * (k / t.count);
}

// A mode is the major table begun at a later degree: type 2 starts at index 1, type 6 at index 5.
// Other types start at their own first degree.
int keyboardModeOffset(std::int64_t type) { return type >= 1 && type <= 7 ? static_cast<int>(type - 1) : 0; }

// A pressed or latched key of the grid, note and scale layouts lights in the accent; a root key,
// gold already, in the lighter accent, so it keeps its gold and still shows the press.
plat::Color keyboardLitColor(const plat::Color& tint, bool root) {
    // A platform without the named colour falls back to the plain tint.
    return root ? plat::Color::named("accentColor").value_or(tint) : tint.withAlpha(0.6);
}

// A root key's name on its gold face.
const plat::Color kKeyboardTextOnAccent = plat::Color::hex(0x16181C);

// A normalised value as it may enter a message: NaN as 0, limited to 0..1.
float keyboardUnit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Linear search of a touch list by address. The template serves the key, control and overlay lists
// alike, whose second members differ. It gives end() when the touch is not listed, and the
// iterator is good only until that list changes.
template <class Map, class Key>
auto keyboardFind(Map& map, const Key* touch) {
    return std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first.get() == touch; });
}

}  // namespace

// With no backend the bytes are dropped without a word. The span only views the caller's buffer,
// so a backend that needs the bytes after the call has to copy them.
void QXKeyboardMIDIDestination::sendBytes(const std::uint8_t* bytes, std::size_t size) const {
    if (backend) backend->send(endpoint, std::span<const std::uint8_t>(bytes, size));
}

// --- Set-up ------------------------------------------------------------------------------------------

QXKeyboardView::QXKeyboardView(plat::Rect frame) : plat::Control(frame) {
    octaveRange_ = 2.0f;
    octave = 3;
    slideCC = 74;
    rootNote_ = 0;
    scale_ = 6;
    mpeChannelCount_ = 16;
    // Remembering the size here keeps layoutSubviews from rebuilding until the view really changes
    // size.
    builtSize_ = frame.size;
    // Both tables are worked out from scale_ and rootNote_, so they come after those are set. No
    // keys are built here; awakeFromNib does that.
    _makeBaseScale();
    _makeScaleWithRootNote(rootNote_, scale_);
}

QXKeyboardView::~QXKeyboardView() = default;

// The order matters: defaults first, then the stored preferences over them, then the scale tables,
// and last the keys, which read all of these.
void QXKeyboardView::awakeFromNib() {
    settingsVisible_ = false;
    setMultipleTouchEnabled(true);
    setClipsToBounds(true);
    numRows_ = 1;
    octaveRange_ = 2.0f;
    octave = 3;
    slideCC = 74;
    mpeBendRange_ = 48;
    mpeChannelCount_ = 16;
    midiOutputQueue = std::make_shared<QXQueue>();
    channelMap.clear();
    activeKeys_.clear();
    activeControls_.clear();
    overlays_.clear();
    mpeChannels.active.clear();
    chordMemory.clear();
    drumPadNotes.clear();
    drumPadlabels.clear();
    // Notes and labels grow together, one label slot to each pad. The first pad gets note 37, the
    // next 38, and so on.
    for (int index = 1; index <= kDrumPads; ++index) {
        drumPadNotes.push_back(36 + index);
        drumPadlabels.emplace_back();
    }
    rootNote_ = 0;
    scale_ = 1;
    controllerType_ = 1;
    controllerWidth_ = 100;
    _initPrefsIfNecesarry();
    _loadPrefs();
    lastXYOutNote_ = 0;
    // A stored zero would leave a single key in a row, or no row at all, so zeros go back to the
    // defaults before anything is built.
    if (octaveRange_ == 0.0f) octaveRange_ = 2.0f;
    if (numRows_ == 0) numRows_ = 1;
    _makeBaseScale();
    _makeScaleWithRootNote(rootNote_, scale_);
    _reload();
    // The keys now fit this size, so the next layout pass has nothing to rebuild.
    builtSize_ = bounds().size;
    // exp(ln(a) / (b * 0.001)) with a = 0.001f and b = 1200 in single precision: 0.0031622779.
    const float a = 0.001f;
    const float b = 20.0f * 60.0f;
    // ln(0.001) is about -6.908; divided by 1.2 it is about -5.756, whose exponential is the value
    // above. The negative exponent keeps the coefficient between 0 and 1, which displayLinkStep
    // needs to settle on its target.
    paramSmoothCoeff_ = static_cast<float>(std::exp(std::log(static_cast<double>(a)) / (static_cast<double>(b) * 0.001)));
}

void QXKeyboardView::layoutSubviews() {
    const plat::Size size = bounds().size;
    // A rebuild replaces the keys under any finger and, without latch, silences the receiver in
    // the keyed layouts, so a pass at the same size must not cause one.
    if (size == builtSize_) return;
    // Stored before the rebuild, so a layout pass that comes in during it sees the new size and
    // returns.
    builtSize_ = size;
    QXKeyboardKey::setRedrawTexture();
    // Only a finished knob page has control values worth carrying over; the other layouts are
    // simply rebuilt from the settings.
    if (layout_ != 7 || !knobStackBuilt_) {
        _reload();
        return;
    }
    // A page of knobs is drawn for the size it was built at (each dial in a square below its
    // title): a new size builds it again, the controls keeping what they show.
    std::vector<plat::Control*> before, after;
    // Walks the tree depth first in subview order. Old and new page are walked the same way, so
    // the same index means the same control as long as the page has the same make-up. It is a
    // std::function because the lambda calls itself.
    const std::function<void(plat::View&, std::vector<plat::Control*>&)> collect = [&](plat::View& v, auto& out) {
        if (dynamic_cast<QXKnob*>(&v) || dynamic_cast<QXButton*>(&v)) out.push_back(static_cast<plat::Control*>(&v));
        for (const auto& sub : v.subviews()) collect(*sub, out);
    };
    // Holds the old page through _reload, which takes it off the view; the raw pointers in before
    // would otherwise dangle.
    const std::shared_ptr<plat::View> oldStack = knobStackView;
    if (oldStack) collect(*oldStack, before);
    _reload();
    if (knobStackView && knobStackView != oldStack) collect(*knobStackView, after);
    // With different counts the positions no longer match, so the new controls keep the values
    // they were built with.
    if (before.size() != after.size()) return;
    for (std::size_t i = 0; i < before.size(); ++i) {
        auto* oldKnob = dynamic_cast<QXKnob*>(before[i]);
        // Both sides must be knobs, and on the next line both buttons, before a value is copied,
        // so a changed order cannot put a knob's value into a button.
        if (auto* knob = dynamic_cast<QXKnob*>(after[i]); knob && oldKnob) knob->setValue(oldKnob->value(), false);
        if (dynamic_cast<QXButton*>(after[i]) && dynamic_cast<QXButton*>(before[i])) after[i]->setSelected(before[i]->isSelected());
    }
}

// --- Preferences ------------------------------------------------------------------------------------

void QXKeyboardView::_initPrefsIfNecesarry() {
    prefsFirstRun_ = QXKeyboardPreferences::initializeIfNecessary(plat::UserDefaults::standard());
}

// Writes the fields directly, since the setters would each store and rebuild with the settings
// half loaded. The mappings come back as names only; _loadLayout finds the objects for them when a
// layout needs one.
void QXKeyboardView::_loadPrefs() {
    const QXKeyboardPreferences p = QXKeyboardPreferences::load(plat::UserDefaults::standard());
    layout_ = p.layout;
    mpeEnabled = p.mpeEnabled;
    octaveRange_ = p.octaveRange;
    numRows_ = p.numRows;
    slideEnabled = p.slideEnabled;
    glideEnabled = p.glideEnabled;
    pressureEnabled = p.pressureEnabled;
    velocityEnabled = p.velocityEnabled;
    glideSensitivity_ = p.glideSensitivity;
    pressureSensitivity_ = p.pressureSensitivity;
    slideSensitivity_ = p.slideSensitivity;
    velocitySensitivity_ = p.velocitySensitivity;
    rootNote_ = p.rootNote;
    scale_ = p.scale;
    drumMappingName_ = p.drumMapping;
    xyMappingName_ = p.xyMapping;
    ccMappingName_ = p.ccMapping;
    // Set last: it is what lets _storePrefs write.
    prefsLoaded_ = true;
}

// The mirror image of _loadPrefs: a setting added to one has to be added to the other, or it is
// lost at the next start. Slide mode, bend range and the controller strip settings are not part of
// it.
QXKeyboardPreferences QXKeyboardView::preferences() const {
    QXKeyboardPreferences p;
    p.layout = layout_;
    p.mpeEnabled = mpeEnabled;
    p.octaveRange = octaveRange_;
    p.numRows = numRows_;
    p.slideEnabled = slideEnabled;
    p.glideEnabled = glideEnabled;
    p.pressureEnabled = pressureEnabled;
    p.velocityEnabled = velocityEnabled;
    p.glideSensitivity = glideSensitivity_;
    p.pressureSensitivity = pressureSensitivity_;
    p.slideSensitivity = slideSensitivity_;
    p.velocitySensitivity = velocitySensitivity_;
    p.rootNote = rootNote_;
    p.scale = scale_;
    p.drumMapping = drumMappingName_;
    p.xyMapping = xyMappingName_;
    p.ccMapping = ccMappingName_;
    return p;
}

void QXKeyboardView::_storePrefs() {
    // Until the preferences are loaded the fields hold defaults, and storing them would overwrite
    // what the user saved.
    if (!prefsLoaded_) return;
    preferences().store(plat::UserDefaults::standard());
    // Told after the store, so a listener that reads the defaults finds the new values.
    if (settingsDelegate) settingsDelegate->keyboardViewSettingsChanged(*this);
}

// --- Settings -------------------------------------------------------------------------------------------

void QXKeyboardView::setScale(std::int64_t scale) {
    // 0 is Chromatic; below it, Major.
    scale_ = scale < 0 ? 1 : scale;
    // Both tables have to follow scale_ before _reload, because the grid marks its in-scale keys
    // from currentScale_.
    _makeBaseScale();
    _makeScaleWithRootNote(rootNote_, scale_);
    _storePrefs();
    _reload();
}

// The base scale does not depend on the root, so only the rooted tables are made again. Keys find
// their root by note % 12 == rootNote_, so a root outside 0 to 11 would mark no key.
void QXKeyboardView::setRootNote(std::int32_t root) {
    rootNote_ = root;
    _makeScaleWithRootNote(rootNote_, scale_);
    _storePrefs();
    _reload();
}

void QXKeyboardView::setLayout(std::int64_t layout) {
    layout_ = layout;
    _storePrefs();
    _reload();
}

void QXKeyboardView::setOctaveRange(int range) {
    octaveRange_ = static_cast<float>(range);
    _storePrefs();
    _reload();
}

void QXKeyboardView::setNumRows(int rows) {
    numRows_ = rows;
    _storePrefs();
    _reload();
}

// Changes a value on the existing keys without a rebuild, so held notes go on. apply is a plain
// function pointer, so the lambdas passed in cannot capture and get the view as an argument
// instead.
void QXKeyboardView::_pushIntoKeys(void (*apply)(QXKeyboardKey&, const QXKeyboardView&)) {
    for (const auto& key : keys()) apply(*key, *this);
}

// The field is set as well as the keys, since keys built later copy it in _loadLayout. The other
// sensitivities work the same way.
void QXKeyboardView::setGlideSensitivity(float v) {
    glideSensitivity_ = v;
    _pushIntoKeys([](QXKeyboardKey& k, const QXKeyboardView& view) { k.glideSensitivity = view.glideSensitivity_; });
    _storePrefs();
}

void QXKeyboardView::setSlideSensitivity(float v) {
    slideSensitivity_ = v;
    _pushIntoKeys([](QXKeyboardKey& k, const QXKeyboardView& view) { k.slideSensitivity = view.slideSensitivity_; });
    _storePrefs();
}

void QXKeyboardView::setPressureSensitivity(float v) {
    pressureSensitivity_ = v;
    _pushIntoKeys(
        [](QXKeyboardKey& k, const QXKeyboardView& view) { k.pressureSensitivity = view.pressureSensitivity_; });
    _storePrefs();
}

void QXKeyboardView::setVelocitySensitivity(float v) {
    velocitySensitivity_ = v;
    _pushIntoKeys(
        [](QXKeyboardKey& k, const QXKeyboardView& view) { k.velocitySensitivity = view.velocitySensitivity_; });
    _storePrefs();
}

// Pushed to the keys but not stored, like the bend range below.
void QXKeyboardView::setSlideMode(int mode) {
    slideMode_ = mode;
    _pushIntoKeys([](QXKeyboardKey& k, const QXKeyboardView& view) { k.slideMode = view.slideMode_; });
}

void QXKeyboardView::setMpeBendRange(int range) {
    mpeBendRange_ = range;
    _pushIntoKeys([](QXKeyboardKey& k, const QXKeyboardView& view) { k.bendRange = view.mpeBendRange_; });
}

// This setter and those down to setChordType assign first and rebuild second, as the rebuild reads
// the field. None of them stores preferences.
void QXKeyboardView::setControllerType(int v) { controllerType_ = v, _reload(); }
void QXKeyboardView::setControllerPosition(int v) { controllerPosition_ = v, _reload(); }
void QXKeyboardView::setControllerWidth(int v) { controllerWidth_ = v, _reload(); }
void QXKeyboardView::setNoteRepeatEnabled(bool v) { noteRepeatEnabled_ = v, _reload(); }
void QXKeyboardView::setArpEnabled(bool v) { arpEnabled_ = v, _reload(); }
void QXKeyboardView::setOctaveOverlap(int v) { octaveOverlap_ = v, _reload(); }
void QXKeyboardView::setNoteOffset(int v) { noteOffset_ = v, _reload(); }
void QXKeyboardView::setRowInterval(int v) { rowInterval_ = v, _reload(); }
void QXKeyboardView::setRowSpacing(int v) { rowSpacing_ = v, _reload(); }
void QXKeyboardView::setChordMode(int v) { chordMode_ = v, _reload(); }
void QXKeyboardView::setChordType(int v) { chordType_ = v, _reload(); }

// Switching off forgets the recorded chord, so the next use records three new notes. Switching on
// while already on keeps what is there.
void QXKeyboardView::setChordMemoryEnabled(bool on) {
    chordMemoryEnabled_ = on;
    if (!on) chordMemory.clear();
}

void QXKeyboardView::setDrumPadNote(int note, int index, const std::string& label) {
    // Only the 16 pads exist: another index changes nothing.
    if (index < 0 || index >= kDrumPads) return;
    // The lists may be shorter than the pad count, so they are filled up before the index is used;
    // new notes are 0, existing ones stay.
    if (drumPadNotes.size() < kDrumPads) drumPadNotes.resize(kDrumPads, 0);
    if (drumPadlabels.size() < kDrumPads) drumPadlabels.resize(kDrumPads);
    drumPadNotes[static_cast<std::size_t>(index)] = note;
    drumPadlabels[static_cast<std::size_t>(index)] = label;
    _reload();
}

// Same as above but leaves the pad's label alone.
void QXKeyboardView::setDrumPadNote(int note, int index) {
    if (index < 0 || index >= kDrumPads) return;
    if (drumPadNotes.size() < kDrumPads) drumPadNotes.resize(kDrumPads, 0);
    drumPadNotes[static_cast<std::size_t>(index)] = note;
    _reload();
}

void QXKeyboardView::setMapping(std::shared_ptr<KBMapping> mapping, std::int64_t layout) {
    // Copied before the moves below, which leave mapping empty. A null mapping gives an empty
    // name, and with both cleared the next _loadLayout takes the store's default.
    const std::string name = mapping ? mapping->name : std::string();
    if (layout == 5) {
        drumMapping = std::move(mapping);
        drumMappingName_ = name;
    } else if (layout == 6 || (layout != 7 && controllerType_ == 2)) {
        // The XY mapping also serves controller type 2, so with that controller any layout other
        // than 5 and 7 sets it too.
        xyMapping = std::move(mapping);
        xyMappingName_ = name;
    } else if (layout == 7) {
        ccMapping = std::move(mapping);
        ccMappingName_ = name;
    }
    _storePrefs();
    _reload();
}

// Rebuilds, unlike setChannel. A pad number other than 0 or 1 changes neither type.
void QXKeyboardView::setType(int type, int pad) {
    if (pad == 0) xyTypeA = type;
    if (pad == 1) xyTypeB = type;
    _reload();
}

// No rebuild is needed: the channels are read afresh each time a channel is chosen or a movement
// is sent.
void QXKeyboardView::setChannel(int channel, int pad) {
    if (pad == 0) xyChannelA = channel;
    if (pad == 1) xyChannelB = channel;
}

void QXKeyboardView::setLatch(bool latched, int pad) {
    if (pad == 0) xyLatchA_ = latched;
    if (pad == 1) xyLatchB_ = latched;
    // A pad on screen takes the flag at once; a later pad layout reads it from the flags.
    if (pad == 0 && xyPadA) xyPadA->isLatched = latched;
    if (pad == 1 && xyPadB) xyPadB->isLatched = latched;
}

void QXKeyboardView::setLock(bool, int) {}

void QXKeyboardView::setMpeChannelCount(int count) {
    // Channels are 0 to 15: the rotation counts at most 16.
    mpeChannelCount_ = std::clamp(count, 1, kMaxChannels);
}

// --- Scales ------------------------------------------------------------------------------------------------

void QXKeyboardView::_makeBaseScale() {
    for (int k = 0; k < kScaleLength; ++k) baseScale_[static_cast<std::size_t>(k)] = keyboardBaseDegree(scale_, k);
    // A scale the chord tables do not know leaves chordScale_ at the last one they do, so the
    // chord layout still has a usable scale.
    if (chordsFitScale(scale_)) chordScale_ = scale_;
}

// Starts the table at the mode's first degree and shifts it so that this degree falls on root. For
// type 2 on root 0, m is 1 and first is 2: the degrees 2, 4, 5, 7 become 0, 2, 3, 5. On root 2
// they stay 2, 4, 5, 7.
QXKeyboardView::Scale QXKeyboardView::scaleOnRoot(std::int32_t root, std::int64_t type) {
    const int m = keyboardModeOffset(type);
    const int first = keyboardBaseDegree(type, m);
    Scale out{};
    for (int k = 0; k < kScaleLength; ++k) out[static_cast<std::size_t>(k)] = keyboardBaseDegree(type, k + m) + root - first;
    return out;
}

// The chord tables know the seven modes, HarmMinor and MelMinor; Chromatic plays the major scale's.
bool QXKeyboardView::chordsFitScale(std::int64_t type) { return type >= 0 && type <= 9; }

// Same arithmetic as scaleOnRoot, but it keeps two tables. For type 6 on root 0 currentMode_
// begins 9, 11, 12, the degrees as the major table has them, and currentScale_ begins 0, 2, 3,
// moved onto the root.
void QXKeyboardView::_makeScaleWithRootNote(std::int32_t root, std::int64_t type) {
    const int m = keyboardModeOffset(type);
    const int first = keyboardBaseDegree(type, m);
    for (int k = 0; k < kScaleLength; ++k) {
        const int degree = keyboardBaseDegree(type, k + m);
        currentMode_[static_cast<std::size_t>(k)] = degree;
        currentScale_[static_cast<std::size_t>(k)] = degree + root - first;
    }
}

// Expects a note of 0 or more: the remainder of a negative note is negative or 0 and would count
// as a natural. Note 61 leaves 1 and is a sharp.
bool QXKeyboardView::noteNumberIsBlackKey(std::int32_t note) {
    const int r = note % 12;
    return r == 1 || r == 3 || r == 6 || r == 8 || r == 10;
}

double QXKeyboardView::keybedOffsetForCurrentLayout() const {
    // The repeat or arpeggio strip comes first: while it shows, its width sets where the keys
    // start, whatever the controller settings say.
    if (noteRepeatEnabled_ || arpEnabled_) return kSideStripWidth;
    // Only a controller at position 0 pushes the keys to the right; elsewhere, or with no
    // controller, they start at the edge.
    if (controllerPosition_ != 0 || controllerType_ < 1) return 0.0;
    return controllerWidth_;
}

plat::Size QXKeyboardView::keybedSizeForCurrentLayout() const {
    double d = 0.0;
    // At position 0 the bed loses just what it was shifted by; at another position it loses the
    // controller's width while starting at the edge. In a frame 1000 wide with a controller of
    // 100, the bed is 900 wide both ways, from x = 100 or, with no side strip, from x = 0.
    if (controllerPosition_ == 0) {
        d = keybedOffsetForCurrentLayout();
    } else {
        d = controllerType_ >= 1 ? controllerWidth_ : 0.0;
    }
    const plat::Rect f = frame();
    return {f.size.width - d, f.size.height};
}

// --- Keybed -------------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<QXKeyboardKey>> QXKeyboardView::keys() const { return _subviewsOfType<QXKeyboardKey>(); }

void QXKeyboardView::_clearLayout() {
    // A copy of the child list, because each removal changes the view's own list under the loop.
    const std::vector<std::shared_ptr<plat::View>> children = subviews();
    for (const auto& v : children) {
        // Views of other types, such as the touch overlays, stay. A key still under a finger
        // leaves the screen here but lives on through activeKeys_ until its touch ends.
        if (dynamic_cast<QXKeyboardKey*>(v.get()) || dynamic_cast<QXKeyboardWheel*>(v.get()) ||
            dynamic_cast<plat::StackView*>(v.get()) || dynamic_cast<QXKnob*>(v.get()) ||
            dynamic_cast<QXKeyboardStrumKey*>(v.get()))
            v->removeFromSuperview();
    }
    // Keys placed into the scroll view go as well: no key survives a rebuild.
    if (scrollView) {
        const std::vector<std::shared_ptr<plat::View>> inner = scrollView->subviews();
        for (const auto& v : inner)
            if (dynamic_cast<QXKeyboardKey*>(v.get())) v->removeFromSuperview();
    }
    // layoutSubviews carries knob values over only while this is set, so it must not outlive the
    // stack.
    knobStackBuilt_ = false;
}

void QXKeyboardView::_reload() {
    // The octave asked for (OCT +/-) is kept apart from the one a tall setting lowers it to, so a
    // smaller setting gets it back.
    if (octave != shownOctave_) wantedOctave_ = octave;
    octave = wantedOctave_;
    // Each rebuild starts from the full setting; the loop below lowers rowsShown_ and leaves
    // numRows_ as the user chose it.
    rowsShown_ = numRows_;
    _loadLayout();
    // No key shown that cannot sound: the keys move down an octave at a time until the top key
    // is the unit's highest note at most; at the lowest octave, keys past it are hidden.
    if (layout_ <= 4) {
        for (;;) {
            // The check reads the notes of keys already built, so each step down has to rebuild.
            // With layout 0, root 0, octave 3 and three rows of two octaves, the top key is 48 +
            // 36 + 24 = 108, and one octave down makes it 96.
            while (octave > 0 && _highestKeyNote() > kHighestNote) {
                --octave;
                _loadLayout();
            }
            // Rows of the piano and grids rise by the whole range: a top row with less than half
            // its keys in the unit's notes even at the lowest octave is left out, the rows below
            // taking its height, rather than shown empty or with a key or two.
            if (layout_ > 2 || rowsShown_ <= 1 || _topRowSoundingShare() >= 0.5) break;
            // With a row gone the rest may fit at a higher octave, so the search starts again from
            // the one asked for. It ends at one row at the latest.
            --rowsShown_;
            octave = wantedOctave_;
            _loadLayout();
        }
        for (const auto& key : keys()) {
            // A chord key is hidden if even one of its notes is too high, so no chord sounds with
            // a note missing.
            const std::vector<int> chord = key->chordNotes();
            if (key->note > kHighestNote ||
                std::any_of(chord.begin(), chord.end(), [](int n) { return n > kHighestNote; }))
                key->setHidden(true);
        }
    }
    // Lets the next _reload tell its own lowering from a caller's change. With 5 asked for and 4
    // shown, an octave still at 4 keeps 5 as the wish; an octave since set to 3 differs from 4 and
    // becomes the new wish.
    shownOctave_ = octave;
}

// Share of the top row's keys whose note the unit can play. With 10 of 25 keys in range it is 0.4,
// below the half that _reload asks for, and the row goes.
double QXKeyboardView::_topRowSoundingShare() const {
    std::vector<std::shared_ptr<QXKeyboardKey>> all = keys();
    if (scrollView)
        for (const auto& v : scrollView->subviews())
            if (auto key = std::dynamic_pointer_cast<QXKeyboardKey>(v)) all.push_back(std::move(key));
    double top = 0.0;
    bool any = false;
    for (const auto& key : all) {
        // y grows downwards and rows are stacked upwards, so the top row is the one with the
        // smallest y.
        top = any ? std::min(top, key->frame().origin.y) : key->frame().origin.y;
        any = true;
    }
    int inRow = 0, sounding = 0;
    for (const auto& key : all) {
        // The half point of slack absorbs rounding in the row positions.
        if (key->frame().origin.y > top + 0.5) continue;
        ++inRow;
        if (key->note <= kHighestNote) ++sounding;
    }
    // No keys counts as a full share, which stops the row-dropping loop.
    return inRow > 0 ? static_cast<double>(sounding) / inRow : 1.0;
}

// Counts the notes of a chord as well as the key's own. With no keys it gives -1, which is below
// any limit, so _reload does not lower the octave.
int QXKeyboardView::_highestKeyNote() const {
    int highest = -1;
    for (const auto& key : keys()) {
        highest = std::max(highest, key->note);
        for (int n : key->chordNotes()) highest = std::max(highest, n);
    }
    return highest;
}

void QXKeyboardView::_loadLayout() {
    _clearLayout();
    // With no mapping chosen the store's defaults play, so pads, XY pads and knobs send at once.
    // A mapping chosen before (kept by name) comes back while the store still has it.
    const auto chosenOrDefault = [](const char* kind, const std::string& name) {
        QXMappingManager& store = QXMappingManager::sharedObject();
        if (!name.empty())
            for (const auto& m : store.mappingsForFolder(kind))
                if (m && m->name == name) return m;
        // Reached when no name is kept or no mapping in the store has it any more.
        return store.defaultMappingForKind(kind);
    };
    // Looked up only while none is held, so a mapping in use survives rebuilds. This has to come
    // before the builders below run.
    if (layout_ == 5 && !drumMapping) drumMapping = chosenOrDefault("drum", drumMappingName_);
    if ((layout_ == 6 || controllerType_ == 2) && !xyMapping) xyMapping = chosenOrDefault("xy", xyMappingName_);
    if (layout_ == 7 && !ccMapping) ccMapping = chosenOrDefault("cc", ccMappingName_);
    // These layouts build their own contents and return, so they skip the grid code and the
    // all-notes-off at its end. Any other value, 0 to 2 included, gets the grid.
    switch (layout_) {
        case 3: _loadScaleLayout(); return;
        case 4: _loadChordLayout(); return;
        case 5: _loadPadLayout(); return;
        case 6: _loadXYPad(); return;
        case 7: _loadKnobLayout(); return;
        default: break;
    }

    const double offset = keybedOffsetForCurrentLayout();
    const plat::Size bed = keybedSizeForCurrentLayout();
    // The lowest note of the bottom row: octave 3 on root 0 gives 36.
    int s = 12 * octave + rootNote_;
    if (layout_ == 2) s -= noteOffset_;
    int N = 0;
    int W = 0;
    if (customNumberOfKeys >= 1) {
        N = customNumberOfKeys;
        // At least one natural slot, so a count below 4 still gives a key width.
        W = std::max(1, customNumberOfKeys - 3);
    } else {
        // One key beyond the whole octaves closes the range on the root again: a range of 2 gives
        // 25 keys over 15 natural slots.
        N = static_cast<int>(12.0f * octaveRange_ + 1.0f);
        W = static_cast<int>(7.0f * octaveRange_ + 1.0f);
    }
    const int R = rowsShown_;
    const bool piano = layout_ == 0;
    // On the piano only naturals take up width, so the bed is shared among W slots: 900 over 15
    // gives 60 each. In the other layouts all N keys stand side by side.
    const float kw = static_cast<float>(bed.width / (piano ? W : N));
    // The gaps between rows come off first: a height of 300 with two rows and a spacing of 10
    // gives (300 - 10) / 2 = 145. The test for R avoids dividing by zero.
    const float kh = R > 0 ? static_cast<float>((bed.height - rowSpacing_ * (R - 1)) / R) : 0.0f;
    const float bw = piano ? kw / 2.0f : kw;
    const float bh = piano ? 0.65f * kh : kh;
    double x = offset;
    // The bottom row is laid first and y moves up from there.
    double y = bed.height - kh;
    plat::View* host = scrollView ? scrollView.get() : this;

    for (int r = 0; r < R; ++r) {
        for (int i = 0; i < N; ++i) {
            // Tested on s + i, before the row's rise is added; a rise by whole octaves does not
            // change whether a note belongs to the scale.
            bool inScale = std::find(currentScale_.begin(), currentScale_.end(), s + i) != currentScale_.end();
            // Past the table's last entry (note 69 for Chromatic) the scale goes on by octaves.
            if (!inScale && s + i > currentScale_.back())
                inScale = std::any_of(currentScale_.begin(), currentScale_.end(),
                                      [&](int d) { return (s + i - d) % 12 == 0; });
            // Each row starts a full octave range above the one below: with a range of 2, row 1
            // adds 24.
            const int note = static_cast<int>(12.0f * static_cast<float>(r) * octaveRange_ + static_cast<float>(s + i));
            // Layout 2 treats each key as a natural, so its face shows scale membership instead of
            // black and white.
            const bool sharp = layout_ != 2 && noteNumberIsBlackKey(note);
            if (layout_ != 2) inScale = true;
            std::shared_ptr<QXKeyboardKey> key;
            if (sharp) {
                // A piano sharp sits centred on the seam to the left of x and takes no slot. With
                // slots of 60 and x at 60 it is 30 wide and spans 45 to 75.
                key = std::make_shared<QXKeyboardKey>(plat::Rect{piano ? x - bw / 2.0 : x, y, bw, bh});
                key->isBlackKey = true;
                key->displayNoteName = false;
                key->setKeyColor(plat::Color::white(piano ? 0.15 : 0.1));
                if (piano) key->setHighlightColor(plat::Color::white(0.65));
                key->setShadow(plat::Color::black(), 0.8, {0.0, 7.0}, 1.0);
            } else {
                key = std::make_shared<QXKeyboardKey>(plat::Rect{x, y, kw, kh});
                key->isBlackKey = false;
                key->displayNoteName = layout_ == 2;
                if (layout_ == 2) {
                    if (inScale) {
                        key->setKeyColor(plat::Color::white(0.2));
                        key->titleColor = plat::Color::lightGray();
                    } else {
                        // An out-of-scale key is dimmed and nameless but still gets its note and
                        // delegate below, so it can be played.
                        key->setKeyColor(plat::Color::white(0.1, 0.3));
                        key->titleColor = plat::Color::white(0.1, 0.0);
                        key->displayNoteName = false;
                    }
                    // Comes after the scale colours so that the root's face replaces them.
                    if (note % 12 == rootNote_) {
                        key->setKeyColor(tintColor());
                        key->titleColor = kKeyboardTextOnAccent;
                    }
                } else if (layout_ == 1) {
                    key->setKeyColor(plat::Color::white(0.2));
                    key->titleColor = plat::Color::lightGray();
                } else {
                    key->setKeyColor(plat::Color::white(0.8));
                    key->titleColor = plat::Color::black();
                }
                if (note % 12 == rootNote_) key->displayNoteName = true;
                key->setShadow(plat::Color::black(), 0.75, {0.0, 8.0}, 1.0);
            }
            // The grid in piano colours lights a pressed or latched key in the accent, as the
            // piano does in white: the darkened face the key derives is hard to tell from its
            // neighbours.
            if (layout_ == 1 || layout_ == 2) key->setHighlightColor(keyboardLitColor(tintColor(), note % 12 == rootNote_));
            key->note = note;
            key->mpeEnabled = !piano;
            key->glideSensitivity = glideSensitivity_;
            key->slideSensitivity = slideSensitivity_;
            key->pressureSensitivity = pressureSensitivity_;
            key->velocitySensitivity = velocitySensitivity_;
            key->slideMode = slideMode_;
            key->bendRange = mpeBendRange_;
            key->delegate = this;
            // Notes still in channelMap, such as latched ones, show as held on the new keys.
            key->setSelected(channelMap.count(note) != 0);
            key->setClipsToBounds(false);
            if (sharp) {
                host->addSubview(key);
                if (!piano) x += kw;
            } else {
                if (scrollView) {
                    host->addSubview(key);
                } else {
                    // Index 0 puts the natural beneath the sharps already placed, which overlap it
                    // and have to be drawn over it.
                    host->insertSubview(key, 0);
                }
                x += kw;
            }
        }
        x = offset;
        y -= kh + rowSpacing_;
        // Takes back part of the rise by a full range: with a range of 2 and an interval of 19,
        // each row starts 24 - 19 = 5 semitones above the one below.
        if (layout_ == 2) s -= rowInterval_;
    }
    // Naturals behind every sharp.
    for (const auto& key : keys())
        if (!key->isBlackKey) sendSubviewToBack(key.get());
    _insertControllerView();
    // The old keys are gone and their releases may not come, so without latch the receiver is told
    // to stop. With latch the notes are meant to go on.
    if (!latchEnabled_) _sendAllNotesOff();
}

// --- Latch helpers ---------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<QXKeyboardKey>> QXKeyboardView::getActiveKeys() const {
    std::vector<std::shared_ptr<QXKeyboardKey>> out;
    // One entry for each touch, so a key under two fingers is listed twice.
    for (const auto& [touch, key] : activeKeys_) out.push_back(key);
    return out;
}

std::vector<std::shared_ptr<QXKeyboardKey>> QXKeyboardView::_selectedKeys() const {
    std::vector<std::shared_ptr<QXKeyboardKey>> out;
    for (const auto& key : keys())
        if (key->isSelected()) out.push_back(key);
    return out;
}

// transposeWithKey runs a binary search on this list and depends on its ascending order.
std::vector<int> QXKeyboardView::getLatchedKeys() const {
    std::vector<int> out;
    for (const auto& [note, channel] : channelMap) out.push_back(note);
    return out;
}

// Adds to the latched notes and sends no MIDI. A note without a key on screen is recorded as well,
// and a key built for it later comes up selected through channelMap. Notes of 0 or below are
// skipped.
void QXKeyboardView::setLatchedKeys(const std::vector<int>& notes) {
    for (int n : notes) {
        if (n <= 0) continue;
        channelMap[n] = 1;
        for (const auto& key : keys()) {
            if (key->note != n) continue;
            key->setSelected(true);
            key->setHighlighted(true);
            key->setNeedsDisplay();
        }
    }
}

void QXKeyboardView::displayLinkStep() {
    for (const auto& [touch, key] : activeKeys_) {
        // Fires before the filter below runs, so listeners read the value left by the previous
        // step.
        key->sendActionsForControlEvents(plat::ControlEvent::valueChanged);
        for (auto& [t, state] : key->activeTouches_) {
            const double c = paramSmoothCoeff_;
            const double x = key->xSlideFiltered;
            const double s = state.xSlide;
            // Blends c parts of the key's filtered value with the rest from the touch's raw slide.
            // With c near 0.00316, a filtered value of 0 and a slide of 1, the result is about
            // 0.9968, so it follows the finger almost at once.
            state.xSlideFiltered = static_cast<float>(c * (x - s) + s);
        }
    }
}

// --- Touch routing ----------------------------------------------------------------------------------------------

plat::View* QXKeyboardView::standardHitTest(plat::Point point, const plat::Event* event) {
    // Named with its class on purpose: a plain hitTest call would come back to the override below,
    // which calls this, and never end.
    return plat::Control::hitTest(point, event);
}

// Claims most touches for the view itself, so that one finger can travel from key to key under
// touchesMoved. Knobs, wheels, buttons and XY pads work alone and get their touches directly.
plat::View* QXKeyboardView::hitTest(plat::Point point, const plat::Event* event) {
    // Points on the side strip go to whatever control lies there.
    if (noteRepeatEnabled_ && point.x <= kSideStripWidth) return standardHitTest(point, event);
    if (arpEnabled_ && point.x <= kSideStripWidth) return standardHitTest(point, event);
    plat::View* h = nullptr;
    if (layout_ == 3 || layout_ == 4 || layout_ == 7 || controllerType_ == 1 || controllerType_ == 2)
        h = standardHitTest(point, event);
    // Where no control can be hit, any point inside belongs to the view and a point outside to
    // nobody.
    if (!h) return plat::Control::hitTest(point, event) ? this : nullptr;
    if (dynamic_cast<QXKeyboardWheel*>(h)) {
        plat::diagDebug("hitTest: %p\n", static_cast<void*>(h));
        return h;
    }
    if (dynamic_cast<QXKnob*>(h) || dynamic_cast<QXKeyboardXYPadKey*>(h) || dynamic_cast<QXButton*>(h)) return h;
    // The highlight lies over its knob and would swallow the touch, so the knob is returned in its
    // place.
    if (dynamic_cast<QXKnobHighlightView*>(h) && dynamic_cast<QXKnob*>(h->superview())) return h->superview();
    // Only a query made without an event gets the key itself; with an event the view keeps the
    // touch so it can route it.
    if ((layout_ == 3 || layout_ == 4) && dynamic_cast<QXKeyboardKey*>(h) && glideEnabled && event == nullptr) return h;
    return this;
}

void QXKeyboardView::_beginKey(const std::shared_ptr<plat::Touch>& touch, const std::shared_ptr<QXKeyboardKey>& key,
                               const plat::Event* event) {
    auto it = keyboardFind(activeKeys_, touch.get());
    if (it != activeKeys_.end()) {
        // A touch holds one key at a time: moving on replaces the entry instead of adding another.
        it->second = key;
    } else {
        activeKeys_.emplace_back(touch, key);
    }
    // Called after the entry is in place, because a key-down reported from inside it may read
    // getActiveKeys for the strum notes.
    key->touchesBegan({touch}, event);
}

void QXKeyboardView::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    for (const auto& touch : touches) {
        const plat::Point p = touch->locationIn(this);
        // Uses the plain hit test, since the override would mostly answer with this view and hide
        // the key.
        plat::View* r = standardHitTest(p, event);
        if (auto* wheel = dynamic_cast<QXKeyboardWheel*>(r)) {
            wheel->touchesBegan({touch}, event);
        } else if (auto* strum = dynamic_cast<QXKeyboardStrumKey*>(r)) {
            auto shared = strum->shared();
            // Recorded so that later moves and the lift reach the strip even when the finger is no
            // longer over it.
            if (auto it = keyboardFind(activeControls_, touch.get()); it != activeControls_.end()) {
                it->second = shared;
            } else {
                activeControls_.emplace_back(touch, shared);
            }
            strum->touchesBegan({touch}, event);
        } else if (auto* key = dynamic_cast<QXKeyboardKey*>(r)) {
            auto shared = std::static_pointer_cast<QXKeyboardKey>(key->shared());
            _beginKey(touch, shared, event);
            if (layout_ != 0 && layout_ != 5) {
                auto overlay = std::make_shared<QXKeyboardOverlayView>(
                    plat::Rect{p.x - kOverlaySide / 2, p.y - kOverlaySide / 2, kOverlaySide, kOverlaySide});
                overlay->setBackgroundColor(plat::Color::clear());
                overlay->setTintColor(tintColor());
                addSubview(overlay);
                // Read after _beginKey, once the key has had the touch. The 0.1 keeps the softest
                // press visible: a velocity of 0.5 gives 0.6.
                if (velocityEnabled) overlay->setAlpha(0.1 + shared->velocity);
                overlays_.emplace_back(touch, overlay);
            }
        }
    }
}

void QXKeyboardView::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) {
    for (const auto& touch : touches) {
        const plat::Point p = touch->locationIn(this);
        std::shared_ptr<QXKeyboardKey> c;
        if (auto it = keyboardFind(activeKeys_, touch.get()); it != activeKeys_.end()) c = it->second;
        if (!c) {
            auto control = keyboardFind(activeControls_, touch.get());
            if (control != activeControls_.end()) {
                // The strum key of the controller strip: moves inside it, an end once it leaves. A
                // touch that left stays held by nothing until it lifts, so it plays no key either.
                if (!control->second) continue;
                plat::View& strum = *control->second;
                const plat::Point q = touch->locationIn(&strum);
                const plat::Rect b = strum.bounds();
                // The edges count as inside, so a finger resting on the border does not end the
                // strum.
                if (q.x >= 0 && q.y >= 0 && q.x <= b.size.width && q.y <= b.size.height) {
                    strum.touchesMoved({touch}, event);
                } else {
                    // Ended once: the strip lets the touch go, so its lift sends no second note-off.
                    const std::shared_ptr<plat::View> held = std::move(control->second);
                    control->second.reset();
                    held->touchesEnded({touch}, event);
                }
                continue;
            }
        }
        const std::shared_ptr<QXKeyboardKey> began = c;
        // A touch that holds no key counts as having left one, so a finger that came down on
        // nothing starts a key as soon as it reaches one.
        bool exited = true;
        bool exitedVertically = true;
        if (c) {
            const plat::Point q = touch->locationIn(c.get());
            const plat::Size size = c->frame().size;
            exitedVertically = q.y < 0 || q.y > size.height;
            exited = exitedVertically || q.x < 0 || q.x > size.width;
        }
        const auto keyAt = [&] { return dynamic_cast<QXKeyboardKey*>(standardHitTest(p, event)); };
        const auto switchTo = [&](QXKeyboardKey* n) {
            // The old key ends before the new one begins, so its note-off goes out ahead of the
            // next note-on.
            if (c) c->touchesEnded({touch}, event);
            _beginKey(touch, std::static_pointer_cast<QXKeyboardKey>(n->shared()), event);
        };
        if (glideEnabled && layout_ != 0) {
            // The held key hears of the move before any switch, including the move that leaves it.
            if (c) c->touchesMoved({touch}, event);
            // Only a vertical exit switches keys; sideways travel stays on the key as glide.
            if (exitedVertically) {
                if (QXKeyboardKey* n = keyAt()) switchTo(n);
            }
        } else {
            // Without glide, leaving by any side switches keys. The held key gets the move only
            // while the finger is over some key.
            QXKeyboardKey* n = keyAt();
            if ((slideEnabled || pressureEnabled || noteRepeatEnabled_ || layout_ == 6) && n && c)
                c->touchesMoved({touch}, event);
            if (exited && n) switchTo(n);
        }
        if (auto o = keyboardFind(overlays_, touch.get()); o != overlays_.end()) {
            QXKeyboardOverlayView& overlay = *o->second;
            // The overlay grows with pressure: 0.5 draws it at one and a half times its size.
            const double s = pressureEnabled && began ? 1.0 + began->pressure : 1.0;
            const double w = overlay.bounds().size.width;
            const plat::Size fs = overlay.frame().size;
            // At scale 1, with frame and bounds equally wide, the two halves cancel and the centre
            // is the touch point.
            overlay.setCenter({p.x - s * w / 2 + fs.width / 2, p.y - s * w / 2 + fs.height / 2});
            if (pressureEnabled) overlay.setTransform(plat::AffineTransform::scaling(s, s));
        }
    }
}

void QXKeyboardView::_fadeOverlay(const std::shared_ptr<plat::Touch>& touch, bool animated) {
    auto it = keyboardFind(overlays_, touch.get());
    // Layouts 0 and 5 make no overlays, so their touches end here.
    if (it == overlays_.end()) return;
    std::shared_ptr<QXKeyboardOverlayView> overlay = it->second;
    if (!animated) {
        overlay->removeFromSuperview();
        overlays_.erase(it);
        return;
    }
    // The time is scaled and then squared, so it grows faster than the setting: 0.4 gives 1.4, and
    // squared 1.96 seconds.
    const double d = std::pow(static_cast<double>(overlayFadeOutTime * 3.5f), 2.0);
    // Held weakly because the view may be gone before the fade ends; the completion then only
    // takes the overlay off.
    std::weak_ptr<plat::View> weakSelf = weak_from_this();
    std::weak_ptr<plat::Touch> weakTouch = touch;
    plat::View::animate(
        d, [overlay] { overlay->setAlpha(0.0); },
        [weakSelf, overlay, touch](bool finished) {
            if (!finished) return;
            overlay->removeFromSuperview();
            auto self = std::static_pointer_cast<QXKeyboardView>(weakSelf.lock());
            if (!self) return;
            auto& map = self->overlays_;
            // Looked up again, because an iterator from before the fade may be stale by now, and
            // by overlay, so that only this fade's own entry goes.
            auto entry = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.second == overlay; });
            if (entry != map.end()) map.erase(entry);
        });
}

void QXKeyboardView::touchesEnded(const plat::TouchSet& touches, const plat::Event* event) {
    finishTouches(touches, event, false);
}

void QXKeyboardView::touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) {
    finishTouches(touches, event, true);
}

// Ends (or cancels) each touch on the key, wheel or control it is held by, else on what lies under it.
void QXKeyboardView::finishTouches(const plat::TouchSet& touches, const plat::Event* event, bool cancelled) {
    auto forward = [&](plat::View& view, const plat::TouchSet& one) {
        if (cancelled) view.touchesCancelled(one, event);
        else view.touchesEnded(one, event);
    };
    for (const auto& touch : touches) {
        std::shared_ptr<plat::View> k;
        auto it = keyboardFind(activeKeys_, touch.get());
        // The key that holds the touch comes first, whatever the finger is over now, so the note
        // that was started is the one that ends.
        if (it != activeKeys_.end()) {
            k = it->second;
        } else if (auto c = keyboardFind(activeControls_, touch.get()); c != activeControls_.end()) {
            k = c->second;  // null once the touch left the strum strip
        } else if (plat::View* hit = standardHitTest(touch->locationIn(this), event)) {
            k = hit->shared();
        }
        if (auto* wheel = dynamic_cast<QXKeyboardWheel*>(k.get())) {
            forward(*wheel, {touch});
        } else if (auto* key = dynamic_cast<QXKeyboardKey*>(k.get())) {
            // Erased before the key hears of the lift, so keyboardKeyUp already finds
            // getActiveKeys without this touch when it updates the strum notes. k keeps the key
            // alive meanwhile.
            if (it != activeKeys_.end()) activeKeys_.erase(it);
            forward(*key, {touch});
            // A cancelled touch loses its overlay at once; a normal lift lets it fade.
            _fadeOverlay(touch, !cancelled);
        } else if (k && k.get() != this && keyboardFind(activeControls_, touch.get()) != activeControls_.end()) {
            // Only a control that really held the touch gets its end; a view merely found under
            // the finger is left out.
            forward(*k, {touch});
        }
        if (auto c = keyboardFind(activeControls_, touch.get()); c != activeControls_.end()) activeControls_.erase(c);
    }
}

// --- Note engine ----------------------------------------------------------------------------------------------------

float QXKeyboardView::_noteVelocity(const QXKeyboardKey& key) const {
    float v = velocityEnabled ? key.velocity : 1.0f;
    // With velocity off, a default above 0 replaces full strength: 100 becomes 100 / 127, about
    // 0.79. Inversion applies only to played velocity, where 0.2 becomes 0.8.
    if (!velocityEnabled && velocityDefault > 0.0f) v = velocityDefault / 127.0f;
    if (velocityEnabled && velocityInverted) v = 1.0f - v;
    return keyboardUnit(v);
}

// Pressure goes to zero before the key-up, so a listener is not left with pressure on an ended
// note. This informs the delegate only; the MIDI note-off is the caller's task.
void QXKeyboardView::_reportKeyUp(QXKeyboardKey& key) {
    if (!delegate) return;
    delegate->keyboardViewDidReceiveAftertouch(key.note, 0.0f);
    delegate->keyboardViewDidReceiveKeyUp(key.note);
    delegate->keyboardViewDidReceiveKeyUpFromKey(key);
}

void QXKeyboardView::_releaseLatchedKeys(bool chordLayout) {
    for (const auto& key : keys()) {
        if (key->isSelected()) _reportKeyUp(*key);
        key->setSelected(false);
    }
    // The bass note is not in channelMap, so the loop below would miss it.
    if (chordLayout && chordBassOutputEnabled) sendMIDINote(lastChordBassNote_, false, chordBassOutputChannel, 0.0f);
    // Goes by channelMap and not by the keys, so chord notes without a key of their own end too,
    // each on the channel it started on. The map is cleared after the loop that walks it.
    for (const auto& [n, ch] : channelMap) {
        sendMIDINote(n, false, ch, 0.0f);
        mpeChannels.release(ch);
    }
    channelMap.clear();
}

// The modes are tried in order and the first that applies takes the press: transpose, strum, XY
// pad, release of a latched key, chord memory, repeat or arpeggio, chord, single note.
void QXKeyboardView::keyboardKeyDown(QXKeyboardKey& key, KeyState state) {
    plat::diagDebug("[KEYBOARD] key down: %i vel:%f ch:%i motion:%f\n", key.note, static_cast<double>(key.velocity),
               state.channel, 0.0);
    if (transposeEnabled) {
        transposeWithKey(key, state);
        if (delegate) delegate->keyboardViewDidReceiveKeyDownFromKey(key);
        return;
    }
    if (controllerType_ == 3) {
        // The strum key plays the held notes. With latch a key stays among them until it is
        // pressed again, so one pointer gathers a chord key by key (the held keys alone would
        // never be more than the one under it).
        if (latchEnabled_ && key.isSelected()) {
            --numKeysDown_;
            key.setSelected(false);
        } else {
            ++numKeysDown_;
            key.setSelected(true);
        }
        // Comes after setSelected, because _selectedKeys reads that flag.
        if (strumController) strumController->setActiveNotes(latchEnabled_ ? _selectedKeys() : getActiveKeys());
        if (key.isSelected() && delegate) delegate->keyboardViewDidReceiveKeyDown(key.note);
        return;
    }
    // XY pads send from keyboardKeyDidRegisterMovement, so the press itself plays nothing.
    if (layout_ == 6) return;
    // With latch, a second press is the release. The note-off uses the channel stored in
    // channelMap, since the new touch may carry another one than the note-on went out on.
    if (latchEnabled_ && key.isSelected()) {
        --numKeysDown_;
        key.setSelected(false);
        int c = 0;
        if (auto it = channelMap.find(key.note); it != channelMap.end()) {
            c = it->second;
            channelMap.erase(it);
        }
        mpeChannels.release(c);
        state.channel = c;
        _handleNoteEventForKey(key, false, state);
        _reportKeyUp(key);
        return;
    }
    // The old notes end before the new key is counted and recorded, or _releaseLatchedKeys would
    // take the new one with them.
    if (latchEnabled_ && exclusiveLatch) {
        _releaseLatchedKeys(false);
    } else if (latchEnabled_ && layout_ == 4) {
        _releaseLatchedKeys(true);
    }
    ++numKeysDown_;
    key.setSelected(true);
    if (delegate) {
        delegate->keyboardViewDidReceiveYSlide(key.note, state.ySlide);
        delegate->keyboardViewDidReceiveKeyDown(key.note);
        delegate->keyboardViewDidReceiveKeyDownFromKey(key);
    }
    // Marks the channel as in use; the releases in keyboardKeyUp and on the latch paths are its
    // counterpart.
    mpeChannels.take(state.channel);
    const float v = _noteVelocity(key);

    // The first three presses record their note within the octave and also sound as usual. From
    // then on a lone key plays all three on top of its own note: 60, 64 and 67 are kept as 0, 4
    // and 7, and a press of 62 plays 62, 66 and 69. A second key held along with it plays
    // normally.
    if (chordMemoryEnabled_) {
        if (chordMemory.size() < 3) {
            chordMemory.push_back(key.note % 12);
        } else if (numKeysDown_ <= 1) {
            for (std::size_t i = 0; i < chordMemory.size(); ++i) {
                const int c = _chordNoteChannel(state.channel, i);
                const int n = key.note + chordMemory[i];
                sendMIDINote(n, true, c, v);
                channelMap[n] = c;
            }
            return;
        }
    }
    // Nothing is sent here: the press is only entered in channelMap.
    if (noteRepeatEnabled_ || arpEnabled_) {
        // A chord key holds its whole chord, each note on the channel its note-off goes out on.
        if (key.isChord) {
            const std::vector<int> chord = key.chordNotes();
            for (std::size_t i = 0; i < chord.size(); ++i) channelMap[chord[i]] = _chordNoteChannel(state.channel, i);
        } else {
            channelMap[key.note] = state.channel;
        }
        return;
    }
    const std::vector<int> chord = key.isChord ? key.chordNotes() : std::vector<int>{};
    if (key.isChord) {
        for (std::size_t i = 0; i < chord.size(); ++i) {
            const int c = _chordNoteChannel(state.channel, i);
            sendMIDINote(chord[i], true, c, v);
            // Each chord note is recorded with its own channel, so that _releaseLatchedKeys can
            // end it there.
            channelMap[chord[i]] = c;
        }
        if (chordBassOutputEnabled && !chord.empty()) {
            // Remembered because a later chord has another first note, and the latch release must
            // end this one. A first note of 60 with chordBassOctave 1 gives 48.
            lastChordBassNote_ = chord.front() - 12 * chordBassOctave;
            sendMIDINote(lastChordBassNote_, true, chordBassOutputChannel, v);
        }
        return;
    }
    channelMap[key.note] = state.channel;
    sendMIDINote(key.note, true, state.channel, v);
}

void QXKeyboardView::keyboardKeyUp(QXKeyboardKey& key, KeyState state) {
    plat::diagDebug("[KEYBOARD] key up: %i ch:%i\n", key.note, state.channel);
    // The lifted touch has already left activeKeys_, so the strum keeps only the notes still held.
    if (controllerType_ == 3 && !latchEnabled_ && strumController) strumController->setActiveNotes(getActiveKeys());
    if (layout_ == 6) {
        const int type = key.tag() == 0 ? xyTypeA : key.tag() == 1 ? xyTypeB : -1;
        if (type == 1 && lastXYOutNote_ > 0) {
            sendMIDINote(lastXYOutNote_, false, state.channel, 0.0f);
            // -1 means no note sounds, so the next touch on the same degree plays it again instead
            // of being taken for a repeat.
            lastXYOutNote_ = -1;
        }
        return;
    }
    // With latch a lift changes nothing; the key's next press ends the note.
    if (latchEnabled_) return;
    --numKeysDown_;
    key.setSelected(false);
    _reportKeyUp(key);
    // Once the chord is complete, channelMap holds notes that are not the key's own, so all of
    // them are ended together.
    if (chordMemoryEnabled_ && chordMemory.size() >= 3 && !channelMap.empty()) {
        for (const auto& [n, ch] : channelMap) sendMIDINote(n, false, ch, 0.0f);
        channelMap.clear();
        return;
    }
    // A second finger still on the key keeps its entry.
    if (key.activeTouches().empty()) channelMap.erase(key.note);
    mpeChannels.release(state.channel);
    _handleNoteEventForKey(key, false, state);
}

void QXKeyboardView::_handleNoteEventForKey(QXKeyboardKey& key, bool keyDown, KeyState state) {
    if (!key.isChord) {
        sendMIDINote(key.note, keyDown, state.channel, 0.0f);
        return;
    }
    // The same order of notes and the same channel rule as at key-down, so each note-off matches
    // its note-on.
    const std::vector<int> chord = key.chordNotes();
    for (std::size_t i = 0; i < chord.size(); ++i) {
        const int c = _chordNoteChannel(state.channel, i);
        sendMIDINote(chord[i], keyDown, c, 0.0f);
        channelMap.erase(chord[i]);
    }
    if (chordBassOutputEnabled && !chord.empty())
        sendMIDINote(chord.front() - 12 * chordBassOctave, false, chordBassOutputChannel, 0.0f);
}

// Shifts the selection so that its lowest note falls on the pressed key, without sending MIDI.
// With 60, 64 and 67 latched, pressing 62 gives a shift of 2, so keys 62, 66 and 69 light up.
void QXKeyboardView::transposeWithKey(QXKeyboardKey& key, KeyState) {
    std::vector<int> sorted = getLatchedKeys();  // ascending: the map is ordered
    const int low = sorted.empty() ? 0 : sorted.front();
    const int shift = key.note - low;
    for (const auto& k : keys()) {
        const int n = k->note - shift;
        if (std::binary_search(sorted.begin(), sorted.end(), n)) {
            // Keeps the note from before the shift, so the next press measures from the same
            // lowest note and shifts do not add up.
            channelMap[n] = 1;
            k->setSelected(true);
        } else {
            channelMap.erase(n);
            k->setSelected(false);
        }
        k->setNeedsDisplay();
    }
}

// --- Expression and channels ----------------------------------------------------------------------------------------

// The channel of a chord's i-th note: per-note channels give each note the next member channel
// after the key's own, wrapping within 1 to count - 1 so none lands on the manager channel 0;
// one channel for all otherwise.
int QXKeyboardView::_chordNoteChannel(int keyChannel, std::size_t i) const {
    if (midiOutputMode != 1 || keyChannel < 1) return keyChannel;
    const int members = std::clamp(mpeChannelCount_, 2, kMaxChannels) - 1;
    // With 16 channels there are 15 members. A key on channel 14 puts its notes on 14, 15 and then
    // 1. The lower limit of 2 above keeps members at 1 or more, so the remainder has a valid
    // divisor.
    return 1 + (keyChannel - 1 + static_cast<int>(i % static_cast<std::size_t>(members))) % members;
}

int QXKeyboardView::nextAvailableMIDIChannelForKey(QXKeyboardKey& key) {
    // With 15 channels held none is left to give out, so further keys share channel 1. This comes
    // before the layout rules and holds for them too.
    if (mpeChannels.active.size() >= 15) return 1;
    if (layout_ == 6) {
        if (key.tag() == 0) return xyChannelA;
        if (key.tag() == 1) return xyChannelB;
    }
    if (layout_ == 5 && drumOutputMode == 1) {
        // Takes the first pad with this note, so two pads set to the same note share a channel. A
        // note on no pad goes to channel 0.
        auto it = std::find(drumPadNotes.begin(), drumPadNotes.end(), key.note);
        if (it == drumPadNotes.end()) return 0;
        // Position + 1, kept within the four-bit channel field: the sixteenth pad shares 15.
        return std::min(static_cast<int>(it - drumPadNotes.begin()) + 1, kMaxChannels - 1);
    }
    if (midiOutputMode == 0) return outputChannel();
    return mpeChannels.next(mpeChannelCount_, key.isChord);
}

int QXKeyboardView::outputChannel() const {
    // The setting counts from 1 and messages from 0: 10 gives 9. Anything below 1 gives 0 and
    // anything above 16 gives 15.
    return midiOutputChannel < 1 ? 0 : std::min(midiOutputChannel - 1, kMaxChannels - 1);
}

void QXKeyboardView::keyboardKeyDidRegisterMovement(QXKeyboardKey& key, KeyState state) {
    // The delegate hears of each movement whether or not glide, slide and pressure are enabled;
    // those switches only govern the MIDI below.
    if (delegate) {
        delegate->keyboardViewDidReceiveAftertouch(key.note, key.pressure);
        delegate->keyboardViewDidReceivePitchbend(key.xSlide);
        delegate->keyboardViewDidReceiveYSlide(key.note, state.ySlide);
    }
    const int ch = state.channel;
    const plat::Point p = key.trackingPoint;
    const double w = key.frame().size.width;
    const double h = key.frame().size.height;
    if (xyController && &key == xyController.get()) {
        // Beyond an edge the value stays at that end. Across a width of 200, x = 50 gives 31. The
        // vertical value is turned round, so the top is 127.
        const int vx = p.x < 0 ? 0 : p.x > w ? 127 : static_cast<int>(127.0 * p.x / w);
        const int vy = p.y < 0 ? 127 : p.y > h ? 0 : static_cast<int>(127.0 * (1.0 - p.y / h));
        // Its touches carry channel 0: it sends where the keyboard's one channel is.
        sendMIDICC(key.xCC, vx, outputChannel());
        sendMIDICC(key.yCC, vy, outputChannel());
        return;
    }
    if (layout_ == 6) {
        const bool padA = key.tag() == 0;
        const int c = padA ? xyChannelA : xyChannelB;
        const int type = padA ? xyTypeA : xyTypeB;
        // A pad with no width or height gives 0 instead of dividing by zero.
        const double fx = std::clamp(w > 0 ? p.x / w : 0.0, 0.0, 1.0);
        const double fy = std::clamp(h > 0 ? p.y / h : 0.0, 0.0, 1.0);
        const int vx = static_cast<int>(127.0 * fx);
        const int vy = static_cast<int>(127.0 * (1.0 - fy));
        if (type == 0) {
            sendMIDICC(key.xCC, vx, c);
            sendMIDICC(key.yCC, vy, c);
        } else if (type == 1) {
            // The pad's width spans 12 steps of the scale table, not 12 semitones, starting at 12
            // times the octave. At octave 3 the middle gives 6 + 36 = 42, which in the major scale
            // on root 0 is note 72.
            const int i = static_cast<int>(12.0 * fx + 12.0 * octave);
            // A degree beyond the 70 scale entries has no note: nothing plays.
            if (i < 0 || i >= kScaleLength) return;
            const int n = currentScale_[static_cast<std::size_t>(i)];
            // A note goes out only when the finger reaches a new one, or each small move would
            // strike it again. The old note ends first, so one sounds at a time.
            if (n != lastXYOutNote_) {
                if (lastXYOutNote_ > 0) {
                    sendMIDINote(lastXYOutNote_, false, c, 0.0f);
                    lastXYOutNote_ = -1;
                }
                lastXYOutNote_ = n;
                sendMIDINote(n, true, c, 1.0f);
            }
            if (slideSendsPressure) {
                if (slidePressureType == 0) {
                    sendMIDIPressure(state.ySlide, c);
                } else {
                    sendMIDIPressurePoly(state.ySlide, c, n);
                }
            } else {
                sendMIDISlide(state.ySlide, c);
            }
        } else if (type == 2) {
            // Across is the mod wheel and up is the bend, from 0 at the bottom to 1 at the top.
            sendMIDIModWheel(static_cast<float>(fx), c);
            sendMIDIPitchbend(static_cast<float>(1.0 - fy), c);
        }
        return;
    }
    const std::vector<int> chord = key.isChord ? key.chordNotes() : std::vector<int>{};
    // A chord's expression goes to each of its notes' own channels, once a channel.
    std::vector<int> spread;
    // With one channel for the whole chord this leaves a single entry, so three notes get one bend
    // message and not three copies of it.
    for (std::size_t i = 0; i < chord.size(); ++i)
        if (const int c = _chordNoteChannel(ch, i); std::find(spread.begin(), spread.end(), c) == spread.end())
            spread.push_back(c);
    // The piano layout sends no bend, matching touchesMoved, where sliding sideways changes keys
    // instead.
    if (glideEnabled && layout_ != 0) {
        const float b = state.xSlide;
        if (key.isChord) {
            for (int c : spread) sendMIDIPitchbend(b, c);
        } else if (chordMemoryEnabled_) {
            // The sounding notes are the remembered chord's, so the bend goes to the channels
            // recorded for them.
            for (const auto& [n, c] : channelMap) sendMIDIPitchbend(b, c);
        } else {
            sendMIDIPitchbend(b, ch);
        }
    }
    if (slideEnabled) {
        const float y = state.ySlide;
        if (key.isChord) {
            if (slideSendsPressure && slidePressureType == 0) {
                for (int c : spread) sendMIDIPressure(y, c);
            } else if (slideSendsPressure) {
                // Poly pressure names a note, so it goes to each chord note; spread holds channels
                // only and would not do.
                for (std::size_t i = 0; i < chord.size(); ++i) sendMIDIPressurePoly(y, _chordNoteChannel(ch, i), chord[i]);
            } else {
                for (int c : spread) sendMIDISlide(y, c);
            }
        } else if (slideSendsPressure && slidePressureType == 0) {
            sendMIDIPressure(y, ch);
        } else if (slideSendsPressure) {
            sendMIDIPressurePoly(y, ch, key.note);
        } else {
            sendMIDISlide(y, ch);
        }
    }
    if (pressureEnabled) {
        // Goes out after the slide, so where both use channel pressure on one channel the receiver
        // ends on this value.
        const float q = state.pressure;
        if (key.isChord) {
            for (int c : spread) sendMIDIPressure(q, c);
        } else {
            sendMIDIPressure(q, ch);
        }
    }
}

// Strummed notes sound at full velocity and are not entered in channelMap, so it is left to the
// strum controller to ask for their note-off below.
void QXKeyboardView::strumControllerDidGenerateNote(int note, int channel) { sendMIDINote(note, true, channel, 1.0f); }

void QXKeyboardView::strumControllerShouldTurnOffNote(int note, int channel) { sendMIDINote(note, false, channel, 0.0f); }

// --- Encoders and output ---------------------------------------------------------------------------------------------

void QXKeyboardView::_sendEncoded(const std::optional<QXKeyboardMIDIMessage>& message, bool copyToDestination) {
    // The encoder gives no message for values it cannot express, and then nothing goes out on
    // either path.
    if (!message) return;
    // The main output comes first; the destination gets the same bytes as an extra copy if it is
    // set and asked for.
    _sendMIDI(0, 0, message->length, message->bytes.data());
    if (copyToDestination && midiDestination)
        midiDestination->sendBytes(message->bytes.data(), static_cast<std::size_t>(message->length));
}

void QXKeyboardView::sendMIDINote(int note, bool on, int channel, float velocity) {
    _sendEncoded(QXKeyboardMIDIEncoder::note(note, on, channel, velocity), true);
}

void QXKeyboardView::sendMIDIPitchbend(float bend, int channel) {
    _sendEncoded(QXKeyboardMIDIEncoder::pitchbend(bend, channel), true);
}

void QXKeyboardView::sendMIDIModWheel(float value, int channel) {
    _sendEncoded(QXKeyboardMIDIEncoder::modWheel(value, channel), true);
}

void QXKeyboardView::sendMIDICC(int controller, int value, int channel) {
    _sendEncoded(QXKeyboardMIDIEncoder::controller(controller, value, channel), true);
}

void QXKeyboardView::sendMIDIPressure(float pressure, int channel) {
    const QXKeyboardMIDIMessage message = QXKeyboardMIDIEncoder::pressure(pressure, channel);
    _sendEncoded(message, true);
    plat::diagDebug("sending pressure: %i\n", message.bytes[1]);
}

void QXKeyboardView::sendMIDIPressurePoly(float pressure, int channel, int note) {
    // Unlike plain pressure this encoder may return nothing, so the log line has to check before
    // it reads the bytes.
    const std::optional<QXKeyboardMIDIMessage> message = QXKeyboardMIDIEncoder::polyPressure(pressure, channel, note);
    _sendEncoded(message, true);
    if (message) plat::diagDebug("sending poly pressure: %i for note: %i\n", message->bytes[2], note);
}

void QXKeyboardView::sendMIDISlide(float value, int channel) {
    _sendEncoded(QXKeyboardMIDIEncoder::slide(slideCC, value, channel), true);
}

// Reaches the receiver only: channelMap, the channel pool and the key states stay as they are.
void QXKeyboardView::_sendAllNotesOff() {
    // On the channel the keys play on, which a unit listening on one channel takes; never copied
    // to the destination.
    _sendEncoded(QXKeyboardMIDIEncoder::controller(0x7B, 0, outputChannel()), false);
}

// Uses one route, the first that is set: the output block, then the queue, then the older-style
// block passed in midiBlock. The time and cable arguments are ignored; the blocks get the
// immediate time and cable 0.
void QXKeyboardView::_sendMIDI(std::int64_t, std::uint8_t, std::int64_t length, const std::uint8_t* bytes) {
    if (midiOutputBlock) {
        midiOutputBlock(plat::kEventSampleTimeImmediate, 0, length, bytes);
    } else if (midiQueue) {
        // The length is tested first, so an empty message is not read. This only logs; the bytes
        // are queued all the same.
        if (length > 0 && bytes[0] == 0xF0) plat::diagDebug("sysex\n");
        plat::PlistArray message;
        // The queue gets its own list of integers, so the caller's buffer need not outlive the
        // call.
        for (std::int64_t i = 0; i < length; ++i) message.emplace_back(static_cast<std::int64_t>(bytes[i]));
        midiQueue->putObject(plat::PlistValue(std::move(message)));
    } else if (midiBlock) {
        midiBlock(plat::kEventSampleTimeImmediate, 0, length, bytes);
    } else {
        plat::diagDebug("[KEYBOARD] unable to send MIDI msg: no output block\n");
    }
}

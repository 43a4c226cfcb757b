// The product editor's view loading: appearance defaults of the control classes, the state it
// starts with, the 15-per-second display link (its token goes with the view or the editor), the
// scope settings and the colour theme read from the editor's defaults suite.
#include "ui/editor/TZ1PluginViewController.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXMultiOptionSwitch.h"
#include "ui/controls/QXScopeView.h"
#include "ui/controls/QXSlider.h"

#include <atomic>

namespace {

// One flag for the whole process, shared by all editors. viewDidLoad reads it once, so it has to
// be set before an editor's view loads to have an effect there.
std::atomic<bool> tz1DisplayLinkHasPreferredRate{true};

// Margin between the scope and its container, taken off at every edge.
constexpr double kTZ1ScopeInset = 2.0;
constexpr int kTZ1ScopeFramesToSkip = 16;

}  // namespace

// Each label is half the length of the one before it. The array's size is fixed by kDivisionCount:
// a label too many does not compile, and one too few leaves a null pointer at the end.
const std::array<const char*, TZ1PluginViewController::kDivisionCount> TZ1PluginViewController::kDivisionLabels{
    "4/1", "2/1", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64"};

// Editors whose view is already loaded keep the frame interval they worked out then.
void TZ1PluginViewController::setDisplayLinkSupportsPreferredRate(bool supported) {
    tz1DisplayLinkHasPreferredRate.store(supported, std::memory_order_relaxed);
}

// Runs the base class first, then sets the control defaults, the starting state, the display link
// and the scope. The theme comes last because it overrides some of what is set here, such as the
// scope's line colour.
void TZ1PluginViewController::viewDidLoad() {
    QXAUViewController::viewDidLoad();

    plat::Appearance::set<QXKnob>("supportsLongPress", [](QXKnob& k) { k.setSupportsLongPress(true); });
    plat::Appearance::set<QXKnob>("font", [](QXKnob& k) { k.setFont(plat::Font::boldSystemFont(8)); });
    plat::Appearance::set<QXModernKnob>("titleIsAllCaps", [](QXModernKnob& k) { k.setTitleIsAllCaps(true); });
    plat::Appearance::set<QXModernKnob>("capMask8", [](QXModernKnob& k) { k.setCapMask(plat::Image::named("knob_top2"), 8); });
    plat::Appearance::set<QXModernKnob>("capMask2", [](QXModernKnob& k) { k.setCapMask(plat::Image::named("knob_top3"), 2); });
    plat::Appearance::set<QXMultiOptionSwitch>("titleColor",
                                               [](QXMultiOptionSwitch& s) { s.setTitleColor(plat::Color::white(0.55, 1.0)); });
    plat::Appearance::set<QXMultiOptionSwitch>(
        "titleFont", [](QXMultiOptionSwitch& s) { s.setTitleFont(plat::Font::systemFont(11, plat::FontWeight::medium)); });

    isStandalone = true;
    seqActiveTrack = 0;
    // Starts as visible, so update does its work from the first frame and does not wait for
    // viewDidAppear.
    isVisible = true;
    latchActive = false;

    // The closure below is handed to Appearance and may outlive this editor, so it holds the label
    // weakly. Once the label is gone, lock gives null and the knob gets no display label.
    std::weak_ptr<plat::Label> label = presetLabel;
    plat::Appearance::set<QXKnob>("displayLabel", [label](QXKnob& k) {
        k.setDisplayLabel(label.lock());
        k.setDisplayLabelPresists(false);
        k.setDisplayLabelShowsName(true);
    });
    plat::Appearance::set<QXButton>("shadowImage", [](QXButton& b) { b.setShadowImage(plat::Image::named("button_shadow")); });
    seqCtrlParameters.clear();

    // Worked out once and kept, because startDisplayLink uses it again each time the link returns
    // from its idle rate. Without support for a preferred rate the fixed fallback interval is
    // used.
    displayLinkFrameInterval_ = tz1DisplayLinkHasPreferredRate.load(std::memory_order_relaxed)
                                    ? plat::MainQueue::main().frameIntervalForRate(kDisplayLinkRate)
                                    : kDisplayLinkFallbackInterval;
    startDisplayLink(false);

    if (scope) {
        scope->setMode(0);
        scope->setSupportsZoom(false);
        scope->setFramesToSkip(kTZ1ScopeFramesToSkip);
        // Shrinks the scope by the inset on all four sides: a container of 200 by 80 with its
        // origin at 0 gives a frame at 2, 2 of 196 by 76. This is done once, from the bounds at
        // load time; if the container is gone, the scope keeps its frame.
        if (auto container = scopeContainer.lock()) {
            const plat::Rect b = container->bounds();
            scope->setFrame({b.origin.x + kTZ1ScopeInset, b.origin.y + kTZ1ScopeInset, b.size.width - 2 * kTZ1ScopeInset,
                             b.size.height - 2 * kTZ1ScopeInset});
        }
        scope->setBackgroundColor(plat::Color::clear());
        // A starting colour only: loadColorTheme replaces it at the end of this method.
        scope->setLineColor(plat::Color::rgb(1, 1, 0));
    }

    loadColorTheme();
}

// The link's callback holds a plain pointer to this editor, so it is cancelled here and does not
// go on running for an unloaded view.
void TZ1PluginViewController::viewDidUnload() {
    QXAUViewController::viewDidUnload();
    displayLink_.cancel();
}

void TZ1PluginViewController::viewDidAppear(bool animated) {
    QXAUViewController::viewDidAppear(animated);
    isVisible = true;
}

// The display link keeps running while the view is hidden; update sees the flag and returns at
// once.
void TZ1PluginViewController::viewDidDisappear(bool animated) {
    QXAUViewController::viewDidDisappear(animated);
    isVisible = false;
}

// Starts the link at the full or the idle rate. Assigning the new token replaces the one before
// it, so one link at a time drives update. The quiet count starts again from zero, so a link that
// has just returned to full rate must see a full run of still frames before it idles.
void TZ1PluginViewController::startDisplayLink(bool idle) {
    auto& queue = plat::MainQueue::main();
    displayLinkIdle_ = idle;
    quietFrames_ = 0;
    const int interval = idle ? queue.frameIntervalForRate(kDisplayLinkIdleRate) : displayLinkFrameInterval_;
    displayLink_ = queue.addDisplayLink(interval, [this](const plat::MainQueue::DisplayFrame&) { update(); });
}

// One frame of the display: copies the modulation levels to the four LEDs and, with x-ray on, to
// the knobs, then picks the link's rate from whether anything moved. The early returns leave the
// quiet count as it is, so a hidden editor or one without a matrix stays at its current rate.
void TZ1PluginViewController::update() {
    if (!isVisible.load(std::memory_order_relaxed)) return;
    const auto unit = audioUnit();
    QXDSPModMatrix* matrix = unit ? unit->getModMatrix() : nullptr;
    if (!matrix) return;
    // Single floats the render thread rewrites: relaxed loads, no ordering needed.
    auto first = [](float* buffer) { return buffer ? std::atomic_ref<float>(buffer[0]).load(std::memory_order_relaxed) : 0.0f; };
    // Collects movement from the LEDs and the knobs for the choice at the end. Movement brings an
    // idle link back to full rate or clears the quiet count; kDisplayLinkQuietFrames still frames
    // in a row put a full-rate link to idle.
    bool moved = false;
    // Position in shownLEDs_, moved on by every call of light. The calls must keep their order and
    // number from frame to frame, or a level is compared with that of another LED.
    std::size_t shown = 0;
    auto light = [&](const std::weak_ptr<QXLevelIndicatorView>& led, int slot) {
        const float value = first(matrix->sourceBuffers[static_cast<std::size_t>(slot)]);
        // An exact comparison with the last frame, so the smallest change counts as movement. The
        // value is stored in a separate statement because the || may skip its right-hand side.
        moved = moved || value != shownLEDs_[shown];
        shownLEDs_[shown++] = value;
        // Kept: unclamped, so a value above the maximum shows the error lens.
        if (auto l = led.lock()) l->setValue(value);
    };
    light(env1LED, TZ1Unit::kEnvelope1Slot);
    light(env2LED, TZ1Unit::kEnvelope2Slot);
    light(lfoLED, TZ1Unit::kLFO1Slot);
    light(lfoResetLED, kLFO2Slot);
    // Costs a map lookup for each knob with a parameter on every frame, so it runs only with x-ray
    // on and the map present.
    if (xrayEnabled && parameterIDtoModDestMap) {
        for (const auto& c : controls) {
            auto* knob = dynamic_cast<QXModernKnob*>(c.get());
            if (!knob || !knob->auParameter()) continue;
            const auto it = parameterIDtoModDestMap->find(knob->auParameter()->identifier());
            // A destination of 0 or below counts as none, and one at or past kSlots would read
            // beyond the buffers.
            if (it == parameterIDtoModDestMap->end() || it->second <= 0 || it->second >= QXDSPModMatrix::kSlots) continue;
            const float v = first(matrix->destinationBuffers[static_cast<std::size_t>(it->second)]);
            // A zero is not passed on to the knob. Any other value counts as movement even when it
            // stays the same, so a steady modulation keeps the link at full rate.
            if (v != 0.0f) {
                knob->setActivityValue(v);
                moved = true;
            }
        }
    }
    // Replacing the link from inside its own call is safe: the old one is not called again.
    if (moved && displayLinkIdle_) startDisplayLink(false);
    else if (!moved && !displayLinkIdle_ && ++quietFrames_ >= kDisplayLinkQuietFrames) startDisplayLink(true);
    else if (moved) quietFrames_ = 0;
}

// The controls are changed later, on the main queue. The block holds the editor weakly, as it may
// be gone by the time the block runs; the cast then gives null and nothing happens.
void TZ1PluginViewController::prefsChanged(const plat::Notification& notification) {
    QXAUViewController::prefsChanged(notification);
    std::weak_ptr<plat::ViewController> self = weak_from_this();
    plat::MainQueue::main().async([self] {
        auto editor = std::dynamic_pointer_cast<TZ1PluginViewController>(self.lock());
        if (!editor || !editor->defaults) return;
        // A missing key counts as off.
        const bool enabled = editor->defaults->boolForKey(kLongPressEnabledKey).value_or(false);
        // Set on each existing knob directly, whereas viewDidLoad goes through Appearance.
        for (const auto& c : editor->controls)
            if (auto* knob = dynamic_cast<QXKnob*>(c.get())) knob->setSupportsLongPress(enabled);
    });
}

// --- Colour theme ----------------------------------------------------------------------------

TZ1PluginViewController::ColorThemePalette TZ1PluginViewController::colorThemePalette(long theme,
                                                                                      std::optional<plat::Color> main,
                                                                                      std::optional<plat::Color> accent) {
    // Works only from its arguments and touches neither the editor nor the defaults, so a palette
    // can be had without a loaded view.
    ColorThemePalette p;
    p.main = main;
    // Only 0 is the colour theme. Every other number, negative ones included, gives the monochrome
    // one.
    if (theme == 0) {
        p.accent = accent;
        p.grey = plat::Color::white(0.85, 1.0);
        p.backgroundImage = "bg";
    } else {
        // The monochrome theme uses one colour for both roles, so the accent passed in has no
        // effect here.
        p.accent = main;
        p.grey = plat::Color::white(0.75, 1.0);
        p.backgroundImage = "bg_mono";
    }
    // Only the hue of the main colour; a missing colour gives hue 0.
    const double hue = main ? main->toHSB().hue : 0.0;
    // Fixed saturation and brightness keep the text light whatever the main colour is. Hue 0 gives
    // a pale red of 1.0, 0.7, 0.7.
    p.pastel = plat::Color::hsb(hue, 0.3, 1.0, 1.0);
    p.capStyle = 1;
    return p;
}

// Reads the theme number, turns it into a palette and hands that to the views at hand and to the
// control classes through Appearance. Without a defaults suite or a stored number it takes theme
// 0. Views that no longer exist are skipped.
void TZ1PluginViewController::loadColorTheme() {
    const long theme = defaults ? defaults->integerForKey(kColorThemeKey).value_or(0) : 0;
    // The monochrome theme takes the grey variants of the two colours.
    const bool colour = theme == 0;
    const ColorThemePalette p = colorThemePalette(theme, plat::Color::named(colour ? "mainColor" : "monoMainColor"),
                                                  plat::Color::named(colour ? "accentColor" : "monoAccentColor"));
    // Plain local copies, so that the closures below can capture each colour by value. They are
    // kept after this method has returned, and a reference to the palette would then dangle.
    const auto accent = p.accent;
    const auto main = p.main;
    const plat::Color grey = p.grey;
    const plat::Color magenta = plat::Color::rgb(1, 0, 1);
    const plat::Color cyan = plat::Color::rgb(0, 1, 1);
    // Keeps a missing colour missing, so the view is given no tint rather than a translucent
    // made-up one.
    auto withAlpha = [](const std::optional<plat::Color>& c, double a) -> std::optional<plat::Color> {
        if (!c) return std::nullopt;
        return c->withAlpha(a);
    };

    if (auto container = scopeContainer.lock()) container->setTintColor(withAlpha(accent, 0.25));
    // Without an accent the line is clear and so cannot be seen.
    if (scope) scope->setLineColor(accent.value_or(plat::Color::clear()));

    using plat::Appearance;
    Appearance::set<QXModernKnob>("shadowOpacity", [](QXModernKnob& k) { k.setShadowOpacity(0.9f); });
    Appearance::set<QXModernKnob>("shadowOffset", [](QXModernKnob& k) { k.setShadowOffset(25.0f); });
    Appearance::set<QXModernKnob>("shadowType", [](QXModernKnob& k) { k.setShadowType(1); });
    Appearance::set<QXModernKnob>("tickMarksColor", [grey](QXModernKnob& k) { k.setTickMarksColor(grey); });
    Appearance::set<QXModernKnob>("titleColor", [grey](QXModernKnob& k) { k.setTitleColor(grey); });
    Appearance::set<QXSlider>("shadowType", [](QXSlider& s) { s.setShadowType(1); });
    Appearance::set<QXSlider>("tickMarksColor", [grey](QXSlider& s) { s.setTickMarksColor(grey); });
    Appearance::set<QXSlider>("shadowOpacity", [](QXSlider& s) { s.setShadowOpacity(1.0f); });
    Appearance::set<QXSlider>("tintColor", [accent](QXSlider& s) { s.setTintColor(accent); });
    Appearance::set<QXSlider>("titleColor", [grey](QXSlider& s) { s.setTitleColor(grey); });
    Appearance::set<QXModernKnob>("tintColor", [accent](QXModernKnob& k) { k.setTintColor(accent); });
    Appearance::set<QXModernKnob>("activityColor", [accent](QXModernKnob& k) { k.setActivityColor(accent); });
    const long capStyle = p.capStyle;
    Appearance::set<QXModernKnob>("topStyle", [capStyle](QXModernKnob& k) { k.setTopStyle(capStyle); });
    Appearance::set<QXModernKnob>("tickMarkLineWidth", [](QXModernKnob& k) { k.setTickMarkLineWidth(2.0); });
    Appearance::set<QXModernKnob>("routingModeColor", [magenta](QXModernKnob& k) { k.setRoutingModeColor(magenta); });
    Appearance::set<QXSlider>("routingModeColor", [magenta](QXSlider& s) { s.setRoutingModeColor(magenta); });
    Appearance::set<QXBoxView>("routingModeColor", [magenta](QXBoxView& b) { b.setRoutingModeColor(magenta); });
    Appearance::set<QXBoxView>("titleColor", [main](QXBoxView& b) { b.setTitleColor(main); });
    Appearance::set<QXButton>("tintColor", [accent](QXButton& b) { b.setTintColor(accent); });
    Appearance::set<QXLEDButton>("tintColor", [accent](QXLEDButton& b) { b.setTintColor(accent); });
    Appearance::set<QXLEDButton>("mappingModeTintColor", [cyan](QXLEDButton& b) { b.setMappingModeTintColor(cyan); });
    Appearance::set<QXLevelIndicatorView>("highlightColor", [magenta](QXLevelIndicatorView& l) { l.setHighlightColor(magenta); });
    Appearance::set<QXLevelIndicatorView>("tintColor", [accent](QXLevelIndicatorView& l) { l.setTintColor(accent); });
    // The display's tint is the main colour at 0.4 opacity, while its text takes the opaque pastel
    // of the same hue and so stands out from it.
    const auto lcdTint = withAlpha(main, 0.4);
    Appearance::set<QXLCDControl>("tintColor", [lcdTint](QXLCDControl& c) { c.setTintColor(lcdTint); });
    const plat::Color pastel = p.pastel;
    Appearance::set<QXLCDControl>("textColor", [pastel](QXLCDControl& c) { c.setTextColor(pastel); });
    // The tempo's badge reads as the LCDs do.
    if (auto tempo = tempoLabel.lock()) {
        tempo->setText(tempo->text());
        tempo->setTextColor(pastel);
        styleTempoText(*tempo);
    }

    if (auto box = mainBoxView.lock()) box->setBackgroundImage(plat::Image::named(p.backgroundImage));
    // Box frames, page and menu buttons inherit the screen's tint: grey too in the monochrome theme.
    if (!colour && main)
        if (plat::View* root = viewIfLoaded()) root->setTintColor(*main);
}

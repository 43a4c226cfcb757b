/*
 * Builds the standalone application's main window in code and registers the scenes reached from
 * it. The main scene's factory makes a controller whose view builder, buildMainView, creates the
 * views, names them as outlets and ties each control to an action or segue by name.
 * AppMainRootView then places those views at each layout, asking the controller for the keyboard's
 * height through callbacks. Those callbacks hold the controller by reference and the root holds
 * its parts as plain pointers, so both rely on the view tree's lifetime. Outlet, action and segue
 * names are matched as strings: a name changed here must change wherever it is used.
 * registerProductScenes registers the editor's boards first, because registerEditorStoryboards
 * copies from one of them.
 */
#include "app/AppMainScene.h"

#include "app/QXAboutViewController.h"
#include "app/QXAppRatingViewController.h"
#include "app/QXAudioSettingsViewController.h"
#include "app/QXMidiModeSelectorViewController.h"
#include "app/QXPresetStorageSelectorViewController.h"
#include "app/QXBatteryIndicatorView.h"
#include "app/QXKeyboardSettingsViewController.h"
#include "app/QXLaunchViewController.h"
#include "app/QXMIDISettingsTableViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "app/TZ1AppViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/TapGestureRecognizer.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TextInput.h"
#include "ui/controls/QXButton.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/editor/QXInitialAUViewController.h"
#include "ui/interface/QXBrowserToolScenes.h"
#include "ui/interface/QXPanelScenes.h"
#include "ui/interface/QXPresetBrowserScenes.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/interface/TZ1EditorScene.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXLevelMeterView.h"
#include "ui/controls/QXTextFader.h"
#include "ui/controls/QXVintageKnob.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace AppMainScene {
namespace {

using plat::Color;
using plat::Rect;

// The look's colours, from the one named-colour table the editor's scenes use too.
const Color& kMainBackground = QXSceneColors::kBackground;
const Color& kMainPanel = QXSceneColors::kPanel;
const Color& kMainLegend = QXSceneColors::kLegend;
const Color& kMainDim = QXSceneColors::kDimLegend;
const Color& kMainAccent = QXSceneColors::kMain;
// A level knob's top in the strip, under its name; its level bar stands over the knob and its
// name, this far inside the strip's top and bottom edges.
constexpr double kMainLevelKnobTop = 13.0, kMainLevelBarInset = 2.0;
// Wide enough for the meter's scale labels apart; the selectors for a port name.
constexpr double kMainMeterWidth = 88, kMainSelectorWidth = 116;
// The least width of a message sheet's close button, which grows with its title, and the fixed
// height that the sheet's text must leave free.
constexpr double kMainCloseButtonWidth = 72, kMainCloseButtonHeight = 28;
// The button columns either side of the keys, and how far down they reach.
constexpr double kMainKeyboardSide = 168;
// The lowest button row on either side starts at 98 and is 22 high, so it ends at 120; 124 leaves
// 4 points under it. Moving or adding a row in buildMainView means changing this too, or the
// library and the keyboard settings will cover the buttons.
constexpr double kKeyboardButtonsHeight = 124;
// The shrinking of a grid button's title stops at this size even when the title still overflows,
// so that loop ends for a title of any length.
constexpr double kMainButtonMinFont = 8.0;
// The preset library beside the editor: factory, user, all and favourite presets in tabs.
constexpr double kLibraryWidth = 340;
// The least height that shows the library's tabs and a few rows of its list.
constexpr double kLibraryMinHeight = 200;

// The main screen's root: places the strip, the editor area and the keyboard area, whose
// height the screen decides. Escape, with nothing presented, reaches it.
class AppMainRootView : public plat::View, public plat::TextInput {
public:
    using View::View;
    // The root takes part in text input for the sake of Escape; typed characters are dropped.
    void insertText(std::string_view) override {}
    // Without this, Escape would reach the root just when it had the focus, which a plain
    // container seldom has.
    bool takesKeysWithoutFocus() const override { return true; }
    void editingKey(plat::EditingKey key) override {
        if (key == plat::EditingKey::escape && escape) escape();
    }
    // buildMainView sets these three callbacks, and each keeps a reference to the controller, so
    // the root must not outlive it. An unset one is skipped, or for the height replaced by 170.
    std::function<void()> escape;
    // Asked anew at each layout and not stored: after the controller's answer changes, the root
    // needs another layout before the screen shows it.
    std::function<double()> keyboardHeight;
    // Runs once the editor area has its new frame, since the fitting reads that area's bounds.
    std::function<void(plat::View&)> fitEditor;
    // The tokens of the connections made while building, kept here so that they last as long as
    // the views they join.
    std::vector<plat::RegistrationToken> actions;
    // Plain pointers to views held by the view tree. They are null until buildMainView fills them
    // in, hence the test before each use in layoutSubviews.
    plat::View* strip = nullptr;
    plat::View* editorArea = nullptr;
    plat::View* keyboardArea = nullptr;
    plat::View* keyboardSettings = nullptr;
    plat::View* keyboardControls = nullptr;
    plat::View* keyboardAids = nullptr;
    plat::View* keyboard = nullptr;
    plat::View* battery = nullptr;
    plat::View* library = nullptr;
    // Listed from the right edge inwards: the first entry stands outermost.
    std::vector<plat::View*> rightAligned;

    // Places everything from the window's current size and the keyboard height, keeping no state
    // between calls, so it may run at any time, also while the tree is still half built.
    void layoutSubviews() override {
        const double w = bounds().size.width, h = bounds().size.height;
        // The keyboard gets at most what is left under the strip. The inner max keeps the upper
        // limit from going below zero in a window shorter than the strip, because std::clamp
        // requires the lower limit not to exceed the upper one.
        const double kb = std::clamp(keyboardHeight ? keyboardHeight() : 170.0, 0.0, std::max(0.0, h - kStripHeight));
        if (strip) strip->setFrame({0, 0, w, kStripHeight});
        if (editorArea) {
            editorArea->setFrame({0, kStripHeight, w, std::max(0.0, h - kStripHeight - kb)});
            if (fitEditor) fitEditor(*editorArea);
        }
        if (keyboardArea) keyboardArea->setFrame({0, h - kb, w, kb});
        if (library) {
            // Beside the editor; when the keys leave no room for a list (performance mode), over
            // the keys below the keyboard's button columns, so KEYBOARD SETUP and PERF stay in reach.
            double y = kStripHeight, lh = h - kStripHeight - kb;
            // With the keys filling everything under the strip, lh comes out as 0 and the library
            // moves to 124 below the keyboard's top. Capping y at h keeps the remaining height
            // from going negative.
            if (lh < kLibraryMinHeight) {
                y = std::min(h, std::max(kStripHeight, h - kb + kKeyboardButtonsHeight));
                lh = h - y;
            }
            // Flush with the right edge; a window narrower than 340 gives the library its whole
            // width, starting at 0.
            library->setFrame({std::max(0.0, w - kLibraryWidth), y, std::min(w, kLibraryWidth), std::max(0.0, lh)});
        }
        if (keyboardControls) keyboardControls->setFrame({0, 0, kMainKeyboardSide, kb});
        // The two columns and the keys are children of the keyboard area, so their y is 0 and not
        // the area's place in the window.
        if (keyboardAids) keyboardAids->setFrame({std::max(0.0, w - kMainKeyboardSide), 0, kMainKeyboardSide, kb});
        // The keys take what the columns leave: 1000 - 2 * 168 = 664 in a window 1000 wide, and
        // nothing in one of 336 or less.
        if (keyboard) keyboard->setFrame({kMainKeyboardSide, 0, std::max(0.0, w - 2 * kMainKeyboardSide), kb});
        if (keyboardSettings) {
            // Above the keyboard; when the keys fill the window (performance mode), below the
            // keyboard's button columns, so KEYBOARD SETUP and PERF stay in reach.
            double y = h - kb - kKeyboardSettingsHeight;
            // If the panel is taller than the space under the button columns, it moves up until
            // its bottom meets the window's, though not above the strip's lower edge.
            if (y < kStripHeight) y = std::min(h - kb + kKeyboardButtonsHeight, std::max(kStripHeight, h - kKeyboardSettingsHeight));
            keyboardSettings->setFrame({0, y, w, kKeyboardSettingsHeight});
        }
        // Packs the right side from 8 points inside the edge with gaps of 6. In a strip 1000 wide
        // the battery (44) lands at 948, the presets column (64) at 878, the settings column (56)
        // at 816 and the info column (76) at 734. A hidden view is passed over without leaving a
        // gap. Just x changes; y and size stay as built.
        double x = w - 8;
        for (plat::View* v : rightAligned) {
            if (v->isHidden()) continue;
            Rect f = v->frame();
            x -= f.size.width;
            f.origin.x = x;
            v->setFrame(f);
            x -= 6;
        }
    }
};

// A button whose lit state only its action sets (BYPASS inverts it on each click): a touch
// neither lights nor clears it.
class MainActionLitButton : public QXButton {
public:
    using QXButton::QXButton;

protected:
    // The three tracking overrides go past QXButton straight to plat::Control, which still tracks
    // the touch and sends the events the action is connected to. They belong together: leaving one
    // out would bring QXButton's own handling back for that stage of the touch.
    bool beginTracking(const plat::Touch& touch, const plat::Event* event) override {
        return plat::Control::beginTracking(touch, event);
    }
    void endTracking(const plat::Touch* touch, const plat::Event* event) override {
        plat::Control::endTracking(touch, event);
    }
    void cancelTracking(const plat::Event* event) override { plat::Control::cancelTracking(event); }
};

// Hands back the pointer it was given with its own type, so a view can be made, added and kept in
// one expression. The plain pointers stored in the root count on the parent holding the view.
template <class T>
std::shared_ptr<T> mainAdd(plat::View& parent, std::shared_ptr<T> v) {
    parent.addSubview(v);
    return v;
}

// The toggle flag chooses the button's type and nothing else: both kinds are connected to
// touchUpInside by the callers, and the action decides what a click does.
std::shared_ptr<QXButton> mainButton(plat::View& parent, Rect frame, const std::string& title, bool toggle) {
    auto b = std::make_shared<QXButton>(frame);
    b->setTitle(title);
    b->setType(toggle ? QXButton::kToggle : QXButton::kMomentary);
    parent.addSubview(b);
    return b;
}

std::shared_ptr<plat::Label> mainLabel(plat::View& parent, Rect frame, const std::string& text, double size,
                                       Color color = kMainDim) {
    auto l = std::make_shared<plat::Label>(frame);
    l->setText(text);
    l->setFont(plat::Font::systemFont(size));
    l->setTextColor(color);
    l->setTextAlignment(plat::TextAlignment::center);
    parent.addSubview(l);
    return l;
}

// The input and output levels: small metal knobs whose value arc shows the level; while one
// turns, its level bar stands over it within the strip, so the meters beside the knob and the
// editor below (its controls, status and tempo badge) stay in view. Its name stands above.
std::shared_ptr<QXVintageKnob> mainLevelKnob(plat::View& strip, double x, const std::string& title) {
    // The knob is 40 square with its top at 13, leaving the band above it for the separate name
    // label.
    auto k = std::make_shared<QXVintageKnob>(Rect{x, kMainLevelKnobTop, 40, 40}, 1, true);
    // Called by hand because the view is built in code and no nib is there to wake it; the meters
    // and the keyboard need the same.
    k->awakeFromNib();
    // The bar's place is given from the knob's own top: 2 - 13 = -11 puts it 2 points below the
    // strip's top edge, and its height leaves the same 2 points at the bottom. Both follow the
    // constants, so moving the knob keeps the bar inside the strip.
    k->setOverlayPinned(kMainLevelBarInset - kMainLevelKnobTop, kStripHeight - 2 * kMainLevelBarInset);
    k->setBaseColor(QXSceneColors::kControlBody);
    k->setLabel(title);
    // The knob's own label would repeat the name drawn above it; it may be absent, hence the test.
    if (k->textLabel()) k->textLabel()->setHidden(true);
    strip.addSubview(k);
    // Fills the band over the knob, from 2 down to 13.
    auto name = std::make_shared<plat::Label>(Rect{x, 2, 40, kMainLevelKnobTop - 2});
    name->setText(title);
    name->setFont(plat::Font::systemFont(9, plat::FontWeight::semibold));
    name->setTextColor(kMainLegend);
    name->setTextAlignment(plat::TextAlignment::center);
    strip.addSubview(name);
    return k;
}

// Joins a control's events to an action known by its name: the controller is told of the
// connection, then a target is added that performs the action with the control as sender. The
// target keeps the controller by reference and the control as a plain pointer, so it owns neither;
// its token goes to the root.
void mainConnect(AppMainRootView& root, plat::ViewController& vc, plat::Control& control, std::uint32_t events,
                 const std::string& action) {
    plat::Control* raw = &control;
    vc.noteConnection(plat::ViewController::Connection::Kind::action, action, raw);
    root.actions.push_back(control.addTarget(events, [&vc, action, raw](plat::Control&, const plat::Event*) {
        vc.performAction(action, plat::Sender(static_cast<plat::View*>(raw)));
    }));
}

// The embedded editor is laid out for its design width: a narrower area shows all of it scaled
// down, its bounds stretched to fill the area's height. The initial editor sizes its own editor
// once, at load, so that one follows the bounds here (else touches beyond its first size miss).
void mainFitEditor(TZ1AppViewController& vc, plat::View& area) {
    // Nothing is fitted until the editor exists, is loaded and sits in this very area.
    // isViewLoaded is tested before view(), since asking for the view would load it.
    const auto& editor = vc.pluginViewController;
    if (!editor || !editor->isViewLoaded() || editor->view().superview() != &area) return;
    plat::View& v = editor->view();
    const plat::Size size = area.bounds().size;
    const double design = TZ1EditorScene::kDefaultSize.width;
    // The scale does not exceed 1: a wider area gives the editor more room instead of enlarging
    // it. A width of 0, as before the first layout, counts as 1 and so avoids a division by zero
    // below.
    const double s = size.width > 0 && size.width < design ? size.width / design : 1.0;
    // Bounds and centre are set instead of the frame, because under a scale the frame is the
    // shrunken box. With an area at three quarters of the design width and 300 high, s is 0.75 and
    // the bounds are 400 high, which the scale brings back to 300.
    v.setTransform(plat::AffineTransform::scaling(s, s));
    v.setBounds({0, 0, size.width / s, size.height / s});
    v.setCenter({size.width / 2, size.height / 2});
    // Comes after the bounds are set, as the inner editor's frame is taken from them. Any other
    // kind of editor controller fails the cast and is left alone.
    if (auto* initial = dynamic_cast<QXInitialAUViewController*>(editor.get());
        initial && initial->pluginViewController && initial->pluginViewController->isViewLoaded())
        initial->pluginViewController->view().setFrame(v.bounds());
}

// Creates the whole tree and wires it, then hands it to the controller in the last step. Views
// added later draw over earlier ones: editor, strip, keyboard area, library, keyboard settings.
// Frames given here for the resizable parts are provisional, as the root's layout replaces them.
void buildMainView(TZ1AppViewController& vc) {
    auto root = std::make_shared<AppMainRootView>(Rect{0, 0, kDefaultSize.width, kDefaultSize.height});
    root->setBackgroundColor(kMainBackground);
    root->setTintColor(kMainAccent);
    root->keyboardHeight = [&vc] { return vc.keyboardContainerHeight(); };
    root->escape = [&vc] { vc.closeTopPanel(); };
    root->fitEditor = [&vc](plat::View& area) { mainFitEditor(vc, area); };
    const auto up = plat::ControlEvent::touchUpInside;
    const auto changed = plat::ControlEvent::valueChanged;

    // Editor area first: the strip and keyboard draw over it.
    auto editor = mainAdd(*root, std::make_shared<plat::View>());
    // The editor's content is cut at the area's edges, so it cannot spill onto its neighbours.
    editor->setClipsToBounds(true);
    root->editorArea = editor.get();
    vc.setOutlet("auContainerView", editor);

    auto strip = mainAdd(*root, std::make_shared<plat::View>());
    strip->setBackgroundColor(kMainPanel);
    root->strip = strip.get();

    // The running left edge for the strip's controls. next returns the current edge and moves on
    // by the width plus a gap of 6: the tempo fader gets 8 and the control after it 8 + 84 + 6 =
    // 98. Each call uses up a place, so it must be called once per control and in visual order.
    double x = 8;
    auto next = [&x](double width) {
        const double at = x;
        x += width + 6;
        return at;
    };
    auto tempo = mainAdd(*strip, std::make_shared<QXTextFader>(Rect{next(84), 12, 84, 32}));
    // Range and starting value are set before the action is connected, so building the screen
    // cannot send a tempo.
    tempo->setMinValue(20);
    tempo->setMaxValue(250);
    tempo->setTitle(std::string("BPM"));
    tempo->setValue(120);
    vc.setOutlet("tempoFader", tempo);
    mainConnect(*root, vc, *tempo, changed, "setTempo:");
    // The fader tracks touches itself and sends no repeat event: a double tap (or double click)
    // asks for a typed tempo.
    auto typeTempo = std::make_shared<plat::TapGestureRecognizer>();
    typeTempo->setNumberOfTapsRequired(2);
    // The recognizer watches alongside the fader: recognizing a tap must not cancel the touch the
    // fader is tracking, nor hold back its end, or dragging would suffer.
    typeTempo->setCancelsTouchesInView(false);
    typeTempo->setDelaysTouchesEnded(false);
    // A plain pointer, so that the closure does not own the fader its recognizer is attached to.
    plat::View* tempoRaw = tempo.get();
    vc.noteConnection(plat::ViewController::Connection::Kind::action, "typeTempo:", tempoRaw);
    root->actions.push_back(typeTempo->addTarget([&vc, tempoRaw](plat::GestureRecognizer& g) {
        // Other states of the gesture are ignored, so one double tap asks once.
        if (g.state() == plat::GestureState::ended) vc.performAction("typeTempo:", plat::Sender(tempoRaw));
    }));
    tempo->addGestureRecognizer(typeTempo);
    const std::pair<const char*, const char*> tempoButtons[] = {{"TAP", "tapTempo:"}, {"-", "tempoDown:"}, {"+", "tempoUp:"}};
    for (const auto& [title, action] : tempoButtons) {
        // For a one-character title, title[1] is the terminating zero and the button is 28 wide; a
        // longer one such as TAP gets 40.
        const double width = title[1] ? 40 : 28;
        mainConnect(*root, vc, *mainButton(*strip, {next(width), 14, width, 28}, title, false), up, action);
    }
    // Widens the gap between groups from 6 to 14. TAP stands at 98, minus at 144 and plus at 178,
    // so PLAY starts at 220.
    x += 8;
    auto play = mainButton(*strip, {next(44), 14, 44, 28}, "PLAY", true);
    // One button serves two outlets: whatever the controller does through either name shows on the
    // same control.
    vc.setOutlet("playButton", play);
    vc.setOutlet("transportStartButton", play);
    mainConnect(*root, vc, *play, up, "togglePlayback:");
    auto reset = mainButton(*strip, {next(44), 14, 44, 28}, "RESET", false);
    vc.setOutlet("transportResetButton", reset);
    mainConnect(*root, vc, *reset, up, "resetPlayback:");
    auto link = mainButton(*strip, {next(44), 14, 44, 28}, "LINK", false);
    vc.setOutlet("linkButton", link);
    mainConnect(*root, vc, *link, up, "menu:");
    // Uses the class whose light is left to the action, so a touch cannot show a state that
    // toggleByass: has not set.
    auto bypass = mainAdd(*strip, std::make_shared<MainActionLitButton>(Rect{next(52), 14, 52, 28}));
    bypass->setTitle("BYPASS");
    vc.setOutlet("bypassButton", bypass);
    x -= 8;
    mainConnect(*root, vc, *bypass, up, "toggleByass:");
    x += 8;

    auto inKnob = mainLevelKnob(*strip, next(40), "IN");
    vc.setOutlet("inputVolumeKnob", inKnob);
    mainConnect(*root, vc, *inKnob, changed, "setInputVolume:");
    auto inMeter = mainAdd(*strip, std::make_shared<QXLevelMeterView>(Rect{next(kMainMeterWidth), 8, kMainMeterWidth, 40}));
    inMeter->awakeFromNib();
    vc.setOutlet("inputLevelMeter", inMeter);
    auto outKnob = mainLevelKnob(*strip, next(40), "OUT");
    vc.setOutlet("outputVolumeKnob", outKnob);
    mainConnect(*root, vc, *outKnob, changed, "setOutputVolume:");
    auto outMeter = mainAdd(*strip, std::make_shared<QXLevelMeterView>(Rect{next(kMainMeterWidth), 8, kMainMeterWidth, 40}));
    outMeter->awakeFromNib();
    vc.setOutlet("outputLevelMeter", outMeter);
    auto mute = mainButton(*strip, {next(48), 14, 48, 28}, "MUTE", true);
    mainConnect(*root, vc, *mute, up, "toggleOutputMute:");

    // The route names, one above the other: a port name or the engine's "(null)" fits either.
    const double selectors = next(kMainSelectorWidth);
    // Both selectors share the x taken once from next and are stacked at 5 and 29, each 22 high,
    // the same two rows as the columns on the right.
    auto inSel = mainButton(*strip, {selectors, 5, kMainSelectorWidth, 22}, "Input", false);
    vc.setOutlet("inputSelector", inSel);
    mainConnect(*root, vc, *inSel, up, "showInputSelector:");
    auto outSel = mainButton(*strip, {selectors, 29, kMainSelectorWidth, 22}, "Output", false);
    vc.setOutlet("outputSelector", outSel);
    mainConnect(*root, vc, *outSel, up, "showOutputSelector:");

    // Right side, laid out from the right edge: battery, then three columns of two buttons: the
    // editor's presets over the preset library, audio over MIDI settings, about over what's new.
    auto battery = mainAdd(*strip, std::make_shared<QXBatteryIndicatorView>(Rect{0, 18, 44, 20}));
    battery->setTintColor(kMainLegend);
    vc.setOutlet("batteryIndicatorView", battery);
    // Makes a strip-high holder with two stacked buttons, so that the layout can move the pair as
    // one view. Its x stays 0 until the root packs rightAligned. The holder is returned first,
    // then the top and the bottom button.
    auto column = [&](double width, const char* top, const char* bottom, bool bottomToggles) {
        auto c = mainAdd(*strip, std::make_shared<plat::View>(Rect{0, 0, width, kStripHeight}));
        auto t = mainButton(*c, {0, 5, width, 22}, top, false);
        auto b = mainButton(*c, {0, 29, width, 22}, bottom, bottomToggles);
        return std::tuple{c, t, b};
    };
    auto [presetColumn, presets, libraryButton] = column(64, "PRESETS", "LIBRARY", true);
    mainConnect(*root, vc, *presets, up, "presetBrowse:");
    mainConnect(*root, vc, *libraryButton, up, "togglePresetLibrary:");
    vc.setOutlet("presetLibraryButton", libraryButton);
    vc.setOutlet("presetsButton", presets);
    auto [settingsColumn, audio, midi] = column(56, "AUDIO", "MIDI", false);
    // Segue buttons go round mainConnect because they perform a segue and not an action. The
    // button travels as sender: the audio, MIDI and about segues name no anchor outlet, so it is
    // the one view given along with them.
    plat::View* audioRaw = audio.get();
    plat::View* midiRaw = midi.get();
    vc.noteConnection(plat::ViewController::Connection::Kind::segue, QXAppViewController::kShowAudioSettingsSegue, audioRaw);
    vc.noteConnection(plat::ViewController::Connection::Kind::segue, QXAppViewController::kShowMidiSettingsSegue, midiRaw);
    root->actions.push_back(audio->addTarget(up, [&vc, audioRaw](plat::Control&, const plat::Event*) {
        vc.performSegue(QXAppViewController::kShowAudioSettingsSegue, audioRaw);
    }));
    root->actions.push_back(midi->addTarget(up, [&vc, midiRaw](plat::Control&, const plat::Event*) {
        vc.performSegue(QXAppViewController::kShowMidiSettingsSegue, midiRaw);
    }));
    auto [infoColumn, about, whatsNew] = column(76, "ABOUT", "WHAT'S NEW", false);
    plat::View* aboutRaw = about.get();
    vc.noteConnection(plat::ViewController::Connection::Kind::segue, QXAppViewController::kShowAboutSegue, aboutRaw);
    root->actions.push_back(about->addTarget(up, [&vc, aboutRaw](plat::Control&, const plat::Event*) {
        vc.performSegue(QXAppViewController::kShowAboutSegue, aboutRaw);
    }));
    mainConnect(*root, vc, *whatsNew, up, "showWelcome:");
    // The order decides the places: battery at the edge, then presets, settings and info further
    // left. A view missing from this list would stay at x 0, over the tempo fader.
    root->rightAligned = {battery.get(), presetColumn.get(), settingsColumn.get(), infoColumn.get()};

    // Keyboard area: octave and expression buttons left of the keys, the playing aids right.
    auto kbArea = mainAdd(*root, std::make_shared<plat::View>());
    kbArea->setBackgroundColor(kMainPanel);
    root->keyboardArea = kbArea.get();
    vc.setOutlet("keyboardContainer", kbArea);
    auto controls = mainAdd(*kbArea, std::make_shared<plat::View>());
    root->keyboardControls = controls.get();
    mainLabel(*controls, {8, 4, 152, 12}, "OCTAVES", 9);
    std::vector<std::shared_ptr<plat::View>> octaves;
    // Five buttons share one action, so the tag tells them apart: it runs from 0 to 4 while the
    // titles run from 1 to 5. At a step of 31 the last one ends at 8 + 124 + 28 = 160, in line
    // with the grid below.
    for (int i = 0; i < 5; ++i) {
        auto b = mainButton(*controls, {8.0 + i * 31.0, 18, 28, 22}, std::to_string(i + 1), false);
        b->setTag(i);
        mainConnect(*root, vc, *b, up, "setKeyboardOctaveRange:");
        octaves.push_back(b);
    }
    // Collected in ascending order, so an index into the collection equals the button's tag.
    vc.setOutletCollection("keyboardOctaveButtons", octaves);
    // Three buttons a row, 22 high, rows 26 apart; an empty title leaves the place free.
    struct MainKeyboardButton {
        // Empty for a button that the controller does not need to find again, such as PANIC; no
        // outlet is set then.
        const char* outlet;
        const char* title;
        const char* action;
        bool toggle;
    };
    // Fills cells from left to right, three to a row. VEL is the eighth entry, index 7: column 1
    // and row 2, hence x = 8 + 52 = 60 and y = 46 + 2 * 26 = 98.
    const auto buttonGrid = [&](plat::View& parent, double y0, std::initializer_list<MainKeyboardButton> buttons) {
        int i = 0;
        for (const MainKeyboardButton& spec : buttons) {
            const Rect frame{8.0 + (i % 3) * 52.0, y0 + (i / 3) * 26.0, 48, 22};
            // Counted before the test for an empty title, so that a skipped entry still uses up
            // its cell.
            ++i;
            if (!*spec.title) continue;
            auto b = mainButton(parent, frame, spec.title, spec.toggle);
            // A title wider than its button ("TRANSP") takes a smaller type, so the face is drawn.
            if (plat::Label* label = b->titleLabel())
                for (double size = label->font().size(); b->titleOverflows(b->bounds()) && size > kMainButtonMinFont; size -= 0.5)
                    label->setFont(label->font().withSize(size - 0.5));
            if (*spec.outlet) vc.setOutlet(spec.outlet, b);
            mainConnect(*root, vc, *b, up, spec.action);
        }
    };
    buttonGrid(*controls, 46,
               {{"", "OCT \xE2\x88\x92", "octaveDown:", false},
                {"", "OCT +", "octaveUp:", false},
                {"", "PANIC", "panic:", false},
                {"keyboardMPEButton", "MPE", "toggleMPEMode:", true},
                {"keyboardGlideButton", "GLIDE", "toggleGlide:", true},
                {"keyboardSliderButton", "SLIDE", "toggleSlide:", true},
                {"keyboardPressureButton", "PRESS", "togglePressure:", true},
                {"keyboardVelocityButton", "VEL", "toggleVelocity:", true},
                {"", "PERF", "togglePerformanceMode:", true}});

    auto aids = mainAdd(*kbArea, std::make_shared<plat::View>());
    root->keyboardAids = aids.get();
    mainLabel(*aids, {8, 4, 152, 12}, "PLAYING AIDS", 9);
    buttonGrid(*aids, 18,
               {{"keyboardLatchButton", "LATCH", "toggleLatch:", true},
                {"keyboardExclusiveLatchButton", "EXCL", "toggleExclusiveLatch:", true},
                {"keyboardTransposeButton", "TRANSP", "toggleTranspose:", true},
                {"keyboardChordMemoryButton", "CHORD", "toggleChordMemory:", true},
                {"keyboardNoteRepeatButton", "REPEAT", "toggleNoteRepeat:", true}});
    // Placed at 98 to line up with the lowest row of the left column; the five aids above it end
    // at 66. This is the button the library and the settings panel must leave uncovered.
    auto kbSetup = mainButton(*aids, {8, 98, 152, 22}, "KEYBOARD SETUP", true);
    mainConnect(*root, vc, *kbSetup, up, "toggleKeyboardSettings:");
    vc.setOutlet("keyboardSettingsButton", kbSetup);

    // The frame matches the default window with 170 high keys, the same height the root falls back
    // on; the layout then fits it to the real area.
    auto keyboard = std::make_shared<QXKeyboardView>(Rect{kMainKeyboardSide, 0, kDefaultSize.width - 2 * kMainKeyboardSide, 170});
    kbArea->addSubview(keyboard);
    keyboard->awakeFromNib();
    root->keyboard = keyboard.get();
    vc.setOutlet("keyboardView", keyboard);

    // Empty and hidden at first. The embed segue fills it by the outlet name set below, and being
    // added after the keyboard area lets it cover the keys when the editor leaves it no room.
    auto library = mainAdd(*root, std::make_shared<plat::View>());
    library->setBackgroundColor(kMainPanel);
    library->setClipsToBounds(true);
    library->setHidden(true);
    root->library = library.get();
    vc.setOutlet("presetTabsContainer", library);

    // Added last, so it draws in front of everything, the library included. It is also filled by
    // an embed segue through its outlet name.
    auto settings = mainAdd(*root, std::make_shared<plat::View>());
    settings->setBackgroundColor(kMainPanel);
    settings->setHidden(true);
    root->keyboardSettings = settings.get();
    vc.setOutlet("keyboardSettingsContainer", settings);

    // From here on the controller keeps the tree; everything must be connected by now, since the
    // local pointers end with this function.
    vc.setView(root);
}

// A short titled message, for the popovers and sheets the main screen shows. A sheet gets a
// close button: nothing outside it closes it.
class MainMessageViewController : public plat::ViewController {
public:
    plat::RegistrationToken closeAction;
    // What the close button does; Escape does the same.
    std::function<void()> close;
    // Reports Escape as unhandled when there is no close button, leaving the key to others.
    // Otherwise it takes the same path as the button, including the follow-up step.
    bool closeForEscape() override {
        if (!close) return false;
        close();
        return true;
    }
};

// `closeTitle` names the sheet's button (none: no button); `closed` runs with the presenting
// controller once the sheet has closed by it.
std::shared_ptr<plat::ViewController> mainMessageScene(const std::string& title, const std::string& text, plat::Size size,
                                                       const std::string& closeTitle = {},
                                                       std::function<void(plat::ViewController&)> closed = {}) {
    const bool closeButton = !closeTitle.empty();
    auto c = std::make_shared<MainMessageViewController>();
    c->setTitle(title);
    c->setPreferredContentSize(size);
    // The builder keeps copies of the arguments, because it may run long after this function has
    // returned.
    c->setViewBuilder([title, text, size, closeButton, closeTitle, closed](plat::ViewController& vc) {
        auto v = std::make_shared<plat::View>(Rect{0, 0, size.width, size.height});
        v->setBackgroundColor(kMainPanel);
        auto t = mainLabel(*v, {12, 12, size.width - 24, 18}, title, 13, kMainLegend);
        t->setFont(plat::Font::systemFont(13, plat::FontWeight::semibold));
        // With a button, 28 + 12 = 40 points are kept free. In a sheet 200 high the text then gets
        // 200 - 48 - 40 = 112 and ends at 148, and the button starts at 160.
        const double buttonRow = closeButton ? kMainCloseButtonHeight + 12 : 0;
        auto m = mainLabel(*v, {12, 36, size.width - 24, size.height - 48 - buttonRow}, text, 11, kMainDim);
        // Zero means no limit on lines, so the text wraps within its box.
        m->setNumberOfLines(0);
        if (closeButton) {
            // Estimates the title at 8 points a character plus 16 of margin: CLOSE comes to 56 and
            // is raised to 72, START PLAYING comes to 120.
            const double width = std::max(kMainCloseButtonWidth, 16.0 + 8.0 * static_cast<double>(closeTitle.size()));
            auto close = mainButton(*v, {size.width - 12 - width, size.height - 12 - kMainCloseButtonHeight, width,
                                         kMainCloseButtonHeight},
                                    closeTitle, false);
            // The closure below is stored in the controller itself, so a shared pointer here would
            // keep the controller alive for good.
            plat::ViewController* raw = &vc;
            // The cast holds because this builder is set on the MainMessageViewController made
            // above and on nothing else.
            auto& message = static_cast<MainMessageViewController&>(vc);
            // The presenter is looked up before the dismissal, while the link to it still exists.
            // For a message inside a navigation controller, as at the end of the set-up, it is the
            // navigation controller that was presented, so its presenter is taken.
            message.close = [raw, closed] {
                plat::ViewController* presenting = raw->presentingViewController();
                if (raw->navigationController()) presenting = raw->navigationController()->presentingViewController();
                // Held weakly, since the presenter may be gone by the time the closing has
                // finished.
                std::weak_ptr<plat::ViewController> weakPresenting =
                    presenting ? presenting->weak_from_this() : std::weak_ptr<plat::ViewController>();
                raw->dismiss(true, [weakPresenting, closed] {
                    // Waits for the dismissal to complete, so the follow-up can present something
                    // new from the same controller. An empty callback is not called, as that would
                    // throw.
                    if (auto p = weakPresenting.lock(); p && closed) closed(*p);
                });
            };
            message.closeAction = close->addTarget(plat::ControlEvent::touchUpInside,
                                                   [raw](plat::Control&, const plat::Event*) {
                                                       static_cast<MainMessageViewController*>(raw)->close();
                                                   });
        }
        vc.setView(v);
    });
    return c;
}

}  // namespace

// Registers the main scene and what its segues lead to on the application's own storyboard. The
// factories run when a scene is instantiated, so a registration creates no controller and each
// opening gets a fresh one.
void registerScenes() {
    using plat::SegueDefinition;
    using plat::SegueKind;
    plat::SceneDefinition main;
    main.identifier = kMainScene;
    main.make = [](const plat::Storyboard&) {
        auto vc = std::make_shared<TZ1AppViewController>();
        TZ1AppViewController* raw = vc.get();
        // The builder belongs to the controller it builds for, hence the plain pointer: a shared
        // one would make the controller own itself.
        vc->setViewBuilder([raw](plat::ViewController&) { buildMainView(*raw); });
        return vc;
    };
    // An empty anchor means that the segue names no outlet; the presentation style is not covered
    // and is set afterwards where a sheet is wanted.
    const auto segue = [](const char* identifier, SegueKind kind, const char* destination, const char* anchor = "") {
        SegueDefinition d;
        d.identifier = identifier;
        d.kind = kind;
        d.destination = destination;
        d.anchorOutlet = anchor;
        return d;
    };
    const SegueDefinition audio = segue(QXAppViewController::kShowAudioSettingsSegue, SegueKind::popover, kAudioSettingsScene);
    const SegueDefinition midi = segue(QXAppViewController::kShowMidiSettingsSegue, SegueKind::popover, kMidiSettingsScene);
    // The anchor is the IN knob's outlet from buildMainView, the control the message tells the
    // user to turn.
    const SegueDefinition muted =
        segue(QXAppViewController::kShowInputMutedSegue, SegueKind::popover, kInputMutedScene, "inputVolumeKnob");
    SegueDefinition whatsNew = segue(QXAppViewController::kShowWhatsNewSegue, SegueKind::presentModally, kWhatsNewScene);
    whatsNew.presentationStyle = plat::ModalPresentationStyle::formSheet;
    // An embed segue uses its anchor outlet as the container to fill; the name must match the one
    // buildMainView gave the hidden panel.
    const SegueDefinition keyboardSettings = segue(QXAppViewController::kEmbedKeyboardSettingsSegue, SegueKind::embed,
                                                   kKeyboardSettingsScene, "keyboardSettingsContainer");
    const SegueDefinition about = segue(QXAppViewController::kShowAboutSegue, SegueKind::popover, kAboutScene);
    SegueDefinition setUp = segue(QXAppViewController::kShowSetUpSegue, SegueKind::presentModally, kSetUpScene);
    setUp.presentationStyle = plat::ModalPresentationStyle::formSheet;
    const SegueDefinition presetTabs = segue(QXAppViewController::kEmbedPresetsSegue, SegueKind::embed,
                                             QXPresetBrowserScenes::kTabBarScene, "presetTabsContainer");
    main.segues = {audio, midi, muted, whatsNew, keyboardSettings, about, setUp, presetTabs};
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard, std::move(main));
    plat::Storyboard::setInitialScene(QXAppViewController::kStoryboard, kMainScene);
    // The preset library's tabs and what their tables open.
    QXBrowserToolScenes::registerScenes(QXAppViewController::kStoryboard);
    // Comes after the browser tool scenes, because the browser's tabs take them.
    QXPresetBrowserScenes::registerScenes(QXAppViewController::kStoryboard);

    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {QXAppViewController::kLaunchScene,
                                     [](const plat::Storyboard&) { return std::make_shared<QXLaunchViewController>(); },
                                     {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kKeyboardSettingsScene,
                                     [](const plat::Storyboard&) { return std::make_shared<QXKeyboardSettingsViewController>(); },
                                     {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kInputMutedScene, [](const plat::Storyboard&) {
                                         // No button title is passed, so the message has no close
                                         // button and leaves Escape to its popover.
                                         return mainMessageScene("Input muted",
                                                                 "The microphone input was muted to prevent feedback. "
                                                                 "Turn up IN to hear it.",
                                                                 {260, 96});
                                     }, {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kWhatsNewScene, [](const plat::Storyboard&) {
                                         // Read each time the scene is made; a bundle without the
                                         // entry gives an empty string and the title simply ends
                                         // after "in".
                                         const std::string version(plat::Bundle::main()
                                                                       .infoValue("CFBundleShortVersionString")
                                                                       .asString()
                                                                       .value_or(""));
                                         return mainMessageScene("What's new in " + version,
                                                                 "The standalone application: keyboard, MIDI devices, "
                                                                 "mapping and audio settings in one window.",
                                                                 {420, 200}, "CLOSE", [](plat::ViewController& presenting) {
                                                                     // Runs once the sheet has gone, which leaves the
                                                                     // main screen free to present the set-up next. The
                                                                     // presenter arrives as a plain controller, so
                                                                     // another kind of presenter fails the cast and
                                                                     // nothing follows.
                                                                     if (auto* main = dynamic_cast<QXAppViewController*>(&presenting))
                                                                         main->_showSetUpIfNecesarry();
                                                                 });
                                     }, {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kAboutScene, [](const plat::Storyboard&) { return std::make_shared<QXAboutViewController>(); },
                                     {segue(QXAboutViewController::kShowRatingSegue, SegueKind::presentModally, kRatingScene)}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kRatingScene, [](const plat::Storyboard&) { return std::make_shared<QXAppRatingViewController>(); },
                                     {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kSetUpScene, [](const plat::Storyboard& board) {
                                         // The set-up is one navigation stack: MIDI mode, then
                                         // preset storage, then the closing message, each reached
                                         // by a show segue from the step before. The first step
                                         // comes from the board itself, so kMidiModeScene must be
                                         // registered by the time this factory runs.
                                         auto nav = std::make_shared<plat::NavigationController>(
                                             board.instantiateViewController(kMidiModeScene));
                                         // Without the bar there is no back button, so the steps
                                         // lead forward through their continue segues.
                                         nav->setNavigationBarHidden(true, false);
                                         nav->setPreferredContentSize({420, 220});
                                         return nav;
                                     }, {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kMidiModeScene,
                                     [](const plat::Storyboard&) { return std::make_shared<QXMidiModeSelectorViewController>(); },
                                     {segue(QXMidiModeSelectorViewController::kContinueSegue, SegueKind::show, kPresetStorageScene)}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kPresetStorageScene,
                                     [](const plat::Storyboard&) { return std::make_shared<QXPresetStorageSelectorViewController>(); },
                                     {segue(QXPresetStorageSelectorViewController::kContinueSegue, SegueKind::show, kSetUpDoneScene)}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kSetUpDoneScene, [](const plat::Storyboard&) {
                                         // Button and Escape both end in the same close, so either
                                         // one records the set-up as done, after the sheet has
                                         // closed and if its presenter still exists.
                                         return mainMessageScene("Ready to play",
                                                                 "Play the keyboard below, or connect a MIDI device under MIDI. "
                                                                 "PRESETS holds the sounds; SETTINGS in the editor changes "
                                                                 "these choices.",
                                                                 {420, 220}, "START PLAYING",
                                                                 [](plat::ViewController&) { QXAppViewController::setUpDone(); });
                                     }, {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kAudioSettingsScene, [](const plat::Storyboard&) {
                                         // The session is asked for when the popover is opened and
                                         // not at registration, so it is the one in use at that
                                         // moment.
                                         auto settings = std::make_shared<QXAudioSettingsViewController>(
                                             QXAudioSettingsViewController::sessionToUse());
                                         auto nav = std::make_shared<plat::NavigationController>(settings);
                                         // Tall enough for every choice, the buffer sizes included.
                                         nav->setPreferredContentSize({320, 660});
                                         return nav;
                                     }, {}});
    plat::Storyboard::registerScene(QXAppViewController::kStoryboard,
                                    {kMidiSettingsScene, [](const plat::Storyboard&) {
                                         // As with the audio session, MIDI and mapper are fetched
                                         // at each opening.
                                         auto settings = std::make_shared<QXMIDISettingsTableViewController>(
                                             QXAppViewController::midiToUse(), QXAppViewController::mapperToUse());
                                         auto nav = std::make_shared<plat::NavigationController>(settings);
                                         nav->setPreferredContentSize({360, 460});
                                         return nav;
                                     }, {}});
}

// Order matters: the editor's own scenes come first, then the tools, browser and panels on each of
// its boards, and last the storyboards derived from them.
void registerProductScenes() {
    TZ1EditorScene::registerScenes();
    for (const char* board : TZ1EditorScene::kStoryboards) {
        QXBrowserToolScenes::registerScenes(board);  // before the browser: its tabs take these
        QXPresetBrowserScenes::registerScenes(board);
        QXPanelScenes::registerScenes(board);
    }
    // Needs the desktop board to be registered already; otherwise the standalone editor board is
    // not created.
    registerEditorStoryboards();
}

// Fills in two storyboards the main screen loads its editor from, each one just when its name is
// still free. A second call therefore changes nothing, and a board registered earlier under the
// same name is kept.
void registerEditorStoryboards() {
    // Tests for a board by trying to fetch it: an InterfaceError counts as absent, while any other
    // exception passes on to the caller.
    const auto registered = [](const std::string& name) {
        try {
            plat::Storyboard::named(name);
            return true;
        } catch (const plat::InterfaceError&) {
            return false;
        }
    };
    if (!registered(TZ1AppViewController::kInitialEditorStoryboard)) {
        plat::Storyboard::registerScene(TZ1AppViewController::kInitialEditorStoryboard,
                                        {"QXInitialAUViewController", [](const plat::Storyboard&) {
                                             auto initial = std::make_shared<QXInitialAUViewController>();
                                             // Set before the controller is handed out, so it is
                                             // in place by the time the view loads.
                                             initial->isStandalone = true;
                                             return initial;
                                         }, {}});
        plat::Storyboard::setInitialScene(TZ1AppViewController::kInitialEditorStoryboard, "QXInitialAUViewController");
    }
    const std::string source = QXInitialAUViewController::kDesktopStoryboard;
    // Stops when the standalone board already exists, or when there is no desktop board to take
    // the scene from.
    if (registered(TZ1AppViewController::kStandaloneEditorStoryboard) || !registered(source)) return;
    const auto board = plat::Storyboard::named(source);
    // An instance made just to learn the initial scene's identifier and dropped at the end of this
    // function. A board without an initial scene gives none, and nothing is registered.
    const auto probe = board->instantiateInitialViewController();
    if (!probe) return;
    const std::string scene = probe->sceneIdentifier();
    plat::SceneDefinition alias;
    alias.identifier = scene;
    // The alias builds nothing of its own: at each call it fetches the source board by name and
    // instantiates the scene there. The names are captured as copies, since the locals are gone by
    // then.
    alias.make = [source, scene](const plat::Storyboard&) {
        return plat::Storyboard::named(source)->instantiateViewController(scene);
    };
    // Segues can be asked for one kind at a time, so the kinds are listed here; a kind missing
    // from the list would not reach the alias.
    for (plat::SegueKind kind : {plat::SegueKind::show, plat::SegueKind::showDetail, plat::SegueKind::presentModally,
                                 plat::SegueKind::popover, plat::SegueKind::embed})
        for (plat::SegueDefinition segue : board->segues(scene, kind)) {
            // An empty board name stands for the segue's own board. Copied unchanged it would
            // point into the alias, which holds this single scene, so the source is written in; a
            // segue that names another board keeps it.
            if (segue.destinationStoryboard.empty()) segue.destinationStoryboard = source;
            alias.segues.push_back(std::move(segue));
        }
    plat::Storyboard::registerScene(TZ1AppViewController::kStandaloneEditorStoryboard, std::move(alias));
    // Keeps the source's scene identifier as the initial one, so loading either board by its
    // initial scene opens the same editor.
    plat::Storyboard::setInitialScene(TZ1AppViewController::kStandaloneEditorStoryboard, scene);
}

}  // namespace AppMainScene

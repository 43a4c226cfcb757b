/*
 * Builds the settings, MIDI output and user-scale pages in code and registers them, with the
 * modulation matrix, as storyboard scenes. Small helpers make the boxes, legends, buttons and
 * LCDs; each page builder places them, then hands the ones its controller works with to that
 * controller and sets the view last. Controls reach their parameters by identifier, while choice
 * buttons are told apart by tag. Registration only stores factories, so no page is built until a
 * scene is made and its builder runs.
 */
#include "ui/interface/QXPanelScenes.h"

#include "ui/interface/QXSceneColors.h"
#include "ui/interface/TZ1EditorScene.h"

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/QXQuantizerSettingsViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"
#include "ui/panels/TSSettingsViewController.h"

#include <utility>
#include <vector>

namespace QXPanelScenes {
namespace {

using plat::Color;
using plat::Rect;

std::shared_ptr<QXBoxView> panelBox(Rect frame, const std::string& title) {
    auto box = std::make_shared<QXBoxView>(frame);
    box->setTitle(title);
    return box;
}

// One flag picks both colour and weight, so the two cannot drift apart: dim text is regular, the
// rest semibold.
std::shared_ptr<plat::Label> panelLegend(Rect frame, const std::string& text, bool dim = true) {
    auto l = std::make_shared<plat::Label>(frame);
    l->setText(text);
    l->setTextColor(dim ? QXSceneColors::kDimLegend : QXSceneColors::kLegend);
    l->setFont(plat::Font::systemFont(11, dim ? plat::FontWeight::regular : plat::FontWeight::semibold));
    return l;
}

// The class is a parameter so that LED buttons share this setup. In a group of choices the tag is
// the button's place, as in LOWEST 0, HIGHEST 1, LAST 2; toggles standing alone pass 0.
template <class B = QXButton>
std::shared_ptr<B> panelButton(Rect frame, const std::string& title, int tag, std::int64_t type = QXButton::kMomentary) {
    auto b = std::make_shared<B>(frame);
    b->setTitle(title);
    b->setTag(tag);
    b->setType(type);
    return b;
}

// An LCD as the scene decodes it: segments in the accent on the LCD plate, no title line (the
// panels put their legends above), set up once its properties are in.
std::shared_ptr<QXLCDControl> panelLCD(Rect frame, double minimum, double maximum, const std::string& identifier = {}) {
    auto lcd = QXLCDControl::fromInterface(frame);
    lcd->setTextColor(Color::named("mainColor"));
    lcd->setTintColor(QXSceneColors::kLCDBackground);
    lcd->setFontSize(13);
    lcd->setIsTitleHidden(true);
    lcd->setMinValue(minimum);
    lcd->setMaxValue(maximum);
    lcd->setIncrement(1.0f);
    // Without an identifier the LCD is left without a parameter, and its page's controller gets it
    // through a member of its own, as with the channel and bend range.
    if (!identifier.empty()) lcd->setParameterIdentifier(identifier);
    lcd->awakeFromNib();
    return lcd;
}

// Adds in list order, so later views lie in front of earlier ones. The fixed element type lets one
// call mix boxes, labels and controls.
void panelAdd(plat::View& parent, std::initializer_list<std::shared_ptr<plat::View>> views) {
    for (const auto& v : views) parent.addSubview(v);
}

// --- Settings -----------------------------------------------------------------------------------

// The settings page in two columns over the ABOUT row; given the width of the editor, ABOUT becomes
// a third column with its lines one under the other, so no band of the page stays empty.
class SettingsRootView : public plat::View {
public:
    using View::View;
    // Shared with the controller: it gets the same labels for their text, while this view only
    // moves them. The label frames are relative to the ABOUT box, not to the page.
    std::shared_ptr<plat::View> about;
    std::shared_ptr<plat::Label> version, rate, buffer;

    void layoutSubviews() override {
        View::layoutSubviews();
        // The four views are assigned after the root is created, so an earlier pass stops here and
        // leaves the starting frames in place.
        if (!about || !version || !rate || !buffer) return;
        const double w = bounds().width();
        if (w >= kWideWidth) {
            // Runs to 12 points from the right edge. At the threshold of 1192 this gives 1192 -
            // 800 - 12 = 380, the width of the MIDI box; a wider page widens only this column.
            const double width = w - kThirdColumnX - 12;
            about->setFrame({kThirdColumnX, 12, width, 262});
            version->setFrame({16, 40, width - 32, 20});
            rate->setFrame({16, 68, width - 32, 20});
            buffer->setFrame({16, 96, width - 32, 20});
        } else {
            // The narrow row starts 12 below the columns, which end at y 274, and spans both of
            // them, from 12 to 788. These numbers repeat the starting frames in buildSettings, so
            // change both together.
            about->setFrame({12, 286, 776, 72});
            version->setFrame({16, 36, 250, 20});
            rate->setFrame({280, 36, 220, 20});
            buffer->setFrame({510, 36, 250, 20});
        }
    }

private:
    // The second column ends at 404 + 384 = 788, and a gap of 12 leads to 800. The columns are
    // placed by literal frames in buildSettings, so moving them means changing this too.
    static constexpr double kThirdColumnX = 800;
    // Room for a third column as wide as the others.
    static constexpr double kWideWidth = kThirdColumnX + 380 + 12;
};

// Places everything at the 800-point layout; the root's own layout pass later moves only the ABOUT
// box and its lines.
void buildSettings(TSSettingsViewController& vc) {
    auto root = std::make_shared<SettingsRootView>(Rect{{0, 0}, kSettingsSize});
    root->setBackgroundColor(QXSceneColors::kBackground);

    // Its height of 262 matches the two boxes beside it: 126 + 10 + 126. Changing one of the three
    // breaks the common lower edge at y 274.
    auto midi = panelBox({12, 12, 380, 262}, "MIDI");
    auto mpe = panelButton({16, 48, 84, 30}, "MPE", 0);
    auto standard = panelButton({104, 48, 84, 30}, "DEFAULT", 1);
    auto channel = panelLCD({216, 48, 72, 30}, 0, 16);
    auto bend = panelLCD({296, 48, 68, 30}, 1, 96);
    auto low = panelButton({16, 128, 84, 30}, "LOWEST", 0);
    auto high = panelButton({104, 128, 84, 30}, "HIGHEST", 1);
    auto last = panelButton({192, 128, 84, 30}, "LAST", 2);
    auto allPresets = panelButton({16, 206, 126, 30}, "ALL PRESETS", 0);
    auto favourites = panelButton({146, 206, 126, 30}, "FAVOURITES", 1);
    panelAdd(*midi, {panelLegend({16, 28, 172, 16}, "MODE"), panelLegend({216, 28, 72, 16}, "CHANNEL"),
                     panelLegend({296, 28, 72, 16}, "BEND RANGE"), mpe, standard, channel, bend,
                     panelLegend({16, 108, 260, 16}, "NOTE PRIORITY"), low, high, last,
                     panelLegend({16, 186, 260, 16}, "PROGRAM CHANGE SELECTS"), allPresets, favourites});

    auto storage = panelBox({404, 12, 384, 126}, "PRESET STORAGE");
    auto cloud = panelButton({16, 48, 96, 30}, "CLOUD", 0);
    auto local = panelButton({116, 48, 96, 30}, "LOCAL", 1);
    auto icon = std::make_shared<plat::ImageView>(Rect{300, 36, 56, 56});
    // Says whether the cloud can be chosen; the panel writes it.
    auto storageNote = panelLegend({16, 90, 280, 16}, "");
    panelAdd(*storage, {panelLegend({16, 28, 200, 16}, "WHERE USER PRESETS LIVE"), cloud, local, icon, storageNote});

    auto interface = panelBox({404, 148, 384, 126}, "INTERFACE");
    auto scrolling = panelButton({16, 48, 84, 30}, "SCROLLING", 0, QXButton::kToggle);
    auto contrast = panelButton({104, 48, 84, 30}, "CONTRAST", 0, QXButton::kToggle);
    auto longPress = panelButton<QXLEDButton>({192, 48, 104, 30}, "LONG PRESS", 0, QXButton::kToggle);
    auto colour = panelButton({16, 86, 84, 30}, "COLOUR", 0);
    auto mono = panelButton({104, 86, 84, 30}, "MONO", 1);
    panelAdd(*interface, {panelLegend({16, 28, 280, 16}, "CONTROLS AND THEME"), scrolling, contrast, longPress, colour, mono});

    auto info = panelBox({12, 286, 776, 72}, "ABOUT");
    // The three lines start empty and get no text in this file; they go to the controller as the
    // version, sample rate and buffer size labels.
    auto version = panelLegend({16, 36, 250, 20}, "", false);
    auto rate = panelLegend({280, 36, 220, 20}, "", false);
    auto buffer = panelLegend({510, 36, 250, 20}, "", false);
    panelAdd(*info, {version, rate, buffer});
    root->about = info;
    root->version = version;
    root->rate = rate;
    root->buffer = buffer;

    panelAdd(*root, {midi, storage, interface, info});

    // Each list is in tag order, so a button's index equals its tag: MPE is 0 in both, DEFAULT is
    // 1. Keep the two in step when adding a choice.
    vc.midiModeButtons = {mpe, standard};
    vc.storageButtons = {cloud, local};
    vc.programChangeButtons = {allPresets, favourites};
    vc.colorThemeButtons = {colour, mono};
    vc.notePriorityButtons = {low, high, last};
    vc.channelControl = channel;
    vc.bendRangeControl = bend;
    vc.contrastButton = contrast;
    vc.scrollingButton = scrolling;
    vc.longPressButton = longPress;
    vc.storageIconView = icon;
    vc.storageNoteLabel = storageNote;
    vc.versionLabel = version;
    vc.sampleRateLabel = rate;
    vc.bufferSizeLabel = buffer;
    vc.setView(root);
}

// --- MIDI output --------------------------------------------------------------------------------

void buildMIDIOutput(TSMIDIOutputSettingsViewController& vc) {
    auto root = std::make_shared<plat::View>(Rect{{0, 0}, kMIDIOutputSize});
    root->setBackgroundColor(QXSceneColors::kBackground);
    std::vector<std::shared_ptr<plat::Control>> controls;

    auto notes = panelBox({12, 12, 250, 196}, "NOTE OUTPUT");
    auto enabled = panelButton<QXLEDButton>({16, 36, 218, 30}, "MIDI GEN", 0, QXButton::kToggle);
    enabled->setParameterIdentifier("midiOutEnabled");
    notes->addSubview(enabled);
    controls.push_back(enabled);
    // Pairs of parameter identifier and legend. The loop below runs to a fixed 4, so its limit
    // must change with the number of entries.
    const std::pair<const char*, const char*> noteLCDs[] = {
        {"midiOutNoteSource", "NOTE SRC"}, {"midiOutTriggerSource", "TRIG SRC"}, {"midiOutCustomNote", "NOTE"}, {"midiOutRate", "RATE"}};
    for (int i = 0; i < 4; ++i) {
        // Two columns and two rows, filled left to right. Entry 3 gets x = 16 + 112 = 128 and y =
        // 88 + 52 = 140; its LCD, 16 below the legend, ends at 184 within the box's 196.
        const double x = 16 + (i % 2) * 112, y = 88 + (i / 2) * 52;
        auto lcd = panelLCD({x, y + 16, 106, 28}, 0, 1, noteLCDs[i].first);
        panelAdd(*notes, {panelLegend({x, y, 106, 16}, noteLCDs[i].second), lcd});
        controls.push_back(lcd);
    }

    auto cc = panelBox({274, 12, 514, 196}, "CONTROL CHANGE OUTPUT");
    // The first string is the middle part of the parameter identifiers, the second the text on the
    // button. As above, the number of rows is repeated in the loop limit.
    const char* rows[][2] = {{"Env1", "ENV 1"}, {"Env2", "ENV 2"}, {"LFO", "LFO"}};
    panelAdd(*cc, {panelLegend({120, 28, 80, 16}, "CC"), panelLegend({220, 28, 80, 16}, "AMOUNT"),
                   panelLegend({320, 28, 80, 16}, "CHANNEL")});
    for (int r = 0; r < 3; ++r) {
        // Made a std::string because two C strings cannot be joined with +. The first row gives
        // midiOutEnv1Enabled, midiOutEnv1CC, midiOutEnv1Amount and midiOutEnv1Channel.
        const std::string key = rows[r][0];
        // Rows start at 48, 94 and 140; the last one ends at 170, inside the box's 196.
        const double y = 48 + r * 46;
        auto on = panelButton<QXLEDButton>({16, y, 92, 30}, rows[r][1], 0, QXButton::kToggle);
        on->setParameterIdentifier("midiOut" + key + "Enabled");
        auto number = panelLCD({120, y, 88, 30}, 0, 127, "midiOut" + key + "CC");
        auto amount = panelLCD({220, y, 88, 30}, 0, 100, "midiOut" + key + "Amount");
        auto channel = panelLCD({320, y, 88, 30}, 1, 16, "midiOut" + key + "Channel");
        panelAdd(*cc, {on, number, amount, channel});
        controls.insert(controls.end(), {on, number, amount, channel});
    }
    panelAdd(*root, {notes, cc});
    // Holds 17 controls in the order of the page: 5 from the notes box, then 4 for each of the 3
    // rows. The list is moved, so it must not be used after this line.
    vc.controls = std::move(controls);
    // Also the first entry of the controls list; the separate member lets the controller address
    // this button directly.
    vc.noteOutputEnabledButton = enabled;
    vc.setView(root);
}

// --- User scale ---------------------------------------------------------------------------------

void buildUserScale(QXQuantizerSettingsViewController& vc) {
    auto root = std::make_shared<plat::View>(Rect{{0, 0}, kUserScaleSize});
    root->setBackgroundColor(QXSceneColors::kPanel);
    root->setCornerRadius(6);
    auto title = panelLegend({16, 10, 200, 18}, "USER SCALE", false);
    auto scale = panelLCD({16, 48, 120, 28}, 0, 18, "quantizerScale");
    auto rootNote = panelLCD({148, 48, 72, 28}, 0, 11, "quantizerRoot");
    auto done = panelButton({356, 46, 68, 32}, "DONE", 0);
    auto keyboard = std::make_shared<QXSimpleKeyboardView>(Rect{16, 92, 408, 104});
    // Called by hand, since the keyboard is constructed directly and no nib wakes it.
    keyboard->awakeFromNib();
    panelAdd(*root, {title, panelLegend({16, 30, 120, 16}, "SCALE"), panelLegend({148, 30, 72, 16}, "ROOT"), scale,
                     rootNote, done, keyboard});
    vc.keyboardView = keyboard;
    vc.controls = {scale, rootNote};
    // The root LCD is in the controls list too, so it is reached both as one of the controls and
    // by name.
    vc.rootControl = rootNote;
    vc.doneButton = done;
    // Set inside the builder, so this call is made only once the builder runs, not when the
    // controller is created.
    vc.setPreferredContentSize(kUserScaleSize);
    vc.setView(root);
}

}  // namespace

void registerScenes(const std::string& storyboard) {
    // Captures the name by reference, which holds because the helper is used only during this
    // call. The scenes get no segues.
    auto scene = [&storyboard](const char* id, std::function<std::shared_ptr<plat::ViewController>(const plat::Storyboard&)> make) {
        plat::Storyboard::registerScene(storyboard, {id, std::move(make), {}});
    };
    scene(kSettingsScene, [](const plat::Storyboard&) {
        auto vc = std::make_shared<TSSettingsViewController>();
        // Each builder casts to the class made in the same factory. If one changes, the other must
        // follow, since a static_cast is not checked at run time.
        vc->setViewBuilder([](plat::ViewController& c) { buildSettings(static_cast<TSSettingsViewController&>(c)); });
        return vc;
    });
    scene(kMIDIOutputScene, [](const plat::Storyboard&) {
        auto vc = std::make_shared<TSMIDIOutputSettingsViewController>();
        vc->setViewBuilder([](plat::ViewController& c) { buildMIDIOutput(static_cast<TSMIDIOutputSettingsViewController&>(c)); });
        return vc;
    });
    // The one scene here without a view builder: the controller is returned as constructed, with
    // no outlets assigned.
    scene(kModMatrixScene, [](const plat::Storyboard&) { return std::make_shared<QXModMatrixViewController>(); });
    scene(kUserScaleScene, [](const plat::Storyboard&) {
        auto vc = std::make_shared<QXQuantizerSettingsViewController>();
        vc->setViewBuilder([](plat::ViewController& c) { buildUserScale(static_cast<QXQuantizerSettingsViewController&>(c)); });
        return vc;
    });
}

void registerScenes() {
    // Each name converts to std::string and so picks the overload with a parameter; this is not
    // recursion.
    for (const char* board : TZ1EditorScene::kStoryboards) registerScenes(board);
}

}  // namespace QXPanelScenes

// The interface's wiring over every scene the product registers: each scene loads with every
// action and segue its controls send resolved; every scene is reached from the application's
// main screen or the plug-in's editor; every action a controller answers is sent by a control of
// a scene the product shows. What no control sends, and what no path reaches, stands in the
// lists below, each with the reason.
#include "tests/app/AppTestHarness.h"

#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/ViewController.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLegendView.h"
#include "ui/controls/QXMultiOptionSwitch.h"
#include "ui/controls/QXScrollView.h"
#include "ui/controls/QXSlider.h"
#include "ui/controls/QXStackView.h"
#include "ui/controls/QXVintageKnob.h"
#include "ui/interface/QXGenericEditorScene.h"
#include "ui/interface/TZ1EditorScene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct WiringEntry {
    const char* owner;  // controller class, or storyboard for a scene
    const char* name;   // action, or scene identifier
    const char* reason;
};

// Actions a controller answers that no control sends, by decision.
constexpr WiringEntry kWiringUnsentActions[] = {
    {"TZ1AppViewController", "toggleRecording:", "the engine records nothing: a RECORD button would change nothing"},
    {"TZ1AppViewController", "clearRecording:", "the engine records nothing, so there is nothing to clear"},
    {"TZ1AppViewController", "toggleClick:", "the engine plays no click: a CLICK button would change nothing"},
    {"TZ1AppViewController", "toggleMonoInput:", "nothing reads the mono input flag"},
    {"TZ1PluginViewController", "lfoBPMSyncChanged:",
     "LFO I's SYNC toggle is bound to lfoBPMSync by its identifier, which writes the same value"},
    {"TZ1PluginViewController", "env2LoopChanged:", "ENVELOPE II's LOOP toggle is bound to osc2EnvLoop by its identifier"},
    {"TZ1PluginViewController", "env2SyncChanged:", "ENVELOPE II's SYNC toggle is bound to osc2EnvSync by its identifier"},
    {"TZ1PluginViewController", "toggleFXView:",
     "the effects are a box of the instrument's second page, always shown: there is no overlay to show or hide"},
    {"TZ1PluginViewController", "toggleMIDIOutputSettings:",
     "the MIDI output panel is a box of the instrument's second page, always shown: there is no overlay to show or hide"},
    {"TZ1PluginViewController", "knobDidChooseMapping:",
     "sent by the SAVE button of the mapping popover, which the editor builds in code when a knob is tapped in LEARN mode"},
    {"TZ1AppViewController", "hideLinkSettings:",
     "sent by the Done item of the Link settings popover, which MENU builds in code when tapped"},
    {"QXMIDISettingsTableViewController", "doDone:",
     "sent by the Done item, which phones show; on the pad and the desktop a tap outside closes the popover"},
    {"TZ1PluginViewController", "dismissFavourites:", "no scene presents a favourites sheet: favourites are a tab of the preset browser"},
    {"TZ1PluginViewController", "toggleFavourites:", "does nothing: favourites are a tab of the preset browser"},
    {"TZ1PluginViewController", "showWelcome:",
     "the what's-new sheet is the application's: its WHAT'S NEW button sends showWelcome: to the main screen"},
};

// Scenes the product registers that no path from the main screen or the plug-in's editor reaches
// (owner "*": in every storyboard).
constexpr WiringEntry kWiringUnreachedScenes[] = {
    {"Main", "launchViewController", "the main screen makes it in code as it loads and lays it over itself until it fades"},
    {"*", "PresetBrowser", "the preset browser under the name other editors embed; the product editor embeds it as 'embedPresets'"},
    {"*", "PresetPopover", "the preset list as a popover, for editors without an embedded browser"},
    {"*", "PresetSplitView", "the browser's split view alone; the product shows it as the first tab of the preset browser"},
    {"*", "RandomizerNavigation", "the randomizer in a navigation controller of its own; the product shows it as a tab of the preset browser"},
    {"*", "SampleBrowserNavigation", "the sample browser in a navigation controller of its own; the product shows it as a tab of the preset browser"},
    {"MainInterface", "PresetTabBar", "the factory, user and all-presets tabs are the application's LIBRARY; the plug-in editor embeds the preset browser"},
    {"MainInterface_mac", "PresetTabBar", "the factory, user and all-presets tabs are the application's LIBRARY; the plug-in editor embeds the preset browser"},
    {"MainInterface_iphone", "PresetTabBar", "the factory, user and all-presets tabs are the application's LIBRARY; the plug-in editor embeds the preset browser"},
    {"Main", "embedPresets", "registered in the application's storyboard with the library's tabs; the product shows it through the editor's preset browser"},
    {"Main", "PresetsMenu", "registered in the application's storyboard with the library's tabs; the product shows it through the editor's preset browser"},
    {"Main", "PresetMenuTable", "registered in the application's storyboard with the library's tabs; the product shows it through the editor's preset browser"},
    {"Main", "PresetCategories", "registered in the application's storyboard with the library's tabs; the product shows it through the editor's preset browser"},
    {"Main", "SampleBrowser", "registered in the application's storyboard with the library's tabs; the product shows it through the editor's preset browser"},
    {"Main", "randomizerVC", "registered in the application's storyboard with the library's tabs; the product shows it through the editor's preset browser"},
    {"GenericEditor", "*",
     "the generic editor serves units without an editor of their own; the product's unit has one, so the product never shows it"},
};

// Control classes of the library that only scenes place (no code of the product makes one): each
// is placed by a scene the product shows, or stands in the list below with the reason.
struct WiringControlClass {
    const char* name;
    bool (*placedIn)(const plat::View&);
};
template <class T>
bool wiringIs(const plat::View& v) {
    return dynamic_cast<const T*>(&v) != nullptr;
}
constexpr WiringControlClass kWiringControlClasses[] = {
    {"vintage knob", wiringIs<QXVintageKnob>},
    {"image-based knob",
     [](const plat::View& v) {
         const auto* k = dynamic_cast<const QXKnob*>(&v);
         return k && k->style() == 0;
     }},
    {"drawn knob",
     [](const plat::View& v) {
         const auto* k = dynamic_cast<const QXKnob*>(&v);
         return k && typeid(*k) == typeid(QXKnob) && k->style() != 0;
     }},
    {"knob overlay",
     [](const plat::View& v) {
         const auto* k = dynamic_cast<const QXKnob*>(&v);
         return k && k->overlayEnabled();
     }},
    {"multi-option switch", wiringIs<QXMultiOptionSwitch>},
    {"scroll view", wiringIs<QXScrollView>},
    {"stack view", wiringIs<QXStackView>},
    {"legend view", wiringIs<QXLegendView>},
    {"product LCD badge", wiringIs<TessarynLCDView>},
    {"fader meter",
     [](const plat::View& v) {
         const auto* f = dynamic_cast<const QXSlider*>(&v);
         return f && f->meterView();
     }},
};
constexpr WiringEntry kWiringUnplacedControlClasses[] = {
    {"library", "image-based knob",
     "the look of images and gloss is style 0, which a knob takes only from an interface file that asks for it; every "
     "knob the product makes takes style 1 (the mapping and routing popovers' amount knobs, the randomizer's) or is a "
     "modern or vintage knob (the editor, the keyboard's controller knobs, the application's level knobs)"},
    {"library", "scroll view",
     "its rule is whose drag it is: the editor's pages, the one scrolling panel of controls, move by the page buttons "
     "and the wheel, and take neither a one-finger drag (the controls keep it) nor a second finger (multiple touch is off)"},
    {"library", "legend view",
     "it strokes a line from each knob's top-left corner to the next view's: the product's knobs sit in rows with "
     "their titles along that edge, so every line would run through the titles or across a dial"},
};

std::string wiringTypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

template <std::size_t N>
const WiringEntry* wiringFind(const WiringEntry (&list)[N], const std::string& owner, const std::string& name) {
    for (const WiringEntry& e : list)
        if ((owner == e.owner || std::string(e.owner) == "*") && (name == e.name || std::string(e.name) == "*")) return &e;
    return nullptr;
}

using WiringScene = std::pair<std::string, std::string>;  // storyboard, scene

// Loads scenes and gathers what their controllers answer and their controls send.
struct WiringWalk {
    std::vector<std::string> errors;                        // loads that failed, with the reason
    std::map<std::string, std::set<std::string>> declared;  // controller class -> actions answered
    std::map<std::string, std::set<std::string>> sent;      // controller class -> actions its controls send
    std::set<WiringScene> reached;
    std::set<std::string> placed;  // control classes found in the loaded views
    std::vector<std::shared_ptr<plat::ViewController>> kept;  // alive to the end: views refer to them

    // Instantiates a scene and loads it with everything it holds; the scenes it holds and the
    // destinations of its segues are returned for the walk.
    std::vector<WiringScene> load(const WiringScene& scene) {
        std::vector<WiringScene> next;
        std::shared_ptr<plat::ViewController> root;
        try {
            root = plat::Storyboard::named(scene.first)->instantiateViewController(scene.second);
            visit(*root, next);
        } catch (const std::exception& e) {
            errors.push_back(scene.first + "/" + scene.second + ": " + e.what());
        }
        if (root) kept.push_back(root);
        return next;
    }

    void visit(plat::ViewController& vc, std::vector<WiringScene>& next) {
        vc.loadViewIfNeeded();
        notePlaced(vc.view());
        const std::string type = wiringTypeName(typeid(vc));
        for (const std::string& a : vc.actionNames()) declared[type].insert(a);
        for (const auto& c : vc.connections())
            if (c.kind == plat::ViewController::Connection::Kind::action) sent[type].insert(c.name);
        if (const plat::Storyboard* board = vc.storyboard()) {
            reached.insert({board->name(), vc.sceneIdentifier()});
            for (const plat::SegueDefinition& d : board->segues(vc.sceneIdentifier()))
                next.push_back({d.destinationStoryboard.empty() ? board->name() : d.destinationStoryboard, d.destination});
        }
        // Copied: loading a child may embed further children.
        const auto children = vc.children();
        for (const auto& child : children) visit(*child, next);
    }

    void notePlaced(const plat::View& v) {
        for (const WiringControlClass& c : kWiringControlClasses)
            if (c.placedIn(v)) placed.insert(c.name);
        for (const auto& sub : v.subviews()) notePlaced(*sub);
    }
};

class InterfaceWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Storyboard::removeAll();
        AppMainScene::registerScenes();
        AppMainScene::registerProductScenes();
        QXGenericEditorScene::registerScenes();
        // The main screen, as the application starts it: a scene that fails to load fails here.
        try {
            app.start();
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }
    void TearDown() override {
        app.stop();
        plat::Storyboard::removeAll();
    }

    static std::vector<WiringScene> everyScene() {
        std::vector<WiringScene> all;
        for (const std::string& board : plat::Storyboard::names())
            for (const std::string& scene : plat::Storyboard::named(board)->sceneIdentifiers()) all.push_back({board, scene});
        return all;
    }

    // The scenes the product shows: from the application's main screen and the plug-in's
    // editor storyboards, through every segue and every scene a container holds.
    WiringWalk walkFromTheProduct() {
        WiringWalk walk;
        std::deque<WiringScene> queue{{QXAppViewController::kStoryboard, AppMainScene::kMainScene},
                                      {TZ1AppViewController::kInitialEditorStoryboard, "QXInitialAUViewController"}};
        for (const char* board : TZ1EditorScene::kStoryboards) queue.push_back({board, TZ1EditorScene::kEditorScene});
        std::set<WiringScene> loaded;
        while (!queue.empty()) {
            const WiringScene scene = queue.front();
            queue.pop_front();
            if (!loaded.insert(scene).second) continue;
            for (const WiringScene& n : walk.load(scene)) queue.push_back(n);
        }
        return walk;
    }

    app_test::AppHarness app;
    std::string startError;
};

}  // namespace

// Every scene registered loads: each action its controls send is one its controller answers,
// each segue its controls or code perform one its scene defines, with a destination.
TEST_F(InterfaceWiringTest, EverySceneLoadsWithItsActionsAndSeguesResolved) {
    EXPECT_EQ(startError, "") << "the application's main screen";
    const auto all = everyScene();
    EXPECT_GT(all.size(), 20u);
    WiringWalk walk;
    for (const WiringScene& scene : all) walk.load(scene);
    for (const std::string& e : walk.errors) ADD_FAILURE() << e;
}

// Every scene registered is reached from the application's main screen or the plug-in's editor,
// or stands in a list with the reason.
TEST_F(InterfaceWiringTest, EverySceneIsReachedFromTheProductOrListed) {
    const WiringWalk walk = walkFromTheProduct();
    for (const std::string& e : walk.errors) ADD_FAILURE() << e;
    for (const WiringScene& scene : everyScene()) {
        const bool listed = wiringFind(kWiringUnreachedScenes, scene.first, scene.second) != nullptr;
        const bool reached = walk.reached.count(scene) != 0;
        if (!reached && !listed)
            ADD_FAILURE() << "scene '" << scene.second << "' of storyboard '" << scene.first
                          << "' is reached by no segue and no container from the product's screens";
        if (reached && listed)
            ADD_FAILURE() << "scene '" << scene.second << "' of storyboard '" << scene.first
                          << "' is reached now: remove it from the list";
    }
}

// Every action a controller of a shown scene answers is sent by a control of a shown scene, or
// stands in a list with the reason; no list keeps an action that is sent or answered by no one.
TEST_F(InterfaceWiringTest, EveryActionIsSentByAControlOrListed) {
    const WiringWalk walk = walkFromTheProduct();
    for (const std::string& e : walk.errors) ADD_FAILURE() << e;
    ASSERT_TRUE(walk.declared.count("TZ1AppViewController"));
    ASSERT_TRUE(walk.declared.count("TZ1PluginViewController"));
    for (const auto& [type, actions] : walk.declared) {
        const auto sent = walk.sent.find(type);
        for (const std::string& action : actions) {
            const bool isSent = sent != walk.sent.end() && sent->second.count(action);
            const WiringEntry* listed = wiringFind(kWiringUnsentActions, type, action);
            if (!isSent && !listed) ADD_FAILURE() << type << " answers '" << action << "', which no control of a shown scene sends";
            if (isSent && listed) ADD_FAILURE() << type << " '" << action << "' is sent by a control now: remove it from the list";
        }
    }
    const auto answered = [&](const WiringEntry& e) {
        const auto declared = walk.declared.find(e.owner);
        if (declared == walk.declared.end() || !declared->second.count(e.name))
            ADD_FAILURE() << e.owner << " '" << e.name << "' is listed but no shown controller answers it: remove it";
    };
    for (const WiringEntry& e : kWiringUnsentActions) answered(e);
}

// Every control class that only scenes place is placed by a scene the product shows, or stands in
// a list with the reason.
TEST_F(InterfaceWiringTest, EveryControlClassScenesPlaceIsShownByTheProductOrListed) {
    const WiringWalk walk = walkFromTheProduct();
    for (const WiringControlClass& c : kWiringControlClasses) {
        const bool listed = wiringFind(kWiringUnplacedControlClasses, "library", c.name) != nullptr;
        const bool placed = walk.placed.count(c.name) != 0;
        if (!placed && !listed) ADD_FAILURE() << "no scene the product shows places a " << c.name;
        if (placed && listed) ADD_FAILURE() << "a shown scene places a " << c.name << " now: remove it from the list";
    }
}

/*
 * Registers storyboard scenes in code and checks how they are built, wired and connected by
 * segues. The registry is static and shared by the process, so the fixture empties it before and
 * after each test. Creating a scene only builds its controller; loading the view then fills the
 * outlets, runs embed segues and checks every action and segue name that the scene uses. Later
 * segues are performed by identifier: the destination is made and configured, passed to
 * prepareForSegue, and only then shown.
 */
#include "platform/ui/controller/Storyboard.h"

#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Control.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using controller_test::SceneFixture;

namespace {

// A scene whose view is built in code: outlets, an ordered outlet collection, tags, an action
// and a container for an embedded child; it records the segues it prepares.
class StoryboardTestEditor : public ViewController {
public:
    // The action is registered at construction, so its name is already known when loadView
    // connects the button to it.
    StoryboardTestEditor() {
        registerAction("togglePresetBrowser:", [this](Sender s) {
            ++toggles;
            lastSender = s.view;
        });
    }
    void loadView() override {
        auto root = std::make_shared<View>(Rect{0, 0, 800, 600});
        auto button = std::make_shared<Control>(Rect{10, 10, 80, 30});
        button->setTag(7);
        auto container = std::make_shared<View>(Rect{0, 100, 400, 300});
        root->addSubview(button);
        root->addSubview(container);
        std::vector<std::shared_ptr<View>> buttons;
        for (int i = 0; i < 3; ++i) {
            // The three controls sit at x 100, 150 and 200 with tags 100 to 102, so a tag shows
            // both the identity and the position in the collection.
            auto b = std::make_shared<Control>(Rect{100.0 + 50 * i, 10, 40, 30});
            b->setTag(100 + i);
            root->addSubview(b);
            buttons.push_back(b);
        }
        setView(root);
        // These outlet names are referred to by the segues in the fixture: presetBrowseButton
        // anchors the popover and presetsContainer takes the embedded child. Renaming one here
        // means renaming it there too.
        setOutlet("presetBrowseButton", button);
        setOutlet("presetsContainer", container);
        setOutletCollection("menuBarButtons", buttons);
        connectAction(*button, ControlEvent::touchUpInside, "togglePresetBrowser:");
    }
    // Records how many children exist at this moment, which tells whether the embed segue ran
    // before or after the view was reported as loaded.
    void viewDidLoad() override { childrenAtLoad = children().size(); }
    // Records each segue in three parallel lists, so the same index gives its identifier,
    // destination and sender. The pointers serve for identity checks and own nothing.
    void prepareForSegue(StoryboardSegue& segue, Sender sender) override {
        prepared.push_back(segue.identifier());
        destinations.push_back(&segue.destination());
        senders.push_back(sender.view);
        if (segue.identifier() == "showPresetPopover") {
            auto* pop = segue.destination().popoverPresentationController();
            // Reads the anchor during prepare, to show that the popover was configured before this
            // call and not after it.
            popoverSourceView = pop ? pop->sourceView() : nullptr;
            // The test finds this colour again on the presented controller, so changes made here
            // must survive the presentation.
            if (pop) pop->setBackgroundColor(Color::white(0.1));
        }
    }
    int toggles = 0;
    View* lastSender = nullptr;
    std::size_t childrenAtLoad = 0;
    std::vector<std::string> prepared;
    std::vector<ViewController*> destinations;
    std::vector<View*> senders;
    View* popoverSourceView = nullptr;
};

class StoryboardTestPlain : public ViewController {};

// Gives each test the same storyboard of four scenes, with editor as the initial one and the
// source of all four segues.
class StoryboardTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Scenes registered elsewhere in the process would upset the tests that compare the full
        // lists of names.
        Storyboard::removeAll();
        // In each segue the third field is the destination scene and the fifth names an outlet:
        // the container for an embed, the anchor for a popover. The last three fields of
        // showInfoSegue set arrow directions, presentation style and animation; the other segues
        // leave them at their defaults.
        Storyboard::registerScene("MainInterface", {"editor", [](const Storyboard&) { return std::make_shared<StoryboardTestEditor>(); },
                                                    {
                                                        {"embedPresetsSegue", SegueKind::embed, "presetBrowser", "", "presetsContainer"},
                                                        {"showPresetPopover", SegueKind::popover, "presetNav", "", "presetBrowseButton"},
                                                        {"showInfoSegue", SegueKind::presentModally, "info", "", "", PopoverArrowDirection::any,
                                                         ModalPresentationStyle::formSheet, false},
                                                        {"showSettings", SegueKind::show, "info", "", ""},
                                                    }});
        Storyboard::registerScene("MainInterface", {"presetBrowser", [](const Storyboard&) { return std::make_shared<StoryboardTestPlain>(); }, {}});
        Storyboard::registerScene("MainInterface", {"info", [](const Storyboard&) { return std::make_shared<StoryboardTestPlain>(); }, {}});
        // A navigation controller whose root comes from the same storyboard.
        Storyboard::registerScene("MainInterface", {"presetNav", [](const Storyboard& board) {
                                                        return std::make_shared<NavigationController>(
                                                            board.instantiateViewController("presetBrowser"));
                                                    }, {}});
        Storyboard::setInitialScene("MainInterface", "editor");
    }
    void TearDown() override { Storyboard::removeAll(); }
};

}  // namespace

TEST_F(StoryboardTestFixture, ScenesComeByNameAndUnknownNamesThrow) {
    auto board = Storyboard::named("MainInterface");
    auto editor = std::dynamic_pointer_cast<StoryboardTestEditor>(board->instantiateInitialViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->storyboard()->name(), "MainInterface");
    EXPECT_EQ(editor->sceneIdentifier(), "editor");
    EXPECT_THROW(board->instantiateViewController("noSuchScene"), InterfaceError);
    EXPECT_THROW(Storyboard::named("NoSuchInterface"), InterfaceError);
    // EXPECT_THROW swallows the exception, so the call is repeated here to read its message.
    try {
        board->instantiateViewController("noSuchScene");
    } catch (const InterfaceError& e) {
        EXPECT_NE(std::string(e.what()).find("'noSuchScene'"), std::string::npos);
    }

    // Outlets, the collection in order, tags; the embed segue ran (prepared) before viewDidLoad.
    editor->loadViewIfNeeded();
    EXPECT_NE(editor->outlet("presetBrowseButton"), nullptr);
    // An unknown outlet gives null, while unknown scenes, actions and segues throw. Callers have
    // to check outlets themselves.
    EXPECT_EQ(editor->outlet("missing"), nullptr);
    EXPECT_EQ(editor->outlet<Control>("presetBrowseButton")->tag(), 7);
    const auto& buttons = editor->outletCollection("menuBarButtons");
    ASSERT_EQ(buttons.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buttons[i]->tag(), 100 + i);
    EXPECT_EQ(editor->view().viewWithTag(101), buttons[1].get());
    EXPECT_EQ(editor->childrenAtLoad, 1u);
    // Loading runs the embed segue alone; the other three wait until they are performed.
    ASSERT_EQ(editor->prepared, (std::vector<std::string>{"embedPresetsSegue"}));
    ASSERT_EQ(editor->children().size(), 1u);
    // The object handed to prepareForSegue is the very one that became the child, not a second
    // instance.
    EXPECT_EQ(editor->destinations[0], editor->children()[0].get());
    EXPECT_EQ(editor->children()[0]->view().superview(), editor->outlet("presetsContainer"));
    // The child fills its container in the container's own coordinates, so its origin is 0, 0
    // although the container lies at 0, 100.
    EXPECT_EQ(editor->children()[0]->view().frame(), (Rect{0, 0, 400, 300}));
}

TEST_F(StoryboardTestFixture, SeguesByIdentifierReachPrepareAndShowTheDestination) {
    SceneFixture f;
    auto editor = std::dynamic_pointer_cast<StoryboardTestEditor>(
        Storyboard::named("MainInterface")->instantiateViewController("editor"));
    f.scene->setRootViewController(editor);
    f.render();
    View* button = editor->outlet("presetBrowseButton");

    // The action connected by name fires on a click, with the control as sender.
    f.tap({50, 25});
    // The tap at 50, 25 is the middle of the button, which starts at 10, 10 and measures 80 by 30.
    EXPECT_EQ(editor->toggles, 1);
    EXPECT_EQ(editor->lastSender, button);
    EXPECT_THROW(editor->performAction("noSuchAction:", nullptr), InterfaceError);

    // Popover: anchored at the outlet, configured before prepare, presented after it.
    editor->performSegue("showPresetPopover", button);
    ASSERT_EQ(editor->prepared.back(), "showPresetPopover");
    EXPECT_EQ(editor->senders.back(), button);
    EXPECT_EQ(editor->popoverSourceView, button);
    // The presetNav scene is a navigation controller, so the popover shows that controller with
    // presetBrowser as its root.
    auto* nav = dynamic_cast<NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav, editor->destinations.back());
    EXPECT_EQ(nav->modalPresentationStyle(), ModalPresentationStyle::popover);
    EXPECT_EQ(nav->popoverPresentationController()->backgroundColor(), Color::white(0.1));
    // This segue is presented with animation, so the clock moves past the transition before the
    // arrow is read.
    f.advance(WindowScene::kTransitionDuration + 0.05);
    // The button is near the top of the window, which leaves the room below it and makes the arrow
    // point up.
    EXPECT_EQ(nav->popoverPresentationController()->arrowDirection(), PopoverArrowDirection::up);
    // Clears the way for the next segue, which presents from the same controller.
    editor->dismiss(false);

    // Modal, unanimated as its definition says.
    editor->performSegue("showInfoSegue", editor.get());
    ASSERT_NE(editor->presentedViewController(), nullptr);
    EXPECT_EQ(editor->presentedViewController()->modalPresentationStyle(), ModalPresentationStyle::formSheet);
    // The controller has appeared without any advance of the clock, unlike the popover above.
    EXPECT_EQ(editor->presentedViewController()->appearanceState(), ViewController::AppearanceState::appeared);
    editor->dismiss(false);

    // An unknown identifier throws and prepares nothing.
    const std::size_t before = editor->prepared.size();
    EXPECT_THROW(editor->performSegue("noSuchSegue", nullptr), InterfaceError);
    // The identifier is looked up before prepareForSegue is called, so a failed lookup leaves no
    // trace in the lists.
    EXPECT_EQ(editor->prepared.size(), before);
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    // A controller made in code has no segues at all.
    auto plain = std::make_shared<StoryboardTestPlain>();
    EXPECT_THROW(plain->performSegue("showPresetPopover", nullptr), InterfaceError);
}

TEST_F(StoryboardTestFixture, ShowSeguePushesInsideANavigationController) {
    SceneFixture f;
    auto editor = Storyboard::named("MainInterface")->instantiateViewController("editor");
    auto nav = std::make_shared<NavigationController>(editor);
    f.scene->setRootViewController(nav);
    // The editor lies inside a navigation controller, so a show segue becomes a push on that
    // stack. It is animated and needs the clock to pass the push duration.
    editor->performSegue("showSettings", nullptr);
    f.advance(NavigationController::kPushDuration + 0.05);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->sceneIdentifier(), "info");
}

TEST_F(StoryboardTestFixture, RealScenesWinOverPlaceholdersInEitherOrder) {
    // The two factories build different types, so a cast on the result tells which registration
    // won.
    auto makePlain = [](const Storyboard&) { return std::make_shared<StoryboardTestPlain>(); };
    auto makeEditor = [](const Storyboard&) { return std::make_shared<StoryboardTestEditor>(); };
    // Placeholder first, real scene second: the real one replaces it.
    Storyboard::registerSceneIfAbsent("MainInterface", {"samples", makePlain, {}});
    Storyboard::registerScene("MainInterface", {"samples", makeEditor, {}});
    // Real scene first: a later placeholder leaves it alone.
    Storyboard::registerScene("MainInterface", {"randomizer", makeEditor, {}});
    // Registering only if absent must not replace an existing scene, whereas registerScene above
    // overwrites whatever is there.
    Storyboard::registerSceneIfAbsent("MainInterface", {"randomizer", makePlain, {}});
    // A placeholder alone still answers.
    Storyboard::registerSceneIfAbsent("MainInterface", {"export", makePlain, {}});
    auto board = Storyboard::named("MainInterface");
    for (const char* id : {"samples", "randomizer"})
        EXPECT_TRUE(std::dynamic_pointer_cast<StoryboardTestEditor>(board->instantiateViewController(id))) << id;
    EXPECT_TRUE(std::dynamic_pointer_cast<StoryboardTestPlain>(board->instantiateViewController("export")));
}

// Loading a scene checks what its controls send: an action the controller does not answer, a
// segue its scene does not define or whose destination is missing, and a segue the code
// declares are errors at load that name the scene, the control and the name.
namespace {

// A scene that answers one action and whose control the case wires.
class StoryboardTestWired : public ViewController {
public:
    // The builder runs when the view is loaded, not at construction. Faulty wiring therefore
    // surfaces in loadViewIfNeeded, where the test waits for it.
    explicit StoryboardTestWired(std::function<void(ViewController&, Control&)> wire) {
        registerAction("togglePresetBrowser:", [](Sender) {});
        setViewBuilder([wire = std::move(wire)](ViewController& vc) {
            auto control = std::make_shared<Control>(Rect{0, 0, 10, 10});
            // The tag appears in the error text, which names the control as tag 5.
            control->setTag(5);
            vc.view().addSubview(control);
            wire(vc, *control);
        });
    }
};

}  // namespace

TEST_F(StoryboardTestFixture, LoadingASceneChecksItsActionsAndSegues) {
    struct Case {
        const char* what;
        std::function<void(ViewController&, Control&)> wire;
        const char* expected;  // empty: loads
    };
    const Case cases[] = {
        {"known action and segue", [](ViewController& vc, Control& c) {
             vc.connectAction(c, ControlEvent::touchUpInside, "togglePresetBrowser:");
             vc.connectSegue(c, ControlEvent::touchUpInside, "showPresetPopover");
         }, ""},
        {"misspelt action", [](ViewController& vc, Control& c) { vc.connectAction(c, ControlEvent::touchUpInside, "togglePresetBrowsr:"); },
         "control <plat::Control tag 5> sends action 'togglePresetBrowsr:'"},
        {"misspelt segue", [](ViewController& vc, Control& c) { vc.connectSegue(c, ControlEvent::touchUpInside, "showPresetPopovr"); },
         "control <plat::Control tag 5> performs segue 'showPresetPopovr'"},
        {"segue declared by code", [](ViewController& vc, Control&) { vc.declareSegue("showInfoSegu"); },
         "its code performs segue 'showInfoSegu'"},
        // A segue the scene defines whose destination is registered nowhere resolves to nothing.
        {"segue to a missing scene", [](ViewController& vc, Control& c) { vc.connectSegue(c, ControlEvent::touchUpInside, "showNowhere"); },
         "performs segue 'showNowhere'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The registered factory stays in the registry after this iteration, so it captures its
        // own copy of the wiring.
        const std::function<void(ViewController&, Control&)> wire = c.wire;
        // Each round registers the same scene name again, and the new registration replaces the
        // one from the previous case.
        Storyboard::registerScene("MainInterface", {"wired", [wire](const Storyboard&) { return std::make_shared<StoryboardTestWired>(wire); },
                                                    {{"showPresetPopover", SegueKind::popover, "presetNav", "", ""},
                                                     {"showNowhere", SegueKind::popover, "noSuchScene", "", ""}}});
        // Creating the controller succeeds even for the faulty cases, since names are checked only
        // on load.
        auto scene = Storyboard::named("MainInterface")->instantiateViewController("wired");
        if (!*c.expected) {
            EXPECT_NO_THROW(scene->loadViewIfNeeded());
            continue;
        }
        try {
            scene->loadViewIfNeeded();
            // Reached only when nothing was thrown; without it, a missing error would let the case
            // pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const InterfaceError& e) {
            const std::string message = e.what();
            // Every message starts from the same scene and storyboard names; the case's own text
            // then covers the control and the name at fault.
            EXPECT_NE(message.find("Scene 'wired' of storyboard 'MainInterface'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
    }
}

TEST_F(StoryboardTestFixture, TheRegistryListsItsStoryboardsScenesAndSegues) {
    Storyboard::registerScene("Other", {"alone", [](const Storyboard&) { return std::make_shared<StoryboardTestPlain>(); }, {}});
    EXPECT_EQ(Storyboard::names(), (std::vector<std::string>{"MainInterface", "Other"}));
    const auto board = Storyboard::named("MainInterface");
    // Scenes come back sorted by name, not in the order of registration, where presetBrowser came
    // before info.
    EXPECT_EQ(board->sceneIdentifiers(), (std::vector<std::string>{"editor", "info", "presetBrowser", "presetNav"}));
    EXPECT_EQ(board->initialSceneIdentifier(), "editor");
    // A storyboard without an initial scene reports an empty name and does not throw.
    EXPECT_EQ(Storyboard::named("Other")->initialSceneIdentifier(), "");
    std::vector<std::string> segues;
    for (const SegueDefinition& d : board->segues("editor")) segues.push_back(d.identifier);
    // Unlike the scenes, segues keep the order in which the scene defines them.
    EXPECT_EQ(segues, (std::vector<std::string>{"embedPresetsSegue", "showPresetPopover", "showInfoSegue", "showSettings"}));
    // Asking for the segues of an unknown scene gives an empty list, whereas instantiating that
    // scene throws.
    EXPECT_TRUE(board->segues("noSuchScene").empty());
}

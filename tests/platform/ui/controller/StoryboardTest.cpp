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
            auto b = std::make_shared<Control>(Rect{100.0 + 50 * i, 10, 40, 30});
            b->setTag(100 + i);
            root->addSubview(b);
            buttons.push_back(b);
        }
        setView(root);
        setOutlet("presetBrowseButton", button);
        setOutlet("presetsContainer", container);
        setOutletCollection("menuBarButtons", buttons);
        connectAction(*button, ControlEvent::touchUpInside, "togglePresetBrowser:");
    }
    void viewDidLoad() override { childrenAtLoad = children().size(); }
    void prepareForSegue(StoryboardSegue& segue, Sender sender) override {
        prepared.push_back(segue.identifier());
        destinations.push_back(&segue.destination());
        senders.push_back(sender.view);
        if (segue.identifier() == "showPresetPopover") {
            auto* pop = segue.destination().popoverPresentationController();
            popoverSourceView = pop ? pop->sourceView() : nullptr;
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

class StoryboardTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Storyboard::removeAll();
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
    try {
        board->instantiateViewController("noSuchScene");
    } catch (const InterfaceError& e) {
        EXPECT_NE(std::string(e.what()).find("'noSuchScene'"), std::string::npos);
    }

    // Outlets, the collection in order, tags; the embed segue ran (prepared) before viewDidLoad.
    editor->loadViewIfNeeded();
    EXPECT_NE(editor->outlet("presetBrowseButton"), nullptr);
    EXPECT_EQ(editor->outlet("missing"), nullptr);
    EXPECT_EQ(editor->outlet<Control>("presetBrowseButton")->tag(), 7);
    const auto& buttons = editor->outletCollection("menuBarButtons");
    ASSERT_EQ(buttons.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buttons[i]->tag(), 100 + i);
    EXPECT_EQ(editor->view().viewWithTag(101), buttons[1].get());
    EXPECT_EQ(editor->childrenAtLoad, 1u);
    ASSERT_EQ(editor->prepared, (std::vector<std::string>{"embedPresetsSegue"}));
    ASSERT_EQ(editor->children().size(), 1u);
    EXPECT_EQ(editor->destinations[0], editor->children()[0].get());
    EXPECT_EQ(editor->children()[0]->view().superview(), editor->outlet("presetsContainer"));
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
    EXPECT_EQ(editor->toggles, 1);
    EXPECT_EQ(editor->lastSender, button);
    EXPECT_THROW(editor->performAction("noSuchAction:", nullptr), InterfaceError);

    // Popover: anchored at the outlet, configured before prepare, presented after it.
    editor->performSegue("showPresetPopover", button);
    ASSERT_EQ(editor->prepared.back(), "showPresetPopover");
    EXPECT_EQ(editor->senders.back(), button);
    EXPECT_EQ(editor->popoverSourceView, button);
    auto* nav = dynamic_cast<NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav, editor->destinations.back());
    EXPECT_EQ(nav->modalPresentationStyle(), ModalPresentationStyle::popover);
    EXPECT_EQ(nav->popoverPresentationController()->backgroundColor(), Color::white(0.1));
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(nav->popoverPresentationController()->arrowDirection(), PopoverArrowDirection::up);
    editor->dismiss(false);

    // Modal, unanimated as its definition says.
    editor->performSegue("showInfoSegue", editor.get());
    ASSERT_NE(editor->presentedViewController(), nullptr);
    EXPECT_EQ(editor->presentedViewController()->modalPresentationStyle(), ModalPresentationStyle::formSheet);
    EXPECT_EQ(editor->presentedViewController()->appearanceState(), ViewController::AppearanceState::appeared);
    editor->dismiss(false);

    // An unknown identifier throws and prepares nothing.
    const std::size_t before = editor->prepared.size();
    EXPECT_THROW(editor->performSegue("noSuchSegue", nullptr), InterfaceError);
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
    editor->performSegue("showSettings", nullptr);
    f.advance(NavigationController::kPushDuration + 0.05);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->sceneIdentifier(), "info");
}

TEST_F(StoryboardTestFixture, RealScenesWinOverPlaceholdersInEitherOrder) {
    auto makePlain = [](const Storyboard&) { return std::make_shared<StoryboardTestPlain>(); };
    auto makeEditor = [](const Storyboard&) { return std::make_shared<StoryboardTestEditor>(); };
    // Placeholder first, real scene second: the real one replaces it.
    Storyboard::registerSceneIfAbsent("MainInterface", {"samples", makePlain, {}});
    Storyboard::registerScene("MainInterface", {"samples", makeEditor, {}});
    // Real scene first: a later placeholder leaves it alone.
    Storyboard::registerScene("MainInterface", {"randomizer", makeEditor, {}});
    Storyboard::registerSceneIfAbsent("MainInterface", {"randomizer", makePlain, {}});
    // A placeholder alone still answers.
    Storyboard::registerSceneIfAbsent("MainInterface", {"export", makePlain, {}});
    auto board = Storyboard::named("MainInterface");
    for (const char* id : {"samples", "randomizer"})
        EXPECT_TRUE(std::dynamic_pointer_cast<StoryboardTestEditor>(board->instantiateViewController(id))) << id;
    EXPECT_TRUE(std::dynamic_pointer_cast<StoryboardTestPlain>(board->instantiateViewController("export")));
}

/*
 * Tests the controller that embeds an editor taken from a storyboard and passes audio units on to
 * it. The fixture registers a recording editor as the initial scene of three storyboards, so
 * loading a controller's view creates one as pluginViewController. Units set on the controller
 * travel to that editor through the main queue, which runs on a virtual clock, so a test decides
 * with runPending when the hand-over happens. Desktop flag, idiom, storyboards and queue are
 * process-wide state, set before a controller loads and put back in TearDown.
 */
#include "ui/editor/QXInitialAUViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/editor/QXAUViewController.h"

#include <gtest/gtest.h>

namespace {

// An editor that records what it is handed and creates a unit on request.
class InitialTestEditor : public QXAUViewController {
public:
    void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) override {
        // The pointer is recorded first, since the move in the next line leaves unit empty. A null
        // unit is recorded too, which lets a test see that clearing reached the editor.
        handed.push_back(unit);
        QXAUViewController::setAudioUnit(std::move(unit));
    }
    std::shared_ptr<QXAudioUnit> createAudioUnitWithComponentDescription(const plat::ComponentDescription& d,
                                                                        std::string* error) override {
        ++creates;
        // A text written on success lets a test prove that the caller's own string was passed down
        // to the editor.
        if (error) *error = "made";
        return std::make_shared<QXAudioUnit>(d);
    }
    std::vector<std::shared_ptr<QXAudioUnit>> handed;
    int creates = 0;
};

class QXInitialAUViewControllerTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        for (const char* board : {QXInitialAUViewController::kDesktopStoryboard, QXInitialAUViewController::kPadStoryboard,
                                  QXInitialAUViewController::kPhoneStoryboard}) {
            // The scene holds a factory, so each controller that loads gets an editor of its own
            // with an empty record.
            plat::Storyboard::registerScene(board, {"editor", [](const plat::Storyboard&) { return std::make_shared<InitialTestEditor>(); }, {}});
            plat::Storyboard::setInitialScene(board, "editor");
        }
    }
    void TearDown() override {
        plat::Storyboard::removeAll();
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        plat::MainQueue::main().useVirtualClock();
    }
    std::shared_ptr<QXInitialAUViewController> makeController() {
        auto c = std::make_shared<QXInitialAUViewController>();
        // Gives the view a known size against which the embedded editor's frame is checked.
        c->setViewBuilder([](plat::ViewController& vc) { vc.setView(std::make_shared<plat::View>(plat::Rect{0, 0, 640, 480})); });
        return c;
    }
    foundation_test::TemporaryHome home;
};

}  // namespace

TEST_F(QXInitialAUViewControllerTestFixture, StoryboardByDesktopFlagAndIdiom) {
    const struct {
        bool catalyst;
        plat::InterfaceIdiom idiom;
        const char* storyboard;
    } cases[] = {
        {true, plat::InterfaceIdiom::pad, "MainInterface_mac"},
        {true, plat::InterfaceIdiom::phone, "MainInterface_mac"},
        {false, plat::InterfaceIdiom::pad, "MainInterface"},
        {false, plat::InterfaceIdiom::phone, "MainInterface_iphone"},
        {false, plat::InterfaceIdiom::unspecified, "MainInterface_iphone"},
    };
    for (const auto& c : cases) {
        plat::ProcessInfo::setMacCatalystApp(c.catalyst);
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        EXPECT_EQ(QXInitialAUViewController::storyboardName(), c.storyboard);
        // A new controller for each row, because the storyboard is chosen while the view loads,
        // after flag and idiom have been set.
        auto controller = makeController();
        controller->loadViewIfNeeded();
        ASSERT_TRUE(controller->pluginViewController);
        EXPECT_EQ(controller->pluginViewController->storyboard()->name(), c.storyboard);
    }
}

TEST_F(QXInitialAUViewControllerTestFixture, EmbedsTheEditorWithTheViewBoundsOnce) {
    auto controller = makeController();
    controller->loadViewIfNeeded();
    auto& editor = *controller->pluginViewController;
    EXPECT_EQ(editor.parent(), controller.get());
    EXPECT_EQ(editor.view().superview(), &controller->view());
    EXPECT_EQ(editor.view().frame(), (plat::Rect{0, 0, 640, 480}));
    controller->view().setFrame({0, 0, 300, 200});
    EXPECT_EQ(editor.view().frame(), (plat::Rect{0, 0, 640, 480}));  // no constraints
}

TEST_F(QXInitialAUViewControllerTestFixture, HandsTheStoredUnitToTheEditorOnTheMainQueue) {
    auto controller = makeController();
    controller->loadViewIfNeeded();
    auto& editor = static_cast<InitialTestEditor&>(*controller->pluginViewController);
    auto first = std::make_shared<QXAudioUnit>(plat::ComponentDescription{});
    auto second = std::make_shared<QXAudioUnit>(plat::ComponentDescription{});
    controller->setAudioUnit(first);
    controller->setAudioUnit(second);
    EXPECT_TRUE(editor.handed.empty());
    plat::MainQueue::main().runPending();
    // Each call queued a task of its own, and a task reads the stored unit when it runs. Both
    // therefore deliver second, and first is not handed over here.
    ASSERT_EQ(editor.handed.size(), 2u);
    EXPECT_EQ(editor.handed[0], second);
    EXPECT_EQ(editor.handed[1], second);
    plat::MainQueue::main().runPending();  // the editor's own binding task
    EXPECT_EQ(second->delegate(), &editor);

    controller->setAudioUnit(nullptr);
    EXPECT_EQ(controller->audioUnit(), nullptr);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(editor.handed.back(), nullptr);
    EXPECT_EQ(second->delegate(), nullptr);  // left at once by the editor

    // Queued hand-over after the controller went: nothing happens.
    const std::size_t handedBefore = editor.handed.size();
    // The shared pointer keeps the editor and its record alive past the controller, so an
    // unchanged count means that the queued task handed nothing over.
    const auto keptEditor = controller->pluginViewController;  // watched after the controller goes
    controller->setAudioUnit(first);
    controller.reset();
    plat::MainQueue::main().runPending();
    EXPECT_EQ(editor.handed.size(), handedBefore);
    EXPECT_EQ(first->delegate(), nullptr);
}

TEST_F(QXInitialAUViewControllerTestFixture, CreateRequestBeforeTheViewLoadsReachesTheEditor) {
    auto controller = makeController();
    std::string error;
    // No view has been loaded yet, so the controller has to load it first to have an editor to
    // ask. One creation and the text "made" show that the request went through once.
    auto unit = controller->createAudioUnitWithComponentDescription(plat::ComponentDescription{}, &error);
    EXPECT_TRUE(controller->isViewLoaded());
    ASSERT_TRUE(unit);
    EXPECT_EQ(error, "made");
    EXPECT_EQ(static_cast<InitialTestEditor&>(*controller->pluginViewController).creates, 1);
}

/*
 * Builds real panel controllers from storyboard scenes and runs them against a live unit. The
 * fixture fills a named storyboard and creates the unit; a test then instantiates a scene, gives
 * the controller the unit and loads its view, in either order, before looking at controls or
 * acting on them. Results are read back from the unit, its defaults or the panel itself. The
 * storyboard registry and the main queue are process-wide, so the fixture resets the first after a
 * test, and work posted to the second runs when a test pumps it.
 */
#include "ui/interface/QXPanelScenes.h"

#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/Storyboard.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXLEDButton.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/QXQuantizerSettingsViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"
#include "ui/panels/TSSettingsViewController.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr const char* kPanelScenesBoard = "PanelScenesTest";

class PanelScenesTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // With the virtual clock, queued work and timers move on when a test calls runPending or
        // advanceBy, so timing checks do not depend on the speed of the machine.
        plat::MainQueue::main().useVirtualClock();
        // Must come before any call to make, which looks this storyboard up by name.
        QXPanelScenes::registerScenes(kPanelScenesBoard);
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    }
    // Scenes are held in static state, so whatever a test registers, under this name or another,
    // would still be there for the next one.
    void TearDown() override { plat::Storyboard::removeAll(); }

    // Yields null when the scene builds a controller of another type, so a wrong registration
    // shows up as a null pointer in the calling test.
    template <class Controller>
    std::shared_ptr<Controller> make(const char* scene) {
        return std::dynamic_pointer_cast<Controller>(plat::Storyboard::named(kPanelScenesBoard)->instantiateViewController(scene));
    }

    // Declared ahead of the unit because members are built in order and destroyed in reverse: the
    // temporary home exists before SetUp creates the unit and outlasts the fixture's hold on it.
    foundation_test::TemporaryHome home;
    std::shared_ptr<TZ1Unit> unit;
};

TEST_F(PanelScenesTestFixture, RealScenesReplaceStandInsWhateverTheOrder) {
    const char* scenes[] = {QXPanelScenes::kSettingsScene, QXPanelScenes::kMIDIOutputScene, QXPanelScenes::kModMatrixScene,
                            QXPanelScenes::kUserScaleScene};
    // A stand-in registered after: only where nothing is registered yet, as editors register them.
    for (const char* id : scenes) {
        // SetUp has already registered the real scenes here, so the guard is expected to be false
        // for the four ids. Were one missing, the plain controller would take its place and the
        // cast for that id below would fail.
        if (!plat::Storyboard::named(kPanelScenesBoard)->containsScene(id))
            plat::Storyboard::registerScene(kPanelScenesBoard, {id, [](const plat::Storyboard&) { return std::make_shared<plat::ViewController>(); }, {}});
    }
    // And one registered before: the panels' registration replaces it.
    plat::Storyboard::registerScene("PanelScenesBefore", {QXPanelScenes::kSettingsScene,
                                                          [](const plat::Storyboard&) { return std::make_shared<plat::ViewController>(); }, {}});
    // Registers under a name that already holds a plain settings controller, so this covers
    // replacing one scene and adding the rest in a single call.
    QXPanelScenes::registerScenes("PanelScenesBefore");
    for (const char* board : {kPanelScenesBoard, "PanelScenesBefore"}) {
        auto sb = plat::Storyboard::named(board);
        EXPECT_TRUE(std::dynamic_pointer_cast<TSSettingsViewController>(sb->instantiateViewController(QXPanelScenes::kSettingsScene)));
        EXPECT_TRUE(std::dynamic_pointer_cast<TSMIDIOutputSettingsViewController>(sb->instantiateViewController(QXPanelScenes::kMIDIOutputScene)));
        EXPECT_TRUE(std::dynamic_pointer_cast<QXModMatrixViewController>(sb->instantiateViewController(QXPanelScenes::kModMatrixScene)));
        EXPECT_TRUE(std::dynamic_pointer_cast<QXQuantizerSettingsViewController>(sb->instantiateViewController(QXPanelScenes::kUserScaleScene)));
    }
}

TEST_F(PanelScenesTestFixture, ProductEditorStoryboardsGetTheRealPanelsInEitherOrder) {
    for (bool panelsFirst : {true, false}) {
        // Drops what SetUp or the previous pass registered; otherwise the second pass would find
        // the real panels already in place and prove nothing about the order.
        plat::Storyboard::removeAll();
        if (panelsFirst) QXPanelScenes::registerScenes();
        TZ1EditorScene::registerScenes();
        if (!panelsFirst) QXPanelScenes::registerScenes();
        for (const char* board : TZ1EditorScene::kStoryboards) {
            auto sb = plat::Storyboard::named(board);
            // The ids are written out as literals, so changing a scene constant without the
            // matching editor name fails here.
            EXPECT_TRUE(std::dynamic_pointer_cast<TSSettingsViewController>(sb->instantiateViewController("embedSettings"))) << board;
            EXPECT_TRUE(std::dynamic_pointer_cast<QXModMatrixViewController>(sb->instantiateViewController("embedModMatrixViewController")));
            EXPECT_TRUE(std::dynamic_pointer_cast<TSMIDIOutputSettingsViewController>(sb->instantiateViewController("embedMIDIOutputSettings")));
            EXPECT_TRUE(std::dynamic_pointer_cast<QXQuantizerSettingsViewController>(sb->instantiateViewController("showUserScaleSelector")));
            // The editor's segues lead to them by name.
            EXPECT_NE(sb->segue(TZ1EditorScene::kEditorScene, "showUserScaleSelector"), nullptr);
        }
    }
}

TEST_F(PanelScenesTestFixture, SettingsSceneConnectsItsGroupsWithTheirTags) {
    auto settings = make<TSSettingsViewController>(QXPanelScenes::kSettingsScene);
    settings->setAudioUnit(unit);  // before the view, as the editor's embed may
    settings->loadViewIfNeeded();
    settings->viewWillAppear(false);
    // Collects the tags in group order. The vectors below are compared element by element, so a
    // missing, extra or swapped button fails as well as a wrong tag.
    auto tags = [](const std::vector<std::shared_ptr<QXButton>>& group) {
        std::vector<int> t;
        for (const auto& b : group) t.push_back(b->tag());
        return t;
    };
    EXPECT_EQ(tags(settings->midiModeButtons), (std::vector<int>{0, 1}));
    EXPECT_EQ(tags(settings->storageButtons), (std::vector<int>{0, 1}));
    EXPECT_EQ(tags(settings->notePriorityButtons), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(tags(settings->programChangeButtons), (std::vector<int>{0, 1}));
    EXPECT_EQ(tags(settings->colorThemeButtons), (std::vector<int>{0, 1}));
    ASSERT_NE(settings->midiModeParameter(), nullptr);
    ASSERT_NE(settings->midiChannelParameter(), nullptr);
    EXPECT_EQ(settings->longPressButton->type(), QXButton::kToggle);
    // rfind with start position 0 can match at the very beginning or not at all, so a result of 0
    // means the text starts with this prefix; the rate after it is left open.
    EXPECT_EQ(settings->sampleRateLabel->text().rfind("Sample Rate: ", 0), 0u);

    // A note-priority choice reaches the unit's suite, which the unit reads.
    settings->notePriorityButtons[2]->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    ASSERT_NE(unit->defaults(), nullptr);
    EXPECT_EQ(unit->defaults()->integerForKey("midiNotePriority"), 2);
}

TEST_F(PanelScenesTestFixture, MIDIOutputSceneBindsEveryControlAndFlashesOnUnitNotes) {
    auto panel = make<TSMIDIOutputSettingsViewController>(QXPanelScenes::kMIDIOutputScene);
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    // Keeps the loop below from passing on an empty or half-filled list.
    ASSERT_GE(panel->controls.size(), 17u);
    for (const auto& c : panel->controls) {
        // The controls are stored under another type, so the cast asks whether this one is
        // parameter-bound at all; the next check asks whether setAudioUnit found a parameter for
        // its identifier.
        auto* bound = dynamic_cast<QXParameterControl*>(c.get());
        ASSERT_NE(bound, nullptr);
        EXPECT_NE(bound->auParameter(), nullptr) << bound->parameterIdentifier();
    }
    ASSERT_TRUE(panel->noteOutputEnabledButton);
    EXPECT_EQ(panel->noteOutputEnabledButton->parameterIdentifier(), "midiOutEnabled");

    // A note the unit sends is reported on the main queue; the editor passes it on to the panel.
    struct FlashOnOutput : QXAudioUnitDelegate, TessarynAUDelegate {
        TSMIDIOutputSettingsViewController* panel = nullptr;
        void auDidOutputMIDI() override { panel->triggerOutputIndicator(); }
    } flash;
    flash.panel = panel.get();
    unit->setDelegate(&flash);
    unit->outputMIDINote(60, 1);
    // The unit's report waits on the main queue, so the indicator cannot light until the queue is
    // run.
    plat::MainQueue::main().runPending();
    EXPECT_TRUE(panel->noteOutputEnabledButton->led()->isHighlighted());
    // Times on the virtual clock, counted from the first note: the second message goes out at 0.05
    // s, the LED must still be lit at 0.13 s, and it must be dark at 0.22 s, which is 0.17 s after
    // the second message.
    plat::MainQueue::main().advanceBy(0.05);
    unit->outputMIDINote(60, 0);
    plat::MainQueue::main().runPending();
    plat::MainQueue::main().advanceBy(0.08);
    EXPECT_TRUE(panel->noteOutputEnabledButton->led()->isHighlighted());
    plat::MainQueue::main().advanceBy(0.09);  // ended by the next LED frame (1/15 s) at the latest
    EXPECT_FALSE(panel->noteOutputEnabledButton->led()->isHighlighted());
    // The delegate is a local object while the unit belongs to the fixture, so it has to be
    // detached before this function returns.
    unit->releaseDelegate(&flash);
}

TEST_F(PanelScenesTestFixture, MatrixSceneListsARoutingSetOnTheUnitInBothModes) {
    plat::Parameter* routing = nullptr;
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        // A routing is recognised by the " > " in its display name; the first one found will do,
        // as the test needs just one.
        if (p->displayName().find(" > ") != std::string::npos) {
            routing = p;
            break;
        }
    }
    ASSERT_NE(routing, nullptr);
    // Set before either panel exists, so both must find the routing from the unit's present state
    // and not from a change they observe.
    routing->setValue(0.5f);
    for (bool withMatrix : {false, true}) {
        auto panel = make<QXModMatrixViewController>(QXPanelScenes::kModMatrixScene);
        // The matrix goes in before the view loads and the unit after. The pass without it must
        // arrive at the same list from the unit alone.
        if (withMatrix) panel->setModMatrix(unit->getModMatrix());
        panel->loadViewIfNeeded();
        panel->setAudioUnit(unit);
        // Exactly one row: the routing set above is listed, and routings left at their defaults
        // must not be.
        EXPECT_EQ(panel->tableView()->numberOfRowsInSection(0), 1) << withMatrix;
        EXPECT_TRUE(panel->messageView()->isHidden());
    }
}

TEST_F(PanelScenesTestFixture, UserScaleDoneIsReturnedByTheUnitAndLatchedOnReopening) {
    unit->setQuantizerCustomScale({13});
    auto first = make<QXQuantizerSettingsViewController>(QXPanelScenes::kUserScaleScene);
    first->setAudioUnit(unit);
    first->loadViewIfNeeded();
    // Latched out of order on purpose. The scale read back is expected to be ascending and to
    // include 13, which the unit held before the panel opened.
    first->keyboardView->setLatchedKeys({21, 14});
    first->done(nullptr);
    auto scale = unit->getQuantizerCustomScale();
    // Compares the first three entries and leaves the rest of the returned scale unchecked; the
    // scale must hold at least three for the range to be valid.
    EXPECT_EQ(std::vector<std::int32_t>(scale.begin(), scale.begin() + 3), (std::vector<std::int32_t>{13, 14, 21}));

    // A fresh controller has no memory of the first, so the keys it shows can come only by way of
    // the unit.
    auto again = make<QXQuantizerSettingsViewController>(QXPanelScenes::kUserScaleScene);
    again->setAudioUnit(unit);
    again->loadViewIfNeeded();
    auto latched = again->keyboardView->getLatchedKeys();
    // Sorted because the check is about which keys are latched, not the order in which the
    // keyboard reports them.
    std::sort(latched.begin(), latched.end());
    EXPECT_EQ(latched, (std::vector<int>{13, 14, 21}));
}

}  // namespace

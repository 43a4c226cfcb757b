// The MIDI-mode and preset-storage choices: what each stores, and that both move on.
#include "app/QXMidiModeSelectorViewController.h"
#include "app/QXPresetStorageSelectorViewController.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A storyboard whose choice screens move on to a plain "next" scene.
template <class Screen>
std::shared_ptr<Screen> modeSelectorInStoryboard(const std::string& storyboard) {
    // This "continue" segue leads from the choice scene to "next", so a screen that moves on ends
    // up at a controller the test can recognise by its title.
    plat::SegueDefinition next;
    next.identifier = "continue";
    next.kind = plat::SegueKind::show;
    next.destination = "next";
    plat::Storyboard::registerScene(storyboard, {"choice", [](const plat::Storyboard&) { return std::make_shared<Screen>(); },
                                                 {next}});
    plat::Storyboard::registerScene(storyboard, {"next", [](const plat::Storyboard&) {
                                                     auto c = std::make_shared<plat::ViewController>();
                                                     c->setTitle("next");
                                                     return c;
                                                 }, {}});
    // The screen is made through the storyboard rather than directly, so it comes from the scene
    // that holds the segue. The cast yields null if the scene made another type.
    return std::dynamic_pointer_cast<Screen>(plat::Storyboard::named(storyboard)->instantiateViewController("choice"));
}

TEST(QXMidiModeSelectorViewController, StoresTheModeOnlyForAUnitWithTheParameter) {
    foundation_test::TemporaryHome home;
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    auto screen = modeSelectorInStoryboard<QXMidiModeSelectorViewController>("ModeChoice");
    // Clears the key first, so the check after the call without a unit can't pass or fail on an
    // earlier value.
    defaults.removeObject("midiMode");
    screen->_setMIDIMode(1);  // no unit: nothing stored
    EXPECT_FALSE(defaults.boolForKey("midiMode"));
    screen->audioUnit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription, 0);
    // Mode 1 goes first and must turn the cleared key true. Mode 0 then has to overwrite that
    // true, so a call that stored nothing would show in either pass.
    for (const auto& [mode, stored] : {std::pair{1, true}, std::pair{0, false}}) {
        screen->_setMIDIMode(mode);
        EXPECT_EQ(defaults.boolForKey("midiMode"), std::optional<bool>(stored));
    }
    plat::Storyboard::removeAll();
}

TEST(QXPresetStorageSelectorViewController, CloudChoiceNeedsACloudContainer) {
    foundation_test::TemporaryHome home;
    auto screen = modeSelectorInStoryboard<QXPresetStorageSelectorViewController>("StorageChoice");
    // The view is loaded before the appearance call, and the checks on the buttons and label
    // follow both. The test creates no cloud folder in its temporary home, which is the case the
    // disabled button and the text stand for.
    screen->loadViewIfNeeded();
    screen->viewWillAppear(false);
    EXPECT_FALSE(screen->iCloudButton()->isEnabled());
    EXPECT_EQ(screen->textLabel()->text(), QXPresetStorageSelectorViewController::kNoCloudText);
    EXPECT_TRUE(screen->localButton()->isEnabled());
    // Choosing moves on whatever the unit answers (here there is none).
    // Shown in a window, so that it can present what comes next.
    const auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 420, 220});
    plat::WindowScene scene{window};
    scene.setRootViewController(screen);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // The action is performed by name on the screen, so the disabled cloud button doesn't stand in
    // its way.
    screen->performAction("selectiCloudStorage:", nullptr);
    ASSERT_NE(screen->presentedViewController(), nullptr);
    EXPECT_EQ(screen->presentedViewController()->title(), "next");
    screen->dismiss(false);
    plat::Storyboard::removeAll();
}

}  // namespace

// The keyboard settings panel: refresh from the keyboard, enabling by layout, the rows maximum,
// the hidden titles, and its actions reaching the keyboard.
#include "app/QXKeyboardSettingsViewController.h"

#include "platform/foundation/MainQueue.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a real keyboard and panel joined in both directions: the panel acts on the keyboard, and
// the keyboard reports its changes back through settingsDelegate. Without that second link the
// test of changes made elsewhere would see stale buttons.
class QXKeyboardSettingsPanel : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        keyboard = std::make_shared<QXKeyboardView>(plat::Rect{0, 0, 800, 160});
        keyboard->awakeFromNib();
        panel = std::make_shared<QXKeyboardSettingsViewController>();
        panel->loadViewIfNeeded();
        panel->setKeyboardView(keyboard);
        keyboard->settingsDelegate = panel.get();
    }
    // Finds a button by its tag within one named group. It gives null when no button has the tag,
    // and the tests use the result unchecked, so pass only tags that exist in the group.
    QXButton* tagged(const char* collection, int tag) const {
        for (QXButton* b : panel->buttons(collection))
            if (b->tag() == tag) return b;
        return nullptr;
    }
    // Each bool adds 0 or 1. A count of 1 together with the expected button being selected proves
    // that the previous choice in the group was cleared.
    int selectedCount(const char* collection) const {
        int n = 0;
        for (QXButton* b : panel->buttons(collection)) n += b->isSelected();
        return n;
    }

    // Declared first so that the temporary home exists before the keyboard and panel are made and
    // outlasts them both.
    foundation_test::TemporaryHome home;
    std::shared_ptr<QXKeyboardView> keyboard;
    std::shared_ptr<QXKeyboardSettingsViewController> panel;
};

TEST_F(QXKeyboardSettingsPanel, LayoutEnablesTheScaleSelectorsAndSetsTheRowsMaximum) {
    // The order of the cases matters as well as their values: going from layout 2 to 3 must bring
    // the rows maximum back from 5 to 4, and going from 4 to 5 must disable selectors that were
    // enabled.
    const struct {
        int layout;
        bool scaleEnabled;
        double rowsMaximum;
    } cases[] = {{0, false, 4}, {1, false, 4}, {2, true, 5}, {3, true, 4}, {4, true, 4}, {5, false, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // The button is passed as the sender, and its tag is the layout number itself.
        panel->setMode(tagged("layoutButtons", c.layout));
        EXPECT_EQ(keyboard->layout(), c.layout);
        EXPECT_TRUE(tagged("layoutButtons", c.layout)->isSelected());
        EXPECT_EQ(selectedCount("layoutButtons"), 1);
        EXPECT_EQ(panel->lcd("rooteNoteSelector")->lcdEnabled(), c.scaleEnabled);
        EXPECT_EQ(panel->lcd("scaleSelector")->lcdEnabled(), c.scaleEnabled);
        EXPECT_EQ(panel->lcd("numRowsSelector")->maxValue(), c.rowsMaximum);
    }
}

TEST_F(QXKeyboardSettingsPanel, ButtonGroupsSetTheKeyboardAndFollowItsChanges) {
    // Range tags count from zero while octaves count from one, so tag 4 gives 5 octaves.
    panel->setRange(tagged("rangeButtons", 4));
    EXPECT_EQ(keyboard->octaveRange(), 5);
    EXPECT_EQ(selectedCount("rangeButtons"), 1);
    EXPECT_TRUE(tagged("rangeButtons", 4)->isSelected());

    // Row tags are offset in the same way: tag 1 gives 2 rows. The LCD selector shows the same
    // setting as the buttons, so it has to follow.
    panel->setNumberOfRows(tagged("rowButtons", 1));
    EXPECT_EQ(keyboard->numRows(), 2);
    EXPECT_EQ(panel->lcd("numRowsSelector")->value(), 2);

    // A change made elsewhere reaches the panel through the settings delegate.
    keyboard->setOctaveRange(2);
    // Two octaves light the button with tag 1, the reverse of the mapping used by setRange.
    EXPECT_TRUE(tagged("rangeButtons", 1)->isSelected());
    EXPECT_EQ(selectedCount("rangeButtons"), 1);
}

TEST_F(QXKeyboardSettingsPanel, ScaleNamesFollowTheKeyboardsScaleNumbers) {
    // An assertion that stops the test, because the names are indexed by scale number further
    // down, up to 22.
    ASSERT_EQ(QXKeyboardSettingsViewController::scaleNames().size(), 23u);
    // Layout 3 is one of those that enable the scale selectors.
    panel->setMode(tagged("layoutButtons", 3));
    QXLCDControl* scale = panel->lcd("scaleSelector");
    const struct {
        double chosen;
        std::int64_t played;
        const char* shown;
    } cases[] = {{0, 0, "Chromatic"}, {1, 1, "Major"}, {8, 8, "HarmMinor"}, {17, 17, "MajPentatonic"}, {22, 22, "Ryukyu"}};
    for (const auto& c : cases) {
        scale->setValue(c.chosen);
        panel->setScale(scale);
        EXPECT_EQ(keyboard->scale(), c.played);
        // The control is read again after the action, since its value is the index used for the
        // name on the next line.
        EXPECT_EQ(scale->value(), static_cast<double>(c.played));
        EXPECT_EQ(QXKeyboardSettingsViewController::scaleNames()[static_cast<std::size_t>(scale->value())], c.shown);
    }
    QXLCDControl* root = panel->lcd("rooteNoteSelector");
    // The root stored is the one the display shows: 9.6 reads "Bb".
    root->setValue(9.6);
    EXPECT_EQ(root->valueText(), "Bb");
    panel->setRootNote(root);
    // 9.6 is rounded to 10. Cutting off the fraction would store 9, a different note from the one
    // on the display.
    EXPECT_EQ(keyboard->rootNote(), 10);
}

TEST_F(QXKeyboardSettingsPanel, ExpressionSwitchesAndSensitivitiesChangeTheKeyboardAtOnce) {
    // The table holds pointers into the keyboard, so each check reads the flag as it is after the
    // action and not a copy taken here.
    const struct {
        const char* button;
        const char* action;
        const bool* flag;
    } cases[] = {{"glideButton", "toggleGlide:", &keyboard->glideEnabled},
                 {"slideButton", "toggleSlide:", &keyboard->slideEnabled},
                 {"pressureButton", "togglePressure:", &keyboard->pressureEnabled},
                 {"velocityButton", "toggleVelocity:", &keyboard->velocityEnabled}};
    for (const auto& c : cases) {
        QXButton* b = panel->button(c.button);
        for (bool on : {true, false}) {
            // The button gets its new state before the action is sent, and the flag must match
            // that state both when switching on and when switching off.
            b->setSelected(on);
            panel->performAction(c.action, b);
            EXPECT_EQ(*c.flag, on) << c.button;
        }
    }
    QXKnob* slide = panel->knob("slideSensivitySlider");
    slide->setValue(0.25);
    panel->setSlideSensitivity(slide);
    EXPECT_FLOAT_EQ(keyboard->slideSensitivity(), 0.25f);
}

TEST_F(QXKeyboardSettingsPanel, SelectorTitlesHideBelowAHundredPoints) {
    // The two heights sit on either side of the limit: 99 hides the titles, and exactly 100 still
    // shows them.
    for (const auto& [height, hidden] : {std::pair{99.0, true}, std::pair{100.0, false}}) {
        panel->view().setFrame({0, 0, 1100, height});
        // Called directly so that the titles are updated for the new height without waiting for a
        // layout pass.
        panel->viewDidLayoutSubviews();
        for (const char* name : {"rooteNoteSelector", "scaleSelector", "numRowsSelector"})
            EXPECT_EQ(panel->lcd(name)->isTitleHidden(), hidden) << name << " at " << height;
    }
}

}  // namespace

/*
 * Drives the quantizer settings panel against a real unit, with its view built in code. Opening
 * the panel sets up a keyboard and binds the scale and root controls to the unit's parameters; a
 * key press resets both parameters, and done stores the latched keys in the unit as the custom
 * scale. The unit is the only state that passes from one panel to the next, which is how the
 * reopening test sees what was stored.
 */
#include "ui/panels/QXQuantizerSettingsViewController.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class QXQuantizerPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    }

    // The panel as the editor opens it: unit first, then the view.
    std::shared_ptr<QXQuantizerSettingsViewController> open() {
        auto panel = std::make_shared<QXQuantizerSettingsViewController>();
        // The cast holds because the builder is set only on a panel of this type. It has to fill
        // in the keyboard and the controls itself, as no storyboard connects them here.
        panel->setViewBuilder([](plat::ViewController& vc) {
            auto& p = static_cast<QXQuantizerSettingsViewController&>(vc);
            p.keyboardView = std::make_shared<QXSimpleKeyboardView>(plat::Rect{0, 0, 400, 100});
            // Called by hand because the keyboard is constructed directly and not loaded from a
            // nib.
            p.keyboardView->awakeFromNib();
            auto scale = std::make_shared<QXLCDControl>(plat::Rect{0, 0, 80, 30});
            scale->setParameterIdentifier("quantizerScale");
            auto root = std::make_shared<QXLCDControl>(plat::Rect{0, 0, 80, 30});
            root->setParameterIdentifier("quantizerRoot");
            p.controls = {scale, root};
            p.rootControl = root;
            p.doneButton = std::make_shared<QXButton>(plat::Rect{0, 0, 60, 30});
            auto view = std::make_shared<plat::View>(plat::Rect{0, 0, 440, 200});
            view->addSubview(p.keyboardView);
            vc.setView(view);
        });
        panel->setAudioUnit(unit);
        panel->loadViewIfNeeded();
        return panel;
    }
    plat::Parameter* parameter(const char* id) const { return unit->parameterTree()->group("tessaryn")->parameter(id); }

    // Declared before the unit so that the temporary home exists when SetUp creates the unit and
    // is removed only after the fixture has let go of it.
    foundation_test::TemporaryHome home;
    std::shared_ptr<TZ1Unit> unit;
};

TEST_F(QXQuantizerPanelTest, ConfiguresAOneOctaveKeyboardAndBindsTheControls) {
    auto panel = open();
    QXKeyboardView& kb = *panel->keyboardView;
    EXPECT_EQ(kb.delegate, panel.get());
    EXPECT_EQ(kb.numRows(), 1);
    EXPECT_EQ(kb.octaveRange(), 1);
    EXPECT_EQ(kb.octave, 1);
    EXPECT_EQ(kb.rootNote(), 0);
    EXPECT_EQ(kb.layout(), 0);
    EXPECT_FALSE(kb.slideEnabled || kb.glideEnabled || kb.mpeEnabled || kb.pressureEnabled);
    EXPECT_EQ(kb.velocityDefault, 0.0f);
    ASSERT_NE(panel->scaleParameter(), nullptr);
    EXPECT_EQ(panel->scaleParameter(), parameter("quantizerScale"));
    auto* scale = dynamic_cast<QXLCDControl*>(panel->controls[0].get());
    EXPECT_EQ(scale->auParameter(), parameter("quantizerScale"));

    panel->rootControl->sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    // The fraction is dropped, not rounded: 7.6 gives root note 7.
    static_cast<QXLCDControl&>(*panel->rootControl).setValue(7.6);
    panel->rootNoteChanged(*panel->rootControl);
    EXPECT_EQ(kb.rootNote(), 7);
}

TEST_F(QXQuantizerPanelTest, KeyDownSwitchesToTheUserScaleFromC) {
    // Both start away from zero, so the zeros expected below can only come from the key press.
    parameter("quantizerScale")->setValue(5);
    parameter("quantizerRoot")->setValue(9);
    auto panel = open();
    panel->keyboardViewDidReceiveKeyDown(15);
    EXPECT_EQ(parameter("quantizerScale")->value(), 0.0f);
    EXPECT_EQ(parameter("quantizerRoot")->value(), 0.0f);
}

TEST_F(QXQuantizerPanelTest, DoneStoresTheLatchedNotesInOrderAndTheReopenedPanelLatchesThem) {
    // Only the first entry is given; the others stay unset and must not show up as latched keys.
    unit->setQuantizerCustomScale({13});
    {
        auto panel = open();
        EXPECT_EQ(panel->keyboardView->getLatchedKeys(), std::vector<int>{13});  // unset entries (11) are not latched
        // Given out of order and without 13, so the stored result shows both the sorting and that
        // 13 survives: {13} with {19, 12, 16} becomes 12, 13, 16, 19.
        panel->keyboardView->setLatchedKeys({19, 12, 16});
        panel->done(nullptr);
    }
    const auto stored = unit->getQuantizerCustomScale();
    // Keys latched before stay latched; all go in ascending order.
    EXPECT_EQ(std::vector<std::int32_t>(stored.begin(), stored.begin() + 4), (std::vector<std::int32_t>{12, 13, 16, 19}));

    auto reopened = open();
    auto latched = reopened->keyboardView->getLatchedKeys();
    // Sorted first because the test is about which keys are latched, not the order the keyboard
    // returns them in.
    std::sort(latched.begin(), latched.end());
    EXPECT_EQ(latched, (std::vector<int>{12, 13, 16, 19}));

    // Done with nothing latched keeps the stored scale.
    auto empty = std::make_shared<QXQuantizerSettingsViewController>();
    // This panel gets no view builder and the test does not load its view, so done has to cope
    // without the keyboard set up in open().
    empty->setAudioUnit(unit);
    empty->done(nullptr);
    EXPECT_EQ(unit->getQuantizerCustomScale(), stored);
}

}  // namespace

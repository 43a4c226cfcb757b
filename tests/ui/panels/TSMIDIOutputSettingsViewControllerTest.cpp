/*
 * Tests how the MIDI output panel binds its controls to a unit's parameters and how it flashes the
 * note indicator. The fixture fills the panel's control list by hand; setting a unit then looks up
 * each control's identifier among that unit's parameters, and setting another unit repeats this.
 * The indicator test moves the virtual clock in small steps, because both the hold time and the
 * LED's own frames decide when the light goes out.
 */
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include "platform/foundation/MainQueue.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"

#include <gtest/gtest.h>

namespace {

using panelstest::PanelsTestUnit;

class TSMIDIOutputPanelTest : public ::testing::Test {
protected:
    // The unit and the shared mapper it loads keep their files here, never in the real home.
    foundation_test::TemporaryHome home;

    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        // Each spec ends with the range and the starting value, so the rate runs from 0 to 9 and
        // starts at 4.
        unit = std::make_shared<PanelsTestUnit>(std::vector<panelstest::ParameterSpec>{
            {"midiOutEnabled", "MIDI Gen", 0, 1, 0}, {"midiOutRate", "MIDI RATE", 0, 9, 4}, {"midiOutEnv1CC", "MIDI Env1 CC", 0, 127, 74}});
        led = std::make_shared<QXLEDButton>(plat::Rect{0, 0, 100, 30});
        led->setParameterIdentifier("midiOutEnabled");
        rateA = std::make_shared<QXLCDControl>(plat::Rect{0, 0, 80, 30});
        rateA->setParameterIdentifier("midiOutRate");
        // Shares its identifier with rateA although it is another type of control, so the lookup
        // has to return several controls for one parameter.
        rateB = std::make_shared<QXKnob>(plat::Rect{0, 0, 60, 60});
        rateB->setParameterIdentifier("midiOutRate");
        stray = std::make_shared<QXLCDControl>(plat::Rect{0, 0, 80, 30});
        // No parameter of the unit has this identifier, so the control must stay unbound without
        // disturbing the others.
        stray->setParameterIdentifier("midiOutNothing");
        panel.controls = {led, rateA, rateB, stray};
        panel.noteOutputEnabledButton = led;
    }

    std::shared_ptr<PanelsTestUnit> unit;
    std::shared_ptr<QXLEDButton> led;
    std::shared_ptr<QXLCDControl> rateA, stray;
    std::shared_ptr<QXKnob> rateB;
    std::shared_ptr<TSMIDIOutputSettingsViewController> panelOwner = std::make_shared<TSMIDIOutputSettingsViewController>();
    // Bound to the object panelOwner holds, so it must stay declared after it.
    TSMIDIOutputSettingsViewController& panel = *panelOwner;
};

TEST_F(TSMIDIOutputPanelTest, BindsEveryControlByIdentifierOnlyOnceAUnitArrives) {
    // The matches come back in the order of the panel's control list.
    EXPECT_EQ(panel.controlsForIdentifier("midiOutRate"), (std::vector<plat::Control*>{rateA.get(), rateB.get()}));
    EXPECT_TRUE(panel.controlsForIdentifier("none").empty());

    // A null unit is accepted and leaves the controls without a parameter.
    panel.setAudioUnit(nullptr);
    EXPECT_EQ(rateA->auParameter(), nullptr);

    panel.setAudioUnit(unit);
    EXPECT_EQ(led->auParameter(), unit->parameter("midiOutEnabled"));
    EXPECT_EQ(rateA->auParameter(), unit->parameter("midiOutRate"));
    EXPECT_EQ(rateB->auParameter(), unit->parameter("midiOutRate"));
    EXPECT_EQ(stray->auParameter(), nullptr);
    // Bound with updates: a parameter change reaches both controls.
    unit->parameter("midiOutRate")->setValue(7);
    // The change reaches the controls through the main queue, so the value is read only after
    // pending work has run. 7 differs from the starting 4, which rules out a value left over from
    // binding.
    plat::MainQueue::main().runPending();
    EXPECT_EQ(rateA->value(), 7.0);

    // A second unit rebinds.
    auto other = std::make_shared<PanelsTestUnit>(std::vector<panelstest::ParameterSpec>{{"midiOutRate", "MIDI RATE", 0, 9, 1}});
    // This unit has only the rate parameter; the rate control must now point into its tree and no
    // longer into the first unit's.
    panel.setAudioUnit(other);
    EXPECT_EQ(rateA->auParameter(), other->parameter("midiOutRate"));
}

TEST_F(TSMIDIOutputPanelTest, IndicatorStaysLitUntilATenthAfterTheLastNote) {
    auto& clock = plat::MainQueue::main();
    QXLevelIndicatorView& indicator = *led->led();
    EXPECT_FALSE(indicator.isHighlighted());
    panel.triggerOutputIndicator();
    EXPECT_TRUE(indicator.isHighlighted());
    clock.advanceBy(0.06);
    panel.triggerOutputIndicator();  // a note-off soon after
    // Now 0.12 s after the first trigger but only 0.06 s after the second. The light would be out
    // if the second trigger had not restarted the tenth.
    clock.advanceBy(0.06);
    EXPECT_TRUE(indicator.isHighlighted());
    // This makes 0.17 s since the second trigger, just past the longest wait of 0.1 + 0.067 s. A
    // shorter step could end before the LED frame that turns the light off.
    clock.advanceBy(0.11);  // the tenth, ended by the next LED frame (1/15 s) at the latest
    EXPECT_FALSE(indicator.isHighlighted());

    auto bare = std::make_shared<TSMIDIOutputSettingsViewController>();
    bare->triggerOutputIndicator();  // no button: nothing
}

}  // namespace

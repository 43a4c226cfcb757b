/*
 * Drives the instrument settings page through its controls and checks where each choice ends up:
 * in a unit parameter, the standard defaults, the shared suite or the unit's preset source. A
 * fixture builds the controls in code when the view loads, and tests send control events to them
 * directly. MIDI mode and channel go to the standard defaults and to parameters, while the other
 * stored settings go to the suite named after the bundle identifier. Most tests load the view,
 * hand over the unit, act on a control and then call updateUI to see that the page reads the
 * stored state back.
 */
#include "ui/panels/QXInstrumentSettingsViewController.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/panels/TSSettingsViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using panelstest::PanelsTestUnit;

// Points the main bundle at a folder with an Info.plist of the given identifier and team.
class SettingsTestBundle {
public:
    SettingsTestBundle(const std::string& folder, const std::string& identifier, const std::string& team = "group") {
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bundle is pointed at the folder.
        std::ofstream(folder + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>\n"
            << "<key>CFBundleShortVersionString</key><string>2.4.1</string>\n"
            << "<key>CFBundleVersion</key><string>317</string>\n"
            << "<key>TeamIdentifier</key><string>" << team << "</string>\n</dict>\n</plist>\n";
        plat::Bundle::main().setResourceRoot(folder);
    }
    // The main bundle is shared by the whole process, so the default root has to come back;
    // otherwise a later test would read version 2.4.1 instead of the 1.0 it expects.
    ~SettingsTestBundle() { plat::Bundle::main().setResourceRoot(plat::Bundle::defaultResourceRoot()); }
};

class QXSettingsPanelTest : public ::testing::Test {
protected:
    // The builder runs when the view loads, so the panel's control fields are filled from then on.
    // The unit keeps its two parameters in a group called "tessaryn", the same word the identity
    // test expects as instrument name; the look-ups there succeed with that name and fail without
    // one.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        panel = std::make_shared<TSSettingsViewController>();
        panel->setViewBuilder([this](plat::ViewController& vc) { buildView(static_cast<TSSettingsViewController&>(vc)); });
        unit = std::make_shared<PanelsTestUnit>(std::vector<panelstest::ParameterSpec>{}, "tessaryn",
                                                std::vector<panelstest::ParameterSpec>{{"midiMode", "MIDI Mode", 0, 1, 0},
                                                                                       {"midiChannel", "MIDI Channel", -1, 15, 0}});
    }
    // Both settings are process-wide. Resetting them here rather than in the tests also covers a
    // failed ASSERT, which leaves the test body early, for example while the Catalyst form is
    // still on.
    void TearDown() override {
        plat::Appearance::clearAll();
        plat::ProcessInfo::setMacCatalystApp(false);
    }

    // The tag is the button's place in its group, and the page's actions tell the buttons apart by
    // it. Tests also use it as an index, so tag and position must stay equal.
    std::shared_ptr<QXButton> button(int tag, std::int64_t type = QXButton::kMomentary) {
        auto b = std::make_shared<QXButton>(plat::Rect{0, 0, 60, 30});
        b->setTag(tag);
        b->setType(type);
        return b;
    }
    // Fills the fields that the page works with. The controls are not added to the root view,
    // which is enough here because tests reach them through the fields and send their events by
    // hand.
    void buildView(TSSettingsViewController& vc) {
        auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 400, 300});
        vc.midiModeButtons = {button(0), button(1)};
        vc.storageButtons = {button(0), button(1)};
        vc.programChangeButtons = {button(0), button(1)};
        vc.colorThemeButtons = {button(0), button(1)};
        vc.notePriorityButtons = {button(0), button(1), button(2)};
        vc.channelControl = std::make_shared<QXLCDControl>();
        vc.bendRangeControl = std::make_shared<QXLCDControl>();
        vc.contrastButton = button(0, QXButton::kToggle);
        vc.scrollingButton = button(0, QXButton::kToggle);
        vc.longPressButton = std::make_shared<QXLEDButton>();
        vc.storageIconView = std::make_shared<plat::ImageView>();
        vc.versionLabel = std::make_shared<plat::Label>();
        vc.sampleRateLabel = std::make_shared<plat::Label>();
        vc.bufferSizeLabel = std::make_shared<plat::Label>();
        vc.setView(root);
    }
    static std::vector<bool> selection(const std::vector<std::shared_ptr<QXButton>>& group) {
        std::vector<bool> s;
        for (const auto& b : group) s.push_back(b->isSelected());
        return s;
    }
    // Dereferences without a check, so tests call it after the view has loaded.
    plat::UserDefaults& suite() { return *panel->sharedUserDefaults(); }
    plat::UserDefaults& standard() { return plat::UserDefaults::standard(); }

    // Declared first, so it is in place before SetUp creates the panel and is destroyed after the
    // panel and the unit.
    foundation_test::TemporaryHome home;
    std::shared_ptr<TSSettingsViewController> panel;
    std::shared_ptr<PanelsTestUnit> unit;
};

TEST_F(QXSettingsPanelTest, IdentityFollowsTheBundleIdentifierAndPlatformForm) {
    struct Case {
        const char* identifier;
        bool catalyst;
        const char* group;
        std::optional<std::string> instrument;
    };
    // The group is a prefix plus the second and third parts of the identifier: "com" and a
    // trailing "extension" drop out. The prefix is "group", or the team, TEAM9, in the Catalyst
    // form. The instrument is the third part, so two parts give a group but no instrument, and a
    // single part is taken as the group unchanged.
    const std::vector<Case> cases{
        {"com.halvarn.tessaryn", false, "group.halvarn.tessaryn", "tessaryn"},
        {"com.halvarn.tessaryn", true, "TEAM9.halvarn.tessaryn", "tessaryn"},
        {"org.halvarn.tessaryn.extension", false, "group.halvarn.tessaryn", "tessaryn"},
        {"com.halvarn", false, "group.halvarn", std::nullopt},
        {"tessaryn", false, "tessaryn", std::nullopt},
    };
    for (const auto& c : cases) {
        // Has to stand before the controller is created and loaded, since the identity is read
        // from it. It goes out of scope with each case, which restores the default root before the
        // next one.
        SettingsTestBundle bundle(home.path() + "/bundle", c.identifier, "TEAM9");
        plat::ProcessInfo::setMacCatalystApp(c.catalyst);
        auto fresh = std::make_shared<QXInstrumentSettingsViewController>();
        fresh->loadViewIfNeeded();
        EXPECT_EQ(fresh->groupIdentifier(), std::optional<std::string>(c.group)) << c.identifier;
        EXPECT_EQ(fresh->instrumentName(), c.instrument) << c.identifier;
        ASSERT_NE(fresh->sharedUserDefaults(), nullptr);
        EXPECT_EQ(fresh->sharedUserDefaults(), plat::UserDefaults::suite(c.group));
        // Without an instrument name the look-ups find nothing.
        fresh->setAudioUnit(unit);
        EXPECT_EQ(fresh->midiModeParameter() != nullptr, c.instrument.has_value()) << c.identifier;
    }
}

TEST_F(QXSettingsPanelTest, UnitHandedOverBeforeTheViewLoadsStillBinds) {
    // Stored before the unit is handed over, because setAudioUnit copies the stored mode into the
    // parameter. The parameter starts at 0, so the 1 checked below can only come from the
    // defaults.
    standard().setInteger("midiMode", 1);
    unit->parameter("midiChannel")->setValue(4);
    panel->setAudioUnit(unit);
    ASSERT_NE(panel->midiModeParameter(), nullptr);
    EXPECT_EQ(panel->midiChannelParameter(), unit->parameter("midiChannel"));
    // The unit has no such parameter, and the look-up answers with null instead of failing.
    EXPECT_EQ(panel->globalTuneParameter(), nullptr);
    EXPECT_EQ(panel->midiModeParameter()->value(), 1.0f);  // from the standard defaults

    panel->loadViewIfNeeded();
    panel->viewWillAppear(false);
    // The control is one ahead of the parameter because position 0 is OMNI: channel 4 shows as 5.
    // No channel is stored in the defaults, and that absence has not overwritten the 4 with 0.
    EXPECT_EQ(panel->channelControl->value(), 5.0);
    // OMNI and 16 channels, matching the parameter's range of -1 to 15.
    EXPECT_EQ(panel->channelControl->displayValues().size(), 17u);
    EXPECT_EQ(panel->channelControl->displayValues().front(), "OMNI");
    // Mode 1 selects the first button: tags and stored modes run in opposite directions.
    EXPECT_EQ(selection(panel->midiModeButtons), (std::vector<bool>{true, false}));
    EXPECT_EQ(panel->versionLabel->text(), "Version 1.0 (Build: 1)");
    EXPECT_EQ(panel->bufferSizeLabel->text(), "Buffer Size: 0 samples");
    EXPECT_EQ(panel->sampleRateLabel->text(), "Sample Rate: 0hz");
}

TEST_F(QXSettingsPanelTest, MidiModeAndChannelWriteStandardDefaultsAndParameters) {
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    EXPECT_EQ(panel->midiModeParameter()->value(), 0.0f);  // absent means 0
    struct ModeCase {
        int tag;
        std::int64_t stored;
        bool channelEnabled;
    };
    // Tag 0 stores 1 and tag 1 stores 0. Mode 1 turns the channel control off and the bend range
    // control on, and mode 0 does the reverse, so exactly one of the two is enabled.
    for (const ModeCase& c : {ModeCase{0, 1, false}, ModeCase{1, 0, true}}) {
        panel->midiModeButtons[static_cast<std::size_t>(c.tag)]->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
        EXPECT_EQ(standard().integerForKey("midiMode"), c.stored);
        EXPECT_EQ(panel->midiModeParameter()->value(), static_cast<float>(c.stored));
        EXPECT_EQ(panel->channelControl->lcdEnabled(), c.channelEnabled);
        EXPECT_EQ(panel->bendRangeControl->lcdEnabled(), !c.channelEnabled);
        EXPECT_TRUE(panel->midiModeButtons[static_cast<std::size_t>(c.tag)]->isSelected());
        EXPECT_FALSE(panel->midiModeButtons[static_cast<std::size_t>(1 - c.tag)]->isSelected());
    }
    // The stored channel is the shown value less one: 0 gives -1, 16 gives 15 and 3 gives 2. The
    // first two are the ends of the range.
    for (auto [shown, stored] : {std::pair{0.0, -1}, std::pair{16.0, 15}, std::pair{3.0, 2}}) {
        panel->channelControl->setValue(shown);
        panel->channelControl->sendActionsForControlEvents(plat::ControlEvent::valueChanged);
        EXPECT_EQ(standard().integerForKey("midiChannel"), stored);
        EXPECT_EQ(panel->midiChannelParameter()->value(), static_cast<float>(stored));
        // A wrong value set without an event, so nothing is stored and updateUI has to bring the
        // control back by itself.
        panel->channelControl->setValue(9);
        panel->updateUI();
        EXPECT_EQ(panel->channelControl->value(), shown);  // -1 reads back as OMNI (0)
    }
}

TEST_F(QXSettingsPanelTest, SuiteSettingsStoreTheTappedTagAndRefreshBack) {
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    struct GroupCase {
        std::vector<std::shared_ptr<QXButton>> TSSettingsViewController::*group;
        const char* key;
        int tag;
    };
    // These groups store the tag as it is, unlike MIDI mode. Each tag here is above 0, so the
    // value differs from what an absent key reads as.
    const std::vector<GroupCase> cases{{&TSSettingsViewController::notePriorityButtons, "midiNotePriority", 2},
                                       {&TSSettingsViewController::colorThemeButtons, "UIColorTheme", 1},
                                       {&TSSettingsViewController::programChangeButtons, "MIDIprogramChangeTarget", 1}};
    for (const auto& c : cases) {
        auto& group = (*panel).*(c.group);
        group[static_cast<std::size_t>(c.tag)]->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
        EXPECT_EQ(suite().integerForKey(c.key), c.tag) << c.key;
        // Puts every button in the wrong state, so the refresh must both select and deselect. For
        // note priority, false, false, true becomes true, true, false, and updateUI has to turn
        // all three back.
        for (auto& b : group) b->setSelected(!b->isSelected());
        panel->updateUI();
        for (const auto& b : group) EXPECT_EQ(b->isSelected(), b->tag() == c.tag) << c.key;
    }

    panel->bendRangeControl->setValue(24);
    panel->bendRangeControl->sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    EXPECT_EQ(suite().floatForKey("midiMPEBendRange"), 24.0f);

    // Toggles flip themselves before their action reads the state.
    struct ToggleCase {
        QXButton* button;
        const char* key;
    };
    for (const ToggleCase& c : {ToggleCase{panel->scrollingButton.get(), "UIscrollingEnabled"},
                                ToggleCase{panel->longPressButton.get(), "UILongPressEnabled"},
                                ToggleCase{panel->contrastButton.get(), "UIHighContrastEnabled"}}) {
        // Sending the event does not flip the button, so the state a real tap would leave is set
        // by hand. True comes first, because false alone could not be told from a key that was
        // never written.
        c.button->setSelected(true);
        c.button->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
        EXPECT_EQ(suite().boolForKey(c.key), true) << c.key;
        c.button->setSelected(false);
        c.button->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
        EXPECT_EQ(suite().boolForKey(c.key), false) << c.key;
    }
    // Written straight to the suite, so the buttons can only learn of it through updateUI. The
    // contrast key is left out because the page does not restore it, as the next test shows.
    suite().setBool("UIscrollingEnabled", true);
    suite().setBool("UILongPressEnabled", true);
    panel->updateUI();
    EXPECT_TRUE(panel->scrollingButton->isSelected());
    EXPECT_TRUE(panel->longPressButton->isSelected());
}

TEST_F(QXSettingsPanelTest, HighContrastSetsAppearanceButIsNeverRestored) {
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    panel->contrastButton->setSelected(true);
    panel->contrastButton->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    // The effect is seen on a fresh button that joins a window after the switch, since the setting
    // works through the shared appearance and not on the panel alone.
    plat::Window window(plat::Rect{0, 0, 100, 100});
    auto shown = std::make_shared<QXButton>(plat::Rect{0, 0, 60, 30});
    window.addSubview(shown);
    EXPECT_EQ(shown->titleColorForState(plat::ControlState::normal), plat::Color::white(1.0, 0.6));

    // A second panel over the same defaults, where the toggle's action has already stored true;
    // its contrast button still starts unselected.
    auto again = std::make_shared<TSSettingsViewController>();
    again->setViewBuilder([this](plat::ViewController& vc) { buildView(static_cast<TSSettingsViewController&>(vc)); });
    again->loadViewIfNeeded();
    again->setAudioUnit(unit);
    EXPECT_FALSE(again->contrastButton->isSelected());
}

TEST_F(QXSettingsPanelTest, StorageShowsTheLocationInForceWhenTheCloudIsUnavailable) {
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    // Button 0 is the cloud and button 1 is local, while the unit's source is 1 for the cloud and
    // 0 for local. The temporary home has no Ubiquity folder here, so the cloud counts as
    // unavailable.
    auto& cloud = *panel->storageButtons[0];
    auto& local = *panel->storageButtons[1];
    EXPECT_FALSE(cloud.isEnabled());
    EXPECT_TRUE(cloud.isSelected() == false && local.isSelected());
    EXPECT_EQ(panel->storageIconView->image().name(), QXInstrumentSettingsViewController::kLocalIcon);

    // Tapped anyway: the unit refuses and the page shows local storage again.
    cloud.sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    // The event reaches the action although the button is disabled, so the page must take its
    // state from the unit's answer and not from the tap.
    EXPECT_EQ(unit->presetSource(), 0);
    EXPECT_FALSE(cloud.isSelected());
    EXPECT_TRUE(local.isSelected());
    EXPECT_EQ(panel->storageIconView->image().name(), QXInstrumentSettingsViewController::kLocalIcon);

    // The icon and buttons follow the unit's source whatever the availability.
    unit->setPresetSource(1);
    panel->updateUI();
    EXPECT_TRUE(cloud.isSelected());
    EXPECT_FALSE(local.isSelected());
    EXPECT_EQ(panel->storageIconView->image().name(), QXInstrumentSettingsViewController::kCloudIcon);
    local.sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(unit->presetSource(), 0);
    EXPECT_EQ(panel->storageIconView->image().name(), QXInstrumentSettingsViewController::kLocalIcon);
}

}  // namespace

namespace {

TEST_F(QXSettingsPanelTest, StorageSwitchesToTheCloudWhileItIsAvailable) {
    // This folder is what makes the cloud available. It must exist before the page decides whether
    // to enable the cloud button, which has happened by the time the unit is handed over.
    std::filesystem::create_directories(home.path() + "/Ubiquity");
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    auto& cloud = *panel->storageButtons[0];
    EXPECT_TRUE(cloud.isEnabled());
    cloud.sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    // Runs work queued on the main queue first, so the checks below see the state after the switch
    // has settled.
    plat::MainQueue::main().runPending();
    EXPECT_EQ(unit->presetSource(), 1);
    EXPECT_TRUE(cloud.isSelected());
    EXPECT_FALSE(panel->storageButtons[1]->isSelected());
    EXPECT_EQ(panel->storageIconView->image().name(), QXInstrumentSettingsViewController::kCloudIcon);
    panel->updateUI();  // the refresh agrees with the unit
    EXPECT_TRUE(cloud.isSelected());
}

}  // namespace

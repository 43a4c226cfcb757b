// The MIDI settings screen and its device list over the in-memory MIDI layer: rows, switches,
// summaries, navigation, and devices connected and disconnected by a tap.
#include "app/QXMIDISettingsTableViewController.h"

#include "app/QXMIDIMappingTableViewController.h"
#include "app/QXMidiEngine.h"
#include "app/QXTableView.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/Switch.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/controls/QXLCDControl.h"

#include <gtest/gtest.h>

namespace {

// Sets up the settings screen as the root of a navigation controller, over an engine whose MIDI
// devices are plugged in by the test. Members are destroyed in reverse order, so the screens go
// before the mapper and engine they use.
class QXMIDISettingsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        auto layer = std::make_unique<plat::InMemoryMIDIBackend>();
        // The raw pointer is taken before ownership moves to the engine. It stays usable for as
        // long as the engine lives.
        backend = layer.get();
        midi = std::make_unique<QXMidiEngine>(std::move(layer));
        settings = std::make_shared<QXMIDISettingsTableViewController>(*midi, mapper);
        nav = std::make_shared<plat::NavigationController>(settings);
        nav->view().setFrame({0, 0, 400, 600});
        settings->loadViewIfNeeded();
        // Nothing puts this screen on a display, so its appearance callback is called by hand.
        settings->viewWillAppear(false);
        // The engine starts with its own virtual port connected: the tests count from none.
        for (const auto& source : std::vector<plat::MIDIEndpoint>(midi->connectedMidiSources()))
            midi->disconnectMidiSource(source);
    }
    // The idiom is static state shared by the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad); }
    // Asks the controller for the cell instead of the table, so the text can be read without
    // laying the table out.
    std::string rowText(int section, int row = 0) {
        auto cell = settings->cellForRowAtIndexPath(*settings->tableView(), {section, row});
        return cell->textLabel()->text();
    }

    foundation_test::TemporaryHome home;
    plat::InMemoryMIDIBackend* backend = nullptr;
    std::unique_ptr<QXMidiEngine> midi;
    QXMidiMapper mapper;
    std::shared_ptr<QXMIDISettingsTableViewController> settings;
    std::shared_ptr<plat::NavigationController> nav;
};

TEST_F(QXMIDISettingsScreen, SectionsRowsAndTitles) {
    plat::TableView& table = *settings->tableView();
    EXPECT_EQ(settings->numberOfSectionsInTableView(table), 5);
    // Both arrays are indexed by section number; a new section needs an entry in each of them and
    // a change to the count above.
    const int rows[] = {1, 2, 1, 1, 1};
    const char* headers[] = {"Tempo", "Remote Control", "MIDI Input", "MIDI Output", "Bluetooth MIDI"};
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(settings->numberOfRowsInSection(table, s), rows[s]);
        EXPECT_EQ(settings->titleForHeaderInSection(table, s), headers[s]);
    }
    EXPECT_EQ(settings->titleForFooterInSection(table, 2), "Select a device to receive MIDI from.");
    EXPECT_EQ(settings->titleForFooterInSection(table, 3), "Select a device to send MIDI to.");
    EXPECT_EQ(rowText(0), "Sync Tempo");
    EXPECT_EQ(rowText(1, 0), "Receive MIDI CC");
    EXPECT_EQ(rowText(1, 1), "Configure Mapping");
    EXPECT_EQ(settings->cellForRowAtIndexPath(table, {1, 1})->accessoryType(), plat::TableViewCellAccessory::disclosureIndicator);
    EXPECT_EQ(rowText(4), "Connect Bluetooth MIDI");
}

TEST_F(QXMIDISettingsScreen, SwitchesStoreTheirSettings) {
    plat::TableView& table = *settings->tableView();
    // The cells are fetched from the table further down, so it has to be loaded and laid out
    // first.
    table.reloadData();
    table.layoutIfNeeded();
    const struct {
        int section;
        const char* key;
    } cases[] = {{0, "midiReceiveTempo"}, {1, "midiReceiveCC"}};
    for (const auto& c : cases) {
        auto cell = std::dynamic_pointer_cast<QXMIDITableSwitchCell>(table.cellForRowAtIndexPath({c.section, 0}));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->delegate, settings.get());
        for (bool on : {true, false}) {
            cell->optionSwitch()->setOn(on);
            // Calling the handler after setting the switch stands in for a user's tap.
            cell->switchChanged();
            // Comparing against an optional makes a key that was not stored differ from a stored
            // false.
            EXPECT_EQ(plat::UserDefaults::standard().boolForKey(c.key), std::optional<bool>(on)) << c.key;
        }
        // The loop above ended with the setting off. Writing true straight to the defaults and
        // asking for a cell again shows that the switch takes its state from the store.
        plat::UserDefaults::standard().setBool(c.key, true);
        auto served = std::dynamic_pointer_cast<QXMIDITableSwitchCell>(settings->cellForRowAtIndexPath(table, {c.section, 0}));
        EXPECT_TRUE(served->optionSwitch()->isOn());
    }
}

TEST_F(QXMIDISettingsScreen, InputAndOutputSummaries) {
    EXPECT_EQ(settings->inputSummary(), "---");
    EXPECT_EQ(settings->outputSummary(), "---");
    const auto a = backend->plugSource("Keys A");
    const auto b = backend->plugSource("Keys B");
    const auto c = backend->plugSource("Keys C");
    midi->connectMidiSource(a);
    // The summaries are pinned after one, two and three connections: the device's name, then the
    // name of the latest device, then a count.
    EXPECT_EQ(settings->inputSummary(), "Keys A");
    midi->connectMidiSource(b);
    EXPECT_EQ(settings->inputSummary(), "Keys B");
    midi->connectMidiSource(c);
    EXPECT_EQ(settings->inputSummary(), "2 Inputs");
    const auto synth = backend->plugDestination("Synth");
    midi->connectMidiDestination(synth);
    EXPECT_EQ(settings->outputSummary(), "Synth");
    // The sources and the synth are still connected at this point, so "Not Available" has to take
    // precedence over any device name.
    settings->supportsOutput = false;
    settings->supportsInput = false;
    EXPECT_EQ(settings->inputSummary(), "Not Available");
    EXPECT_EQ(settings->outputSummary(), "Not Available");
}

TEST_F(QXMIDISettingsScreen, RowsPushTheirScreens) {
    plat::TableView& table = *settings->tableView();
    const struct {
        plat::IndexPath row;
        const char* title;
    } cases[] = {{{1, 0}, "Mapping"}, {{1, 1}, "Mapping"}, {{2, 0}, "Input"}, {{3, 0}, "Ouput"}, {{4, 0}, "Bluetooth MIDI"}};
    for (const auto& c : cases) {
        settings->didSelectRowAtIndexPath(table, c.row);
        // Two controllers means the settings screen and the one just pushed. The test stops here
        // otherwise, since the pop below would leave the stack in the wrong state for the next
        // case.
        ASSERT_EQ(nav->viewControllers().size(), 2u) << c.title;
        EXPECT_EQ(nav->topViewController()->title(), c.title);
        nav->popViewController(false);
        // Moves the virtual clock on so that work the push or pop left on the main queue is done
        // before the next row is selected.
        plat::MainQueue::main().advanceBy(1.0);
    }
    // The tempo row holds just a switch, so selecting it must leave the stack alone.
    settings->didSelectRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // The same output row pushed a screen in the loop above; with output unsupported it must do
    // nothing.
    settings->supportsOutput = false;
    settings->didSelectRowAtIndexPath(table, {3, 0});
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST(QXMIDISettingsDone, OnlyOutsideThePadIdiom) {
    QXMidiEngine midi(std::make_unique<plat::InMemoryMIDIBackend>());
    QXMidiMapper mapper;
    for (const auto& [idiom, hasDone] : {std::pair{plat::InterfaceIdiom::pad, false}, std::pair{plat::InterfaceIdiom::phone, true}}) {
        // The idiom is set before the screen is made and loaded, and a new screen is made for each
        // idiom, so that the button's presence depends on this value alone.
        plat::TraitCollection::setDeviceIdiom(idiom);
        auto screen = std::make_shared<QXMIDISettingsTableViewController>(midi, mapper);
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->doneButton() != nullptr, hasDone);
    }
    // This test does not use the fixture, so it has to restore the idiom itself.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
}

TEST_F(QXMIDISettingsScreen, DeviceRowsConnectAndDisconnectOnTap) {
    const auto keys = backend->plugSource("Keys");
    backend->plugSource("Pads");
    auto list = std::make_shared<QXMIDIDeviceTableViewController>(*midi);
    // Type 0 lists inputs and type 1 outputs. It is set before the view loads so that the list is
    // built for the right direction.
    list->type = 0;
    list->loadViewIfNeeded();
    QXTableView& table = *list->tableView();
    // The application's own ports are not devices: its out port is no input, its in port no output.
    EXPECT_EQ(list->numberOfRowsInSection(table, 0), static_cast<int>(midi->availableMidiSources().size()) - 1);
    EXPECT_EQ(list->numberOfRowsInSection(table, 0), static_cast<int>(midi->externalMidiSources().size()));
    EXPECT_EQ(list->numberOfRowsInSection(table, 1), 1);
    EXPECT_EQ(list->titleForHeaderInSection(table, 0), "External");
    EXPECT_EQ(list->titleForHeaderInSection(table, 1), "Virtual");

    int keysRow = 0;
    // The row is looked up by name so that the test does not rely on the order of the sources. The
    // search has no bound and depends on "Keys" having been plugged in above.
    const auto sources = midi->externalMidiSources();
    while (sources[static_cast<std::size_t>(keysRow)].name != "Keys") ++keysRow;
    // Asks for the cell anew on each call, so the accessory shows the connection as it is now and
    // not as it was before a tap.
    auto row = [&] { return std::dynamic_pointer_cast<QXMIDIDeviceCell>(list->cellForRowAtIndexPath(table, {0, keysRow})); };
    EXPECT_EQ(row()->textLabel()->text(), "Keys");
    EXPECT_EQ(row()->src, std::optional<plat::MIDIEndpoint>(keys));
    EXPECT_EQ(row()->accessoryType(), plat::TableViewCellAccessory::none);
    list->didSelectRowAtIndexPath(table, {0, keysRow});
    // The count is exactly 1 because SetUp disconnected the engine's own port.
    EXPECT_EQ(midi->connectedMidiSources().size(), 1u);
    EXPECT_EQ(row()->accessoryType(), plat::TableViewCellAccessory::checkmark);
    list->didSelectRowAtIndexPath(table, {0, keysRow});
    EXPECT_TRUE(midi->connectedMidiSources().empty());
    EXPECT_EQ(row()->accessoryType(), plat::TableViewCellAccessory::none);

    // The channel selector: OMNI stores -1, "3" stores channel 2.
    auto cell = row();
    ASSERT_NE(cell->channelSelector(), nullptr);
    // The selector shows channels counted from one, with 0 for OMNI, so it is one above the stored
    // channel: -1 shows as 0.
    EXPECT_EQ(cell->channelSelector()->value(), midi->channelForSource(keys) + 1);
    cell->channelSelector()->setValue(3.4);
    // The event is sent by hand to mark the end of an edit that finishes outside the control. 3.4
    // is rounded to 3 and then stored as channel 2.
    cell->channelSelector()->sendActionsForControlEvents(plat::ControlEvent::touchUpOutside);
    EXPECT_EQ(midi->channelForSource(keys), 2);
    cell->channelSelector()->setValue(0);
    cell->channelSelector()->sendActionsForControlEvents(plat::ControlEvent::touchUpOutside);
    EXPECT_EQ(midi->channelForSource(keys), -1);

    // The virtual row is the application's own port.
    auto virtualRow = std::dynamic_pointer_cast<QXMIDIDeviceCell>(list->cellForRowAtIndexPath(table, {1, 0}));
    EXPECT_EQ(virtualRow->src, std::optional<plat::MIDIEndpoint>(midi->getVirtualInPort()));
}

TEST_F(QXMIDISettingsScreen, OutputListConnectsDestinations) {
    const auto synth = backend->plugDestination("Synth");
    auto list = std::make_shared<QXMIDIDeviceTableViewController>(*midi);
    list->type = 1;
    list->loadViewIfNeeded();
    EXPECT_EQ(list->title(), "Ouput");
    QXTableView& table = *list->tableView();
    const auto destinations = midi->externalMidiDestinations();
    // The difference of one is the engine's own in port, which is a destination to other programs
    // and is left out of the external list.
    EXPECT_EQ(destinations.size() + 1, midi->availableMidiDestinations().size());
    int synthRow = 0;
    while (destinations[static_cast<std::size_t>(synthRow)].name != "Synth") ++synthRow;
    list->didSelectRowAtIndexPath(table, {0, synthRow});
    // Stops the test if nothing was connected, because the first element is read on the next line.
    ASSERT_EQ(midi->connectedMidiDestinations().size(), 1u);
    EXPECT_EQ(midi->connectedMidiDestinations()[0], synth);
    auto cell = std::dynamic_pointer_cast<QXMIDIDeviceCell>(list->cellForRowAtIndexPath(table, {0, synthRow}));
    EXPECT_EQ(cell->dest, std::optional<plat::MIDIEndpoint>(synth));
    // Channel filtering belongs to sources, so an output row has no selector.
    EXPECT_EQ(cell->channelSelector(), nullptr);
}

}  // namespace

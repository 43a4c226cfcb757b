// The MIDI settings screen: clock tempo and CC reception switches, the entry to the mapping
// list, summaries of the connected input and output devices (each opening its device list), and
// the Bluetooth MIDI page. Its sub-screens are pushed on its navigation stack. Also here: the
// switch row, the device list and its rows.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <memory>
#include <optional>
#include <string>

namespace plat {
class Switch;
}
class QXLCDControl;
class QXMidiEngine;
class QXMidiMapper;
class QXMIDITableSwitchCell;
class QXTableView;

class QXMidiTableSwitchCellDelegate {
public:
    virtual ~QXMidiTableSwitchCellDelegate() = default;
    virtual void midiTableSwitchCellStateChanged(QXMIDITableSwitchCell& cell, bool state) = 0;
};

class QXMIDITableSwitchCell : public plat::TableViewCell {
public:
    explicit QXMIDITableSwitchCell(std::string reuseIdentifier);
    plat::Switch* optionSwitch() const { return switch_.get(); }
    QXMidiTableSwitchCellDelegate* delegate = nullptr;
    void setTintColor(std::optional<plat::Color> color);
    void switchChanged();
    void layoutSubviews() override;

private:
    std::shared_ptr<plat::Switch> switch_;
    plat::RegistrationToken action_;
};

class QXMIDISettingsTableViewController : public plat::ViewController,
                                          public QXMidiTableSwitchCellDelegate,
                                          private plat::TableViewDataSource,
                                          private plat::TableViewDelegate {
public:
    static constexpr const char* kReceiveTempoKey = "midiReceiveTempo";
    static constexpr const char* kReceiveCCKey = "midiReceiveCC";

    QXMIDISettingsTableViewController(QXMidiEngine& midi, QXMidiMapper& mapper);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void done();

    bool supportsInput = false;
    // Output devices are offered: the device list connects the unit's MIDI output.
    bool supportsOutput = true;
    plat::TableView* tableView() const { return table_.get(); }
    const std::shared_ptr<plat::BarButtonItem>& doneButton() const { return doneButton_; }

    void midiTableSwitchCellStateChanged(QXMIDITableSwitchCell& cell, bool state) override;
    // The summary row of the connected inputs ("---", a name, "%i Inputs").
    std::string inputSummary() const;
    std::string outputSummary() const;

    int numberOfSectionsInTableView(plat::TableView&) override { return 5; }
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int section) override;
    std::optional<std::string> titleForFooterInSection(plat::TableView&, int section) override;
    void didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;

private:
    QXMidiEngine& midi_;
    QXMidiMapper& mapper_;
    std::shared_ptr<plat::TableView> table_;
    std::shared_ptr<plat::BarButtonItem> doneButton_;
};

class QXMIDIDeviceCell : public plat::TableViewCell {
public:
    explicit QXMIDIDeviceCell(std::string reuseIdentifier);
    std::optional<plat::MIDIEndpoint> src;
    std::optional<plat::MIDIEndpoint> dest;
    // Builds the channel selector (OMNI, 1 to 16) for the row's source.
    void showChannelSelector(QXMidiEngine& midi);
    QXLCDControl* channelSelector() const { return channelSelector_.get(); }
    void layoutSubviews() override;

private:
    std::shared_ptr<QXLCDControl> channelSelector_;
    plat::RegistrationToken channelAction_;
};

class QXMIDIDeviceTableViewController : public plat::ViewController,
                                        private plat::TableViewDataSource,
                                        private plat::TableViewDelegate {
public:
    explicit QXMIDIDeviceTableViewController(QXMidiEngine& midi);

    std::int64_t type = 0;  // 0 inputs, 1 outputs
    // Input rows show the per-source channel selector.
    bool showsChannelSelector = true;

    void loadView() override;
    void viewDidLoad() override;
    QXTableView* tableView() const { return table_.get(); }

    int numberOfSectionsInTableView(plat::TableView&) override { return 2; }
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int section) override;
    void didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;

private:
    std::optional<plat::MIDIEndpoint> deviceAt(plat::IndexPath indexPath) const;
    bool isConnected(const plat::MIDIEndpoint& device) const;
    QXMidiEngine& midi_;
    std::shared_ptr<QXTableView> table_;
};

// How to pair Bluetooth MIDI devices here: in the system's settings; they then appear in the
// device lists.
class QXBluetoothMIDIViewController : public plat::ViewController {
public:
    static constexpr const char* kText =
        "Pair Bluetooth MIDI devices in your system's Bluetooth settings. Once paired and connected, "
        "they appear in the MIDI Input and MIDI Output device lists.";
    void loadView() override;
};

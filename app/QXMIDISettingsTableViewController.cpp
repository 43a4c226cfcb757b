/*
 * Builds the MIDI settings tables and turns what the user does in them into engine calls and
 * stored preferences. A controller creates its table in loadView, registers cell factories in
 * viewDidLoad and fills rows from the engine as the table asks for them, so a reload is what
 * brings new device state on screen. A switch reports through its cell's delegate to the settings
 * controller, which finds the preference by the row's section. A tap on a device row toggles that
 * device's connection in the engine. Engine and mapper are held by reference and must outlive
 * these controllers.
 */
#include "app/QXMIDISettingsTableViewController.h"

#include "app/QXMIDIMappingTableViewController.h"
#include "app/QXMidiEngine.h"
#include "app/QXTableView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/Switch.h"
#include "ui/controls/QXLCDControl.h"

#include <algorithm>
#include <cmath>

namespace {

const plat::Color kMidiRowText = plat::Color::white(1.0, 0.7);
// The offsets run from the row's right edge to the control's left edge. The switch therefore ends
// 75 - 50 = 25 points before the edge, and the channel selector below ends 120 - 80 = 40 points
// before it.
constexpr double kMidiSwitchWidth = 50, kMidiSwitchHeight = 32, kMidiSwitchFromRight = 75;
// 80 points: "Channel" and "OMNI" fit the LCD face.
constexpr double kMidiChannelWidth = 80, kMidiChannelFromRight = 120;

// Applied again whenever a row is handed out, because a recycled cell may come from a table with
// another tint.
void midiStyleRow(plat::TableViewCell& cell, plat::TableView& table) {
    cell.setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    cell.setBackgroundColor(plat::Color::clear());
    if (plat::Label* l = cell.textLabel()) l->setTextColor(kMidiRowText);
    cell.setTintColor(table.tintColor());
}

void midiStyleTable(plat::TableView& table) {
    table.setBackgroundColor(plat::Color::white(0.05));
}

}  // namespace

// --- Switch row -------------------------------------------------------------------------------

QXMIDITableSwitchCell::QXMIDITableSwitchCell(std::string reuseIdentifier)
    : TableViewCell(plat::TableViewCellStyle::defaultStyle, std::move(reuseIdentifier)) {
    switch_ = std::make_shared<plat::Switch>(plat::Rect{0, 0, kMidiSwitchWidth, kMidiSwitchHeight});
    switch_->setTintColor(tintColor());
    // The handler captures the cell itself, so its token is a member too; declared after switch_,
    // it is destroyed before the switch.
    action_ = switch_->addTarget(plat::ControlEvent::valueChanged, [this](plat::Control&, const plat::Event*) { switchChanged(); });
    contentView()->addSubview(switch_);
}

// The base class lays out first, then the switch is placed by hand. In a row of 360 by 44 its
// frame starts at x = 285, y = (44 - 32) / 2 = 6.
void QXMIDITableSwitchCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const plat::Rect b = bounds();
    switch_->setFrame({b.size.width - kMidiSwitchFromRight, (b.size.height - kMidiSwitchHeight) / 2.0, kMidiSwitchWidth,
                       kMidiSwitchHeight});
}

// The base class gets the colour as it is, and the switch gets a version at 75% alpha for its
// thumb and its on state. Without a colour the switch keeps the colours it had.
void QXMIDITableSwitchCell::setTintColor(std::optional<plat::Color> color) {
    TableViewCell::setTintColor(color);
    if (!color) return;
    plat::Color faded = *color;
    faded.alpha = 0.75;
    switch_->setOnTintColor(faded);
    switch_->setThumbTintColor(faded);
    switch_->setTintColor(color);
}

// The delegate is a plain pointer set when the row is filled; until then a change is dropped.
void QXMIDITableSwitchCell::switchChanged() {
    if (delegate) delegate->midiTableSwitchCellStateChanged(*this, switch_->isOn());
}

// --- Settings ---------------------------------------------------------------------------------

QXMIDISettingsTableViewController::QXMIDISettingsTableViewController(QXMidiEngine& midi, QXMidiMapper& mapper)
    : midi_(midi), mapper_(mapper) {
    // The action name must match the one that viewDidLoad connects to the Done button.
    registerAction("doDone:", [this](plat::Sender) { done(); });
}

void QXMIDISettingsTableViewController::loadView() {
    table_ = std::make_shared<plat::TableView>(plat::Rect{0, 0, 360, 460}, plat::TableViewStyle::grouped);
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    setView(table_);
}

void QXMIDISettingsTableViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("MIDI");
    // Until this point input counts as unsupported: the summary reads "Not Available" and the
    // input row opens nothing.
    supportsInput = true;
    // On a pad no Done button is made, and doneButton() stays null.
    if (traitCollection().userInterfaceIdiom != plat::InterfaceIdiom::pad) {
        doneButton_ = std::make_shared<plat::BarButtonItem>(plat::BarButtonSystemItem::done);
        connectAction(*doneButton_, "doDone:");
        navigationItem().setRightBarButtonItem(doneButton_);
    }
    midiStyleTable(*table_);
    table_->registerCell("defaultCell", [](const std::string& id) {
        return std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, id);
    });
    // cellForRowAtIndexPath casts the cells of this identifier to QXMIDITableSwitchCell without a
    // check, so the factory has to make that type.
    table_->registerCell("switchCell", [](const std::string& id) { return std::make_shared<QXMIDITableSwitchCell>(id); });
}

// The device lists are pushed over this screen and change the connections; reloading on return
// brings the two summaries up to date.
void QXMIDISettingsTableViewController::viewWillAppear(bool) {
    if (table_) table_->reloadData();
}

// When the screen sits inside a container, the container is what has to be dismissed, so the
// parent is asked first.
void QXMIDISettingsTableViewController::done() {
    if (ViewController* parentController = parent()) parentController->dismiss(true);
    else dismiss(true);
}

int QXMIDISettingsTableViewController::numberOfRowsInSection(plat::TableView&, int section) {
    // Section 1 holds the CC switch and, below it, the entry to the mapping list.
    return section == 1 ? 2 : 1;
}

std::optional<std::string> QXMIDISettingsTableViewController::titleForHeaderInSection(plat::TableView&, int section) {
    static const char* const headers[] = {"Tempo", "Remote Control", "MIDI Input", "MIDI Output", "Bluetooth MIDI"};
    // The range check matches the five titles above and the count in numberOfSectionsInTableView;
    // a new section needs all three changed.
    if (section < 0 || section > 4) return std::nullopt;
    return headers[section];
}

std::optional<std::string> QXMIDISettingsTableViewController::titleForFooterInSection(plat::TableView&, int section) {
    if (section == 2) return "Select a device to receive MIDI from.";
    if (section == 3) return "Select a device to send MIDI to.";
    return std::nullopt;
}

// The engine connects its own virtual in port in its constructor, so the list normally starts with
// that entry and the count leaves one out: three connected sources read "2 Inputs". With one or
// two entries the name of the latest one is shown.
std::string QXMIDISettingsTableViewController::inputSummary() const {
    if (!supportsInput) return "Not Available";
    const auto& sources = midi_.connectedMidiSources();
    if (sources.empty()) return "---";
    if (sources.size() > 2) return std::to_string(static_cast<int>(sources.size()) - 1) + " Inputs";
    return sources.back().name;
}

std::string QXMIDISettingsTableViewController::outputSummary() const {
    if (!supportsOutput) return "Not Available";
    const auto& destinations = midi_.connectedMidiDestinations();
    // Connecting a destination replaces the former one in the engine, so the first entry is also
    // the only one.
    return destinations.empty() ? "---" : destinations.front().name;
}

std::shared_ptr<plat::TableViewCell> QXMIDISettingsTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                             plat::IndexPath ip) {
    std::shared_ptr<plat::TableViewCell> cell;
    // Row 0 of sections 0 and 1 is a switch row. The other rows are plain text rows, including row
    // 1 of section 1.
    if ((ip.section == 0 || ip.section == 1) && ip.row == 0) {
        auto row = std::dynamic_pointer_cast<QXMIDITableSwitchCell>(table.dequeueReusableCell("switchCell", ip));
        const char* key = ip.section == 0 ? kReceiveTempoKey : kReceiveCCKey;
        row->textLabel()->setText(ip.section == 0 ? "Sync Tempo" : "Receive MIDI CC");
        // A preference that was never stored shows as off.
        row->optionSwitch()->setOn(plat::UserDefaults::standard().boolForKey(key).value_or(false));
        row->delegate = this;
        cell = row;
    } else {
        cell = table.dequeueReusableCell("defaultCell", ip);
        // A recycled cell may still carry the arrow of the mapping row, so the accessory is
        // cleared before the section decides.
        cell->setAccessoryType(plat::TableViewCellAccessory::none);
        std::string text;
        switch (ip.section) {
            case 1:
                text = "Configure Mapping";
                cell->setAccessoryType(plat::TableViewCellAccessory::disclosureIndicator);
                break;
            case 2: text = inputSummary(); break;
            case 3: text = outputSummary(); break;
            default: text = "Connect Bluetooth MIDI"; break;
        }
        cell->textLabel()->setText(text);
    }
    midiStyleRow(*cell, table);
    // midiStyleRow calls setTintColor through the base type, while the switch cell declares its
    // own without override. This call through the cell's real type makes sure the switch gets the
    // tint.
    if (auto* row = dynamic_cast<QXMIDITableSwitchCell*>(cell.get())) row->setTintColor(table.tintColor());
    return cell;
}

void QXMIDISettingsTableViewController::didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath ip) {
    plat::NavigationController* nav = navigationController();
    std::shared_ptr<plat::ViewController> next;
    if (ip.section == 1) {
        next = std::make_shared<QXMIDIMappingTableViewController>(mapper_);
    } else if ((ip.section == 2 && supportsInput) || (ip.section == 3 && supportsOutput)) {
        auto list = std::make_shared<QXMIDIDeviceTableViewController>(midi_);
        // The type has to be set before the view is loaded below, since viewDidLoad takes the
        // title from it.
        list->type = ip.section == 2 ? 0 : 1;
        next = list;
    } else if (ip.section == 4) {
        next = std::make_shared<QXBluetoothMIDIViewController>();
    }
    // The tempo section and device sections whose support flag is off leave next empty, and the
    // tap does nothing.
    if (!next) return;
    // The view is loaded early so that it can take over this table's tint before it appears.
    next->loadViewIfNeeded();
    next->view().setTintColor(table.tintColor());
    if (nav) nav->pushViewController(next, true);
    else show(next, this);
}

void QXMIDISettingsTableViewController::midiTableSwitchCellStateChanged(QXMIDITableSwitchCell& cell, bool state) {
    // The cell does not know its preference; its place in the table decides. A cell without an
    // index path changes nothing.
    const auto ip = table_ ? table_->indexPathForCell(cell) : std::nullopt;
    if (!ip) return;
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    if (ip->section == 0) defaults.setBool(kReceiveTempoKey, state);
    else if (ip->section == 1) defaults.setBool(kReceiveCCKey, state);
    defaults.synchronize();
}

// --- Device rows ------------------------------------------------------------------------------

QXMIDIDeviceCell::QXMIDIDeviceCell(std::string reuseIdentifier)
    : TableViewCell(plat::TableViewCellStyle::defaultStyle, std::move(reuseIdentifier)) {
    textLabel()->setFont(plat::Font::systemFont(12));
}

void QXMIDIDeviceCell::showChannelSelector(QXMidiEngine& midi) {
    // The selector is built once per cell and kept when the cell is recycled; the action,
    // visibility and value below are set on each call.
    if (!channelSelector_) {
        channelSelector_ = QXLCDControl::fromInterface({0, 0, kMidiChannelWidth, 44});
        channelSelector_->setMode(0);
        channelSelector_->setIncrement(0.1f);
        channelSelector_->setTitle(std::string("Channel"));
        channelSelector_->setMinValue(0);
        channelSelector_->setMaxValue(16);
        std::vector<std::string> names{"OMNI"};
        // Entry i of the list is the text for value i, so with "OMNI" at 0 there are 17 names for
        // the range 0 to 16.
        for (int i = 1; i <= 16; ++i) names.push_back(std::to_string(i));
        channelSelector_->setDisplayValues(std::move(names));
        // The dot-matrix face: the seven-segment one cannot spell "OMNI".
        channelSelector_->awakeFromNib();
        channelSelector_->setTintColor(plat::Color::hex(0x0E1012));
        channelSelector_->setTextColor(plat::Color::hex(0xE8A33D));
        contentView()->addSubview(channelSelector_);
    }
    QXMidiEngine* engine = &midi;
    // The handler reads src when it fires, not when it is registered, so a recycled row stores the
    // channel for the device it shows by then. A display value of 9.6 rounds to 10 and is stored
    // as 9.
    channelAction_ = channelSelector_->addTarget(plat::ControlEvent::touchUpOutside, [this, engine](plat::Control&, const plat::Event*) {
        // Stores the entry the display shows (it rounds); "OMNI" (0) stores -1: every channel.
        if (src) engine->setChannelForSource(static_cast<std::int32_t>(std::lround(channelSelector_->value())) - 1, *src);
    });
    channelSelector_->setHidden(!src);
    // Stored channels are shifted up by one for display: -1 becomes 0 (OMNI), 0 becomes 1 and 15
    // becomes 16.
    if (src) channelSelector_->setValue(midi.channelForSource(*src) + 1);
}

void QXMIDIDeviceCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    // Output rows have no selector. In a row 360 points wide it spans x = 240 to 320 at the full
    // row height.
    if (channelSelector_)
        channelSelector_->setFrame({bounds().size.width - kMidiChannelFromRight, 0, kMidiChannelWidth, bounds().size.height});
}

QXMIDIDeviceTableViewController::QXMIDIDeviceTableViewController(QXMidiEngine& midi) : midi_(midi) {}

void QXMIDIDeviceTableViewController::loadView() {
    table_ = std::make_shared<QXTableView>(plat::Rect{0, 0, 360, 460}, plat::TableViewStyle::grouped);
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    setView(table_);
}

void QXMIDIDeviceTableViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(type == 0 ? "Input" : "Ouput");
    midiStyleTable(*table_);
    table_->registerCell("defaultCell", [](const std::string& id) {
        return std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, id);
    });
    table_->registerCell("deviceCell", [](const std::string& id) { return std::make_shared<QXMIDIDeviceCell>(id); });
}

int QXMIDIDeviceTableViewController::numberOfRowsInSection(plat::TableView&, int section) {
    // The virtual section holds the engine's own port; the external list leaves that port out.
    if (section == 1) return 1;
    if (type == 0) return static_cast<int>(midi_.externalMidiSources().size());
    if (type == 1) return static_cast<int>(midi_.externalMidiDestinations().size());
    return 0;
}

std::optional<std::string> QXMIDIDeviceTableViewController::titleForHeaderInSection(plat::TableView&, int section) {
    return section == 0 ? "External" : "Virtual";
}

std::optional<plat::MIDIEndpoint> QXMIDIDeviceTableViewController::deviceAt(plat::IndexPath ip) const {
    if (ip.section == 1) return type == 0 ? midi_.getVirtualInPort() : midi_.getVirtualOutPort();
    const auto list = type == 0 ? midi_.externalMidiSources() : midi_.externalMidiDestinations();
    // The external list is fetched anew on each call, so a row drawn earlier may lie past its end
    // once a device has gone. Such a row has no device: with two devices left, row 2 gives
    // nullopt.
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= list.size()) return std::nullopt;
    return list[static_cast<std::size_t>(ip.row)];
}

bool QXMIDIDeviceTableViewController::isConnected(const plat::MIDIEndpoint& device) const {
    const auto& connected = type == 0 ? midi_.connectedMidiSources() : midi_.connectedMidiDestinations();
    return std::find(connected.begin(), connected.end(), device) != connected.end();
}

std::shared_ptr<plat::TableViewCell> QXMIDIDeviceTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                           plat::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<QXMIDIDeviceCell>(table.dequeueReusableCell("deviceCell", ip));
    const auto device = deviceAt(ip);
    // Both endpoints are cleared first, because a recycled cell still holds those of its former
    // row. At most one is then set, according to the list's type.
    cell->src.reset();
    cell->dest.reset();
    if (device) (type == 0 ? cell->src : cell->dest) = *device;
    cell->textLabel()->setText(device ? device->name : std::string());
    midiStyleRow(*cell, table);
    cell->setAccessoryType(device && isConnected(*device) ? plat::TableViewCellAccessory::checkmark
                                                          : plat::TableViewCellAccessory::none);
    // This comes after src is set, since the selector takes its visibility and channel from it.
    if (showsChannelSelector && type == 0) cell->showChannelSelector(midi_);
    return cell;
}

void QXMIDIDeviceTableViewController::didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath ip) {
    const auto device = deviceAt(ip);
    if (!device) return;
    const bool connected = isConnected(*device);
    if (type == 0) {
        if (connected) midi_.disconnectMidiSource(*device);
        else midi_.connectMidiSource(*device);
    } else {
        if (connected) midi_.disconnectMidiDestination(*device);
        else midi_.connectMidiDestination(*device);
    }
    // Filling the row again asks isConnected anew, which updates the checkmark after the toggle.
    table.reloadRowsAtIndexPaths({ip}, plat::TableViewRowAnimation::none);
}

// --- Bluetooth --------------------------------------------------------------------------------

void QXBluetoothMIDIViewController::loadView() {
    setTitle("Bluetooth MIDI");
    auto v = std::make_shared<plat::View>(plat::Rect{0, 0, 360, 460});
    v->setBackgroundColor(plat::Color::white(0.05));
    auto label = std::make_shared<plat::Label>(plat::Rect{16, 16, 328, 100});
    label->setText(kText);
    label->setNumberOfLines(0);
    label->setFont(plat::Font::systemFont(13));
    label->setTextColor(kMidiRowText);
    v->addSubview(label);
    setView(v);
}

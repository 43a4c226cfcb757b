/*
 * Shows the engine's input or output channels as table rows and keeps their buttons in step with
 * the engine. The controller stores no channel state of its own: row counts, names and selections
 * are read from the engine each time the table asks. A press travels from the cell to the engine,
 * comes back through channelsChangedForCell and ends in a reload. The type has to be set before
 * the view loads, since the title and the empty note are chosen only then.
 */
#include "app/QXAudioDeviceListViewController.h"

#include "app/QXAudioEngine.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"

QXAudioDeviceListViewController::QXAudioDeviceListViewController(QXAudioEngine& engine) : engine_(engine) {}

void QXAudioDeviceListViewController::loadView() {
    table_ = std::make_shared<plat::TableView>(plat::Rect{0, 0, 300, 240});
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    setView(table_);
}

void QXAudioDeviceListViewController::viewDidLoad() {
    setTitle(type_ == 0 ? "INPUT" : "OUTPUT");
    table_->registerCell(kCellIdentifier, [this](const std::string& identifier) {
        return std::make_shared<QXAudioDeviceListTableCell>(plat::TableViewCellStyle::defaultStyle, identifier, engine_);
    });
    // With no channels the list says why it is empty.
    const auto channels = type_ == 0 ? engine_.availableInputChannels() : engine_.availableOutputChannels();
    if (channels.empty()) {
        auto note = std::make_shared<plat::Label>(plat::Rect{0, 0, 300, 56});
        note->setText(emptyText());
        note->setTextAlignment(plat::TextAlignment::center);
        note->setNumberOfLines(0);
        note->setFont(plat::Font::systemFont(12, plat::FontWeight::medium));
        note->setTextColor(plat::Color::named("dimLegend").value_or(plat::Color::lightGray()));
        table_->setTableHeaderView(note);
    }
}

std::string QXAudioDeviceListViewController::emptyText() const {
    return type_ == 0 ? "No input device: the instrument takes no audio input." : "No output device is playing.";
}

int QXAudioDeviceListViewController::numberOfRowsInSection(plat::TableView&, int) {
    const auto channels = type_ == 0 ? engine_.availableInputChannels() : engine_.availableOutputChannels();
    return static_cast<int>(channels.size());
}

std::shared_ptr<plat::TableViewCell> QXAudioDeviceListViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                           plat::IndexPath indexPath) {
    auto cell = std::static_pointer_cast<QXAudioDeviceListTableCell>(table.dequeueReusableCell(kCellIdentifier, indexPath));
    const auto active = type_ == 0 ? engine_.activeInputChannels() : engine_.activeOutputChannels();
    const auto channels = type_ == 0 ? engine_.availableInputChannels() : engine_.availableOutputChannels();
    // Row and channel number are the same thing here: with active channels {2, 3}, row 2 lights
    // "L" and row 3 lights "R". A slot holding -1 matches no row.
    cell->leftButton()->setSelected(active[0] == indexPath.row);
    cell->rightButton()->setSelected(active[1] == indexPath.row);
    cell->setTag(indexPath.row);
    cell->setType(type_);
    // The channels are fetched afresh for this row, so the device may have fewer than when the
    // rows were counted; such a row keeps its old text.
    if (static_cast<std::size_t>(indexPath.row) < channels.size())
        cell->textLabel()->setText(channels[static_cast<std::size_t>(indexPath.row)].channelName);
    cell->setTintColor(table.tintColor());
    cell->setDelegate(this);
    return cell;
}

void QXAudioDeviceListViewController::channelsChangedForCell(QXAudioDeviceListTableCell&) {
    // Reloads the whole table, not just the pressed row, because giving a slot to one channel
    // takes it from the row that held it before.
    if (table_) table_->reloadData();
}

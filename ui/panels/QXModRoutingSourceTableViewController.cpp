/*
 * Fills a table with the sources of one destination, from the matrix if one is set and otherwise
 * from the parameter list. The count and each cell look the rows up afresh, so after a change to
 * modMatrix, destinationString or parameters the table needs a reload, which viewWillAppear does.
 * Each cell is handed its target and writes amounts to it directly, so edits do not pass through
 * this controller.
 */
#include "ui/panels/QXModRoutingSourceTableViewController.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/Parameter.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {

// Compared as whole strings, so "ENV" cannot catch "ENV 1" and the order of the entries does not
// matter.
constexpr std::array<std::pair<const char*, const char*>, 8> kRoutingSourceLongNames = {{
    {"ENV 1", "Envelope 1"},
    {"ENV 2", "Envelope 2"},
    {"ENV", "Envelope"},
    {"LFO", "LFO"},
    {"WHEEL", "Mod Wheel"},
    {"PRESS", "Pressure"},
    {"SLIDE", "Slide"},
    {"VELOCITY", "Velocity"},
}};

// The upper-cased header text the table shows over its rows.
std::string routingTableUpper(std::string text) {
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

QXModRoutingSourceTableViewController::QXModRoutingSourceTableViewController() = default;
// The table is this controller's own view, which goes with it.
QXModRoutingSourceTableViewController::~QXModRoutingSourceTableViewController() = default;

std::string QXModRoutingSourceTableViewController::sourceDisplayName(const std::string& routingDisplayName) {
    // "ENV 1 > CUTOFF" is cut to "ENV 1" and becomes "Envelope 1". A name without the separator is
    // looked up whole, and one that is not in the list comes back unchanged.
    const auto cut = routingDisplayName.find(" > ");
    const std::string source = cut == std::string::npos ? routingDisplayName : routingDisplayName.substr(0, cut);
    for (const auto& [shortName, longName] : kRoutingSourceLongNames)
        if (source == shortName) return longName;
    return source;
}

void QXModRoutingSourceTableViewController::loadView() {
    // The table itself becomes the controller's view; the size is only a starting frame.
    tableView_ = std::make_shared<plat::TableView>(plat::Rect{0, 0, 360, 260});
    setView(tableView_);
}

void QXModRoutingSourceTableViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    const bool pad = plat::TraitCollection::deviceIdiom() == plat::InterfaceIdiom::pad;
    tableView_->setBackgroundColor(pad ? plat::Color::clear() : plat::Color::white(0.1, 1.0));
    tableView_->setAllowsSelection(false);
    tableView_->setRowHeight(kRowHeight);
    tableView_->setSectionHeaderHeight(kHeaderHeight);
    // The identifier has to match the one cellForRowAtIndexPath dequeues with, and the factory has
    // to make this cell type for the cast there to succeed.
    tableView_->registerCell(QXModRoutingSourceTableCell::kReuseIdentifier, [](const std::string& identifier) {
        return std::make_shared<QXModRoutingSourceTableCell>(plat::TableViewCellStyle::defaultStyle, identifier);
    });
    // Connected after the cell type is registered, so a table that starts asking for rows can
    // already make them.
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
}

void QXModRoutingSourceTableViewController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    if (tableView_) tableView_->reloadData();
}

int QXModRoutingSourceTableViewController::numberOfRowsInSection(plat::TableView&, int) {
    // Must count the same rows that cellForRowAtIndexPath indexes, so both use the same query.
    if (modMatrix) return static_cast<int>(modMatrix->getRowsWithDestination(destinationString).size());
    return static_cast<int>(parameters.size());
}

std::shared_ptr<plat::TableViewCell> QXModRoutingSourceTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                                  plat::IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<QXModRoutingSourceTableCell>(
        table.dequeueReusableCell(QXModRoutingSourceTableCell::kReuseIdentifier, indexPath));
    if (!cell) cell = std::make_shared<QXModRoutingSourceTableCell>();
    const auto r = static_cast<std::size_t>(indexPath.row);
    std::string name;
    if (modMatrix) {
        // Matrix mode: row and name both come from the matrix row, never from parameters.
        const auto rows = modMatrix->getRowsWithDestination(destinationString);
        // The matrix may hold fewer rows now than when the table counted them; a row past the end
        // gets no target, an empty name and an amount of 0.
        QXDSPModMatrix::modMatrixRow* row = r < rows.size() ? rows[r] : nullptr;
        // A reused cell may still hold a target from its last use, so both pointers are set in
        // either mode.
        cell->setAuParameter(nullptr);
        cell->setModMatrixRow(row);
        if (row && row->depth) {
            name = row->depth->name;
            cell->slider()->setValue(row->depth->value);
        } else {
            // Without this a reused cell would keep the slider position of the row it showed
            // before.
            cell->slider()->setValue(0.0f);
        }
    } else {
        plat::Parameter* p = r < parameters.size() ? parameters[r] : nullptr;
        // Has to be cleared here: the cell prefers a matrix row to a parameter and would go on
        // editing the old depth.
        cell->setModMatrixRow(nullptr);
        // Comes before the value, so the slider already has the parameter's law when its position
        // is set.
        cell->setAuParameter(p);
        if (p) {
            name = p->displayName();
            cell->slider()->setValue(p->value());
        }
    }
    std::string shown = sourceDisplayName(name);
    // Catches a '>' without spaces around it, which sourceDisplayName does not split on:
    // "ENV>PITCH" comes back whole and is cut to "ENV" here, without being spelled out.
    if (const auto gt = shown.find('>'); gt != std::string::npos) shown.resize(gt);
    if (auto* text = cell->textLabel()) {
        text->setTextColor(table.tintColor());
        text->setFont(plat::Font::named("dotmatrix", kFontSize));
        // "Envelope 1" in the display face is wider than the room left of the slider.
        text->setAdjustsFontSizeToFitWidth(true);
        // Lets the 14 point text shrink to 7 at the smallest.
        text->setMinimumScaleFactor(0.5);
    }
    cell->setBackgroundColor(plat::Color::clear());
    // Comes after the target is set, because setTitle also refreshes the percentage, which is read
    // from that target.
    cell->setTitle(std::move(shown));
    return cell;
}

std::shared_ptr<plat::View> QXModRoutingSourceTableViewController::viewForHeaderInSection(plat::TableView& table, int) {
    auto header = std::make_shared<plat::Label>(plat::Rect{0, 0, table.bounds().width(), kHeaderHeight});
    header->setText(routingTableUpper(kHeaderTitle));
    header->setTextAlignment(plat::TextAlignment::center);
    header->setFont(plat::Font::named("dotmatrix", kFontSize));
    header->setTextColor(table.tintColor());
    // Opaque, unlike the clear cells, so rows cannot show through the header.
    header->setBackgroundColor(plat::Color::white(0.1, 1.0));
    return header;
}

void QXModRoutingSourceTableViewController::didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    const auto r = static_cast<std::size_t>(indexPath.row);
    // Looks only at parameters, also when a matrix is set, so a row without an entry there reports
    // nothing.
    if (!delegate || r >= parameters.size() || !parameters[r]) return;
    // Passes the full display name, destination part included, and not the shortened text the row
    // shows.
    delegate->sourceTableViewControllerDidSelectSourceWithName(parameters[r]->displayName(), *this);
}

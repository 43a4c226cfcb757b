/*
 * Offers the values of a parameter, or a list of texts, as table rows and writes the chosen one
 * back. The row count, texts, written values and marked row are computed on demand from the texts,
 * the parameter and an optional explicit row, so the table must be reloaded when one of these
 * changes. The setters for values, AU parameter and current row do that; the plain accessors leave
 * it to the caller. Texts take precedence over the parameter in deciding the rows, but a choice
 * still writes to the parameter if there is one.
 */
#include "ui/keyboard/QXValueSelectTableViewController.h"

#include "platform/audio/Parameter.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <cmath>
#include <cstdio>

QXValueSelectTableViewController::QXValueSelectTableViewController()
    : tableView_(std::make_shared<plat::TableView>()) {
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
}

QXValueSelectTableViewController::~QXValueSelectTableViewController() {
    // The table is shared and may outlive this controller; without this it would keep pointers to
    // a destroyed object.
    tableView_->setDataSource(nullptr);
    tableView_->setTableDelegate(nullptr);
}

plat::TableView& QXValueSelectTableViewController::tableView() {
    // Loading first ensures the cell type is registered before a caller uses the table.
    loadViewIfNeeded();
    return *tableView_;
}

void QXValueSelectTableViewController::loadView() { setView(tableView_); }

void QXValueSelectTableViewController::viewDidLoad() {
    tableView_->setBackgroundColor(plat::Color::clear());
    tableView_->setRowHeight(kRowHeight);
    tableView_->registerCell(kCellIdentifier, [](const std::string& identifier) {
        return std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, identifier);
    });
}

void QXValueSelectTableViewController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    if (const auto row = currentRow())
        tableView_->scrollToRowAtIndexPath(plat::IndexPath{0, *row}, plat::TableViewScrollPosition::middle, false);
}

void QXValueSelectTableViewController::setCurrentRow(std::optional<int> row) {
    currentRow_ = row;
    tableView_->reloadData();
}

std::optional<int> QXValueSelectTableViewController::currentRow() const {
    std::optional<int> row = currentRow_;
    // An explicit row wins. Otherwise the row whose value equals the truncated parameter value is
    // sought: 3.7 marks row 3, while 55 in a list of tens matches none. The cap bounds the search,
    // which runs again for each cell.
    if (!row && parameter_)
        for (int r = 0; r < rowCount() && r < 4096; ++r)
            if (rowValue(r) == std::trunc(parameter_->value())) row = r;
    // An explicit row can fall out of range when the values change. It then counts as no row,
    // without falling back to the parameter.
    if (row && (*row < 0 || *row >= rowCount())) return std::nullopt;
    return row;
}

void QXValueSelectTableViewController::setValues(std::optional<std::vector<std::string>> values) {
    valueStrings_ = std::move(values);
    tableView_->reloadData();
}

void QXValueSelectTableViewController::setAUParameter(plat::Parameter* parameter) {
    parameter_ = parameter;
    tableView_->reloadData();
}

// --- Rows --------------------------------------------------------------------------------------------

bool QXValueSelectTableViewController::tensOfHundred() const {
    // With texts a row stands for its index, even when the maximum is 100: row 5 writes 5, not 50.
    return !valueStrings_ && parameter_ && parameter_->maxValue() == 100.0f;
}

int QXValueSelectTableViewController::rowCount() const {
    if (valueStrings_) return static_cast<int>(valueStrings_->size());
    if (!parameter_) return 0;
    const double m = parameter_->maxValue();
    if (m == 100.0) return 11;
    // As many rows as the maximum, not one more; a maximum below 1 or not finite offers nothing.
    if (!std::isfinite(m) || m < 1.0) return 0;
    // A maximum of 12.9 gives 12 rows, 0 to 11. The limit keeps the conversion to int in range for
    // huge maxima.
    return static_cast<int>(std::min(m, 1.0e6));
}

std::string QXValueSelectTableViewController::rowText(int row) const {
    if (valueStrings_) {
        if (row < 0 || row >= static_cast<int>(valueStrings_->size())) return {};
        return (*valueStrings_)[static_cast<std::size_t>(row)];
    }
    char text[32];
    std::snprintf(text, sizeof text, "%li", static_cast<long>(tensOfHundred() ? 10 * row : row));
    return text;
}

float QXValueSelectTableViewController::rowValue(int row) const {
    return static_cast<float>(tensOfHundred() ? 10 * row : row);
}

void QXValueSelectTableViewController::selectRow(int row) {
    if (row >= 0 && row < rowCount()) {
        // The parameter is written before the callback runs, so onChoose can already read the new
        // value. An invalid row changes nothing, but the list still closes.
        if (parameter_) parameter_->setValue(rowValue(row));
        if (onChoose) onChoose(row);
    }
    dismiss(true);
}

int QXValueSelectTableViewController::numberOfRowsInSection(plat::TableView&, int) { return rowCount(); }

std::shared_ptr<plat::TableViewCell> QXValueSelectTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                              plat::IndexPath path) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, path);
    // An empty optional never equals a row, so without a current row no cell is marked.
    const bool current = currentRow() == path.row;
    if (plat::Label* label = cell->textLabel()) {
        label->setText(rowText(path.row));
        label->setTextAlignment(plat::TextAlignment::center);
        // The value in force stands out: in the tint, semibold, with a check.
        label->setTextColor(current ? table.tintColor() : plat::Color::named("legend").value_or(plat::Color::hex(0xC8CCD2)));
        label->setFont(plat::Font::systemFont(11.0, current ? plat::FontWeight::semibold : plat::FontWeight::regular));
    }
    // Cells are reused, so both cases must be set each time; otherwise a check mark would stay on
    // a cell that now shows another row.
    cell->setAccessoryType(current ? plat::TableViewCellAccessory::checkmark : plat::TableViewCellAccessory::none);
    cell->setBackgroundColor(plat::Color::clear());
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    return cell;
}

void QXValueSelectTableViewController::didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath path) {
    selectRow(path.row);
}

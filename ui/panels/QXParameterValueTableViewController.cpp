/*
 * Lists the steps of one parameter in a popover beside an LCD and writes the tapped step back to
 * it. entries builds the rows, and the count, the cells, the current row and the tap handler each
 * call it again, so an index means the same in all of them only while the parameter's range and
 * invertSorting stay unchanged. Rows are matched to the parameter's value with the fraction cut
 * off. presentForLCD sets the parameter and the order before it loads the view.
 */
#include "ui/panels/QXParameterValueTableViewController.h"

#include "platform/audio/Parameter.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXLCDControl.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// A range this long is no stepped list: more rows than any stepped parameter has.
constexpr double kValueListMaxRows = 100000.0;

}  // namespace

QXParameterValueTableViewController::QXParameterValueTableViewController() = default;

void QXParameterValueTableViewController::presentForLCD(plat::ViewController& presenter, QXLCDControl& lcd,
                                                        plat::PopoverPresentationControllerDelegate* delegate) {
    plat::Parameter* parameter = lcd.auParameter();
    if (!parameter) return;
    auto list = std::make_shared<QXParameterValueTableViewController>();
    list->auParameter = parameter;
    list->invertSorting = lcd.isPopoverInverted();
    list->setTitle(parameter->displayName());
    list->loadViewIfNeeded();
    // The table passes its tint on to the rows: cellForRowAtIndexPath uses it for ordinary entries
    // when enabledTextColor is not set.
    list->tableView()->setTintColor(presenter.view().tintColor());

    auto nav = std::make_shared<plat::NavigationController>(list);
    nav->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    // Named values get a wider and taller popover than plain numbers.
    nav->setPreferredContentSize(parameter->hasValueStrings() ? plat::Size{250, 500} : plat::Size{150, 300});
    nav->navigationBar().setBarStyle(1);
    if (plat::PopoverPresentationController* popover = nav->popoverPresentationController()) {
        popover->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        popover->setSourceView(&lcd);
        // The rectangle is in the coordinates of the source view, hence the LCD's bounds and not
        // its frame.
        popover->setSourceRect(lcd.bounds());
        popover->setDelegate(delegate);
        const bool pad = plat::TraitCollection::deviceIdiom() == plat::InterfaceIdiom::pad;
        popover->setBackgroundColor(pad ? presenter.view().tintColor().withAlpha(0.35) : plat::Color::white(0.01, 1.0));
    }
    presenter.present(nav, false, [] {});
}
// The table is this controller's own view, which goes with it.
QXParameterValueTableViewController::~QXParameterValueTableViewController() = default;

std::vector<QXParameterValueTableViewController::Entry> QXParameterValueTableViewController::entries() const {
    std::vector<Entry> list;
    if (!auParameter) return list;
    const auto& strings = auParameter->valueStrings();
    if (!strings.empty()) {
        // Text i stands for the minimum plus i: with a minimum of 1, three texts get the values 1,
        // 2 and 3.
        for (std::size_t i = 0; i < strings.size(); ++i)
            list.push_back({strings[i], auParameter->minValue() + static_cast<float>(i)});
    } else {
        // Cuts towards zero, so a range from -2.5 to 2.5 starts at -2 and lists -2, -1, 0, 1 and
        // 2.
        const double first = std::trunc(static_cast<double>(auParameter->minValue()));
        // Needs no rounding, as the loop stops at the last whole number not above it. The length
        // test is strict: 0 to 99999 gives 100000 rows, 0 to 100000 gives none. A maximum below
        // the first value also gives none.
        const double last = static_cast<double>(auParameter->maxValue());
        // A range that is not finite, or too long to list, gives no rows.
        if (std::isfinite(first) && std::isfinite(last) && last - first < kValueListMaxRows)
            for (double v = first; v <= last; v += 1.0) list.push_back({std::to_string(static_cast<long long>(v)), static_cast<float>(v)});
    }
    // Each entry carries its own value, so turning the list round cannot part a text from the
    // value it sets.
    if (invertSorting) std::reverse(list.begin(), list.end());
    return list;
}

void QXParameterValueTableViewController::loadView() {
    tableView_ = std::make_shared<plat::TableView>(plat::Rect{0, 0, 250, 500});
    setView(tableView_);
}

void QXParameterValueTableViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    tableView_->setBackgroundColor(plat::Color::clear());
    tableView_->setRowHeight(kRowHeight);
    tableView_->registerCell(kCellIdentifier, [](const std::string& identifier) {
        return std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, identifier);
    });
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
}

void QXParameterValueTableViewController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    // Reloaded before the selection, so the index from currentRow refers to the rows now in the
    // table.
    tableView_->reloadData();
    const auto row = currentRow();
    // Without a matching row, nullopt is passed and no row is selected.
    tableView_->selectRowAtIndexPath(row ? std::optional<plat::IndexPath>(plat::IndexPath{0, *row}) : std::nullopt, false,
                                     plat::TableViewScrollPosition::none);
}

std::optional<int> QXParameterValueTableViewController::currentRow() const {
    if (!auParameter) return std::nullopt;
    const auto list = entries();
    // Fractions are dropped on both sides, so a value of 2.7 finds the row for 2. The first match
    // wins.
    const float current = std::trunc(auParameter->value());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (std::trunc(list[i].value) == current) return static_cast<int>(i);
    return std::nullopt;
}

int QXParameterValueTableViewController::numberOfRowsInSection(plat::TableView&, int) {
    return static_cast<int>(entries().size());
}

bool QXParameterValueTableViewController::isExcluded(const std::string& text) const {
    // Goes by the text a row shows, not by its value or index, so an exclusion holds in either
    // sorting order.
    return std::find(excludedParamters.begin(), excludedParamters.end(), text) != excludedParamters.end();
}

std::shared_ptr<plat::TableViewCell> QXParameterValueTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                                plat::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, indexPath);
    const auto list = entries();
    const auto r = static_cast<std::size_t>(indexPath.row);
    // A row past the end of the list gets its cell back as dequeued, with no text or colour set.
    if (r >= list.size()) return cell;
    const Entry& entry = list[r];
    cell->setBackgroundColor(plat::Color::clear());
    // With no selection style, the current value is marked by its text colour alone.
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    if (cell->imageView()) cell->imageView()->setImage(rowIcon);
    plat::Label* text = cell->textLabel();
    if (text) text->setText(entry.text);
    const bool current = auParameter && std::trunc(entry.value) == std::trunc(auParameter->value());
    plat::Color colour = current ? activeTextColor.value_or(plat::Color::white(1.0, 1.0))
                                 : enabledTextColor.value_or(table.tintColor().withAlpha(0.75));
    // Tested last, so the disabled colour wins even when the excluded entry is the current value.
    if (isExcluded(entry.text)) colour = disabledTextColor.value_or(plat::Color::white(1.0 / 3.0, 1.0));
    if (text) {
        text->setTextColor(colour);
        // The same colour in both states, so a touch does not change the look of the text.
        text->setHighlightedTextColor(colour);
    }
    return cell;
}

void QXParameterValueTableViewController::didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    const auto list = entries();
    const auto r = static_cast<std::size_t>(indexPath.row);
    // A tap on an excluded entry changes nothing and leaves the popover open.
    if (r >= list.size() || isExcluded(list[r].text)) return;
    // Writes the entry's own value, which is already right for a reversed list, and then closes.
    if (auParameter) auParameter->setValue(list[r].value);
    dismiss(true);
}

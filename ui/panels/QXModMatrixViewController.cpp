/*
 * Fills a table of modulation routings and writes edits back through the row number stored as each
 * control's tag. rebuildLists scans the parameter tree, reloads the table and decides whether the
 * empty message shows; cellForRowAtIndexPath then fills each cell and installs its actions. In
 * matrix mode the cell step also records which matrix row it displayed, and later edits go through
 * activeMatrixRow so that they reach that same row or nothing. Choosing a via source takes a
 * detour: a popover list reports the choice back through the delegate call, which stores it and
 * closes the list.
 */
#include "ui/panels/QXModMatrixViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXButton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Also decides what counts as a routing: rebuildLists skips a parameter whose display name lacks
// this text, spaces included.
constexpr const char* kModMatrixRoutingSeparator = " > ";
constexpr const char* kModMatrixSourceCell = "defaultCell";
constexpr const char* kModMatrixNoViaSource = "VIA";
constexpr double kModMatrixMessageInset = 100.0;

// First and last part of a routing name split at " > ".
std::pair<std::string, std::string> modMatrixRoutingParts(const std::string& name) {
    const std::string sep = kModMatrixRoutingSeparator;
    const auto first = name.find(sep);
    // A name without the separator fills both parts, so both labels show the same text; an empty
    // name leaves both blank.
    if (first == std::string::npos) return {name, name};
    const auto last = name.rfind(sep);
    // "A > B > C" gives "A" and "C": the last separator starts at 5 and is 3 long, so the second
    // part starts at 8. The middle part is dropped.
    return {name.substr(0, first), name.substr(last + sep.size())};
}

// The via list: legend text on the panel colour.
const plat::Color kModMatrixListBackground = plat::Color::hex(0x202328);
const plat::Color kModMatrixListText = plat::Color::hex(0xC8CCD2);

}  // namespace

// --- Cell ------------------------------------------------------------------------------------

QXModMatrixCell::QXModMatrixCell() : plat::TableViewCell(plat::TableViewCellStyle::defaultStyle, kReuseIdentifier) {
    setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    setBackgroundColor(plat::Color::clear());
    titleLabel = std::make_shared<plat::Label>();
    titleLabel->setFont(plat::Font::systemFont(11, plat::FontWeight::semibold));
    destinationLabel = std::make_shared<plat::Label>();
    destinationLabel->setFont(plat::Font::systemFont(11));
    amountLabel = std::make_shared<plat::Label>();
    amountLabel->setFont(plat::Font::systemFont(11, plat::FontWeight::semibold));
    amountLabel->setTextAlignment(plat::TextAlignment::right);
    slider = std::make_shared<QXBipolarSlider>();
    modAmountSelector = std::make_shared<QXButton>();
    // The starting title only; cellForRowAtIndexPath replaces it with the row's via source.
    modAmountSelector->setTitle(std::string(kModMatrixNoViaSource));
    modAmountSlider = std::make_shared<QXBipolarSlider>();
    modAmountSlider->setMinimumValue(-1.0f);
    modAmountSlider->setMaximumValue(1.0f);
    clearButton = std::make_shared<QXButton>();
    clearButton->setTitle(std::string("CLEAR"));
    // The list is typed as plain views so that labels, sliders and buttons can be added in one
    // loop.
    for (const std::shared_ptr<plat::View>& v : std::vector<std::shared_ptr<plat::View>>{
             titleLabel, destinationLabel, amountLabel, slider, modAmountSelector, modAmountSlider, clearButton}) {
        contentView()->addSubview(v);
    }
}

void QXModMatrixCell::layoutSubviews() {
    plat::TableViewCell::layoutSubviews();
    // Names on the left, depth in the middle, the via source and clear on the right.
    const double w = bounds().size.width;
    const double h = bounds().size.height;
    // The columns are worked out from both edges, and the depth slider gets what is left. At width
    // 800 the names take 176, the via slider 128 at x 592, and the selector starts at 488. The
    // percent label then sits at 436 and the depth slider runs from 196 to 432.
    const double names = std::max(120.0, w * 0.22);
    titleLabel->setFrame({{12, 6}, {names, 20}});
    destinationLabel->setFrame({{12, 28}, {names, 20}});
    const double clearW = 64, selectorW = 96, viaW = std::max(80.0, w * 0.16), pctW = 48;
    const double right = w - 8;
    clearButton->setFrame({{right - clearW, (h - 28) / 2}, {clearW, 28}});
    modAmountSlider->setFrame({{right - clearW - 8 - viaW, (h - 28) / 2}, {viaW, 28}});
    modAmountSelector->setFrame({{right - clearW - 16 - viaW - selectorW, (h - 28) / 2}, {selectorW, 28}});
    const double depthX = 12 + names + 8;
    const double depthRight = right - clearW - 24 - viaW - selectorW - pctW;
    amountLabel->setFrame({{depthRight + 4, (h - 20) / 2}, {pctW, 20}});
    // The lower limit keeps the width from going to zero or negative when the side columns use up
    // a narrow cell.
    slider->setFrame({{depthX, (h - 28) / 2}, {std::max(40.0, depthRight - depthX), 28}});
}

// --- Source list ------------------------------------------------------------------------------

void QXModMatrixSourceTableViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 200, 500});
    root->setBackgroundColor(kModMatrixListBackground);
    table_ = std::make_shared<plat::TableView>(root->bounds());
    table_->setBackgroundColor(plat::Color::clear());
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    root->addSubview(table_);
    setView(root);
    // Comes after the data source is set, so the rows can be read from the matrix.
    table_->reloadData();
}

void QXModMatrixSourceTableViewController::selectRow(int row) {
    // Passes two different numbers: the chosen position in the source list, and the panel row the
    // list was opened for. Without a delegate the choice is dropped.
    if (delegate) delegate->sourceTableViewDidSelect(row, rowIndex);
}

int QXModMatrixSourceTableViewController::numberOfRowsInSection(plat::TableView&, int) {
    return modMatrix ? modMatrix->getNumPublicSources() : 0;
}

std::shared_ptr<plat::TableViewCell> QXModMatrixSourceTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                                  plat::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kModMatrixSourceCell, indexPath);
    const auto sources = modMatrix ? modMatrix->getPublicSources() : std::vector<QXDSPModMatrix::modMatrixSource*>{};
    const auto r = static_cast<std::size_t>(indexPath.row);
    // The row count and the source list come from separate calls, so the index is checked again; a
    // row past the end gets empty text.
    cell->textLabel()->setText(r < sources.size() ? sources[r]->displayName : std::string());
    cell->textLabel()->setTextAlignment(plat::TextAlignment::center);
    cell->textLabel()->setTextColor(kModMatrixListText);
    cell->setBackgroundColor(plat::Color::clear());
    return cell;
}

void QXModMatrixSourceTableViewController::didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    selectRow(indexPath.row);
}

// --- Panel -------------------------------------------------------------------------------------

QXModMatrixViewController::QXModMatrixViewController() = default;
QXModMatrixViewController::~QXModMatrixViewController() = default;

void QXModMatrixViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 800, 448});
    table_ = std::make_shared<plat::TableView>(root->bounds());
    table_->setBackgroundColor(plat::Color::white(0.1));
    table_->setRowHeight(QXModMatrixCell::kRowHeight);
    table_->registerCell(QXModMatrixCell::kReuseIdentifier,
                         [](const std::string&) { return std::make_shared<QXModMatrixCell>(); });
    // The cell type is registered before the data source is attached, so the reuse identifier is
    // known by the time rows are requested.
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    root->addSubview(table_);

    messageView_ = std::make_shared<plat::Label>();
    messageView_->setText(kMessage);
    messageView_->setTextColor(plat::Color::white(1.0, 0.6));
    messageView_->setFont(plat::Font::named("Space Bd BT", 18));
    messageView_->setTextAlignment(plat::TextAlignment::center);
    messageView_->setNumberOfLines(5);
    // Added after the table so that the message lies over it.
    root->addSubview(messageView_);
    setView(root);
    // Runs after setView because layoutPanel does nothing until the view is loaded. A unit set
    // earlier has already filled the lists, but this is the first time they reach the table.
    rebuildLists();
}

void QXModMatrixViewController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    // Parameter values can change while the panel is off screen, so the active list is worked out
    // again on each appearance.
    rebuildLists();
}

void QXModMatrixViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    rebuildLists();
}

void QXModMatrixViewController::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix_ = matrix;
    // The parameter lists do not depend on the matrix, so only the table is reloaded; its rows now
    // come from the other mode. Before the view is loaded there is nothing to refresh.
    if (table_) table_->reloadData();
}

void QXModMatrixViewController::reload() { rebuildLists(); }

std::optional<std::string> QXModMatrixViewController::nameForParameterID(std::int32_t address) const {
    if (!audioUnit_ || !audioUnit_->parameterTree()) return std::nullopt;
    for (plat::Parameter* p : audioUnit_->parameterTree()->allParameters()) {
        // Both sides are compared as signed 64-bit numbers. The result is the parameter's
        // identifier, not the display name used for routings.
        if (static_cast<std::int64_t>(p->address()) == address) return p->identifier();
    }
    return std::nullopt;
}

void QXModMatrixViewController::rebuildLists() {
    // Both lists are refilled from scratch, and without a unit or tree they stay empty. Only the
    // full list is sorted afterwards; the active one keeps the order of the parameter tree. Row
    // numbers from before this call may therefore mean other parameters, which is why the table is
    // reloaded below.
    modAmountParameters_.clear();
    modAmountParametersActive_.clear();
    if (audioUnit_ && audioUnit_->parameterTree()) {
        for (plat::Parameter* p : audioUnit_->parameterTree()->allParameters()) {
            if (p->displayName().find(kModMatrixRoutingSeparator) == std::string::npos) continue;
            modAmountParameters_.push_back(p);
            if (p->value() != 0.0f) modAmountParametersActive_.push_back(p);  // NaN counts as set
        }
    }
    // Descending by plain comparison: a name that compares lower comes later.
    std::sort(modAmountParameters_.begin(), modAmountParameters_.end(),
              [](const plat::Parameter* a, const plat::Parameter* b) { return a->displayName() > b->displayName(); });
    // The lists are complete at this point even if the view was never loaded, so their accessors
    // work without a table.
    if (!table_) return;
    table_->reloadData();
    if (messageView_) messageView_->setHidden(!modAmountParametersActive_.empty());
    layoutPanel();
}

void QXModMatrixViewController::viewDidLayoutSubviews() {
    plat::ViewController::viewDidLayoutSubviews();
    layoutPanel();
}

void QXModMatrixViewController::layoutPanel() {
    // Called from rebuildLists as well as from layout passes, so it can run before there is a view
    // to measure.
    if (!isViewLoaded()) return;
    const plat::Rect b = view().bounds();
    // Written only when it differs, so a pass with unchanged bounds leaves the table alone.
    if (table_ && table_->frame() != b) table_->setFrame(b);
    if (messageView_) {
        // A view of 800 by 448 gives a message area of 600 by 248. A view narrower than 200 gives
        // width 0 instead of a negative one.
        messageView_->setFrame({{b.origin.x + kModMatrixMessageInset, b.origin.y + kModMatrixMessageInset},
                                {std::max(0.0, b.size.width - 2 * kModMatrixMessageInset),
                                 std::max(0.0, b.size.height - 2 * kModMatrixMessageInset)}});
    }
}

int QXModMatrixViewController::numberOfRowsInSection(plat::TableView&, int) {
    // A matrix takes precedence, and showsAllParamters then has no effect on the rows.
    if (modMatrix_) return static_cast<int>(modMatrix_->getActiveRows().size());
    return static_cast<int>((showsAllParamters ? modAmountParameters_ : modAmountParametersActive_).size());
}

plat::Parameter* QXModMatrixViewController::parameterAtRow(int row) const {
    // Must choose the list by the same test as numberOfRowsInSection, or a row would show and edit
    // a different parameter from the one counted.
    const auto& list = showsAllParamters ? modAmountParameters_ : modAmountParametersActive_;
    return row >= 0 && static_cast<std::size_t>(row) < list.size() ? list[static_cast<std::size_t>(row)] : nullptr;
}

QXDSPModMatrix::modMatrixRow* QXModMatrixViewController::activeMatrixRow(int row) const {
    if (!modMatrix_ || row < 0 || static_cast<std::size_t>(row) >= configuredRows_.size()) return nullptr;
    // Looks up the row that was displayed, not the one now at this position. If rows X and Y were
    // shown and X has since gone inactive, a touch on panel row 1 still reaches Y, and one on row
    // 0 gives null.
    QXDSPModMatrix::modMatrixRow* configured = configuredRows_[static_cast<std::size_t>(row)];
    // Routings may change elsewhere between reloads: act only on the row this one showed, while active.
    const auto active = modMatrix_->getActiveRows();
    // Compares addresses only and does not read through the stored pointer until it is found among
    // the active rows. An entry left from an earlier matrix is therefore turned away unless the
    // present matrix lists it too.
    return std::find(active.begin(), active.end(), configured) != active.end() ? configured : nullptr;
}

std::string QXModMatrixViewController::viaSourceTitle(const QXDSPModMatrix::modMatrixRow& row) const {
    const std::int32_t index = row.modSourceIndex.load(std::memory_order_relaxed);
    // Index 0 means no via source. The number is matched against each source's own index, not its
    // position in the list, and one that matches nothing falls back to "VIA".
    if (index != 0 && modMatrix_) {
        for (const QXDSPModMatrix::modMatrixSource* s : modMatrix_->getPublicSources()) {
            if (s->index == index) return s->displayName;
        }
    }
    return kModMatrixNoViaSource;
}

std::shared_ptr<plat::TableViewCell> QXModMatrixViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                       plat::IndexPath indexPath) {
    const int r = indexPath.row;
    auto cell = std::dynamic_pointer_cast<QXModMatrixCell>(table.dequeueReusableCell(QXModMatrixCell::kReuseIdentifier, indexPath));
    // A cell of another type has none of the controls used below, so a plain empty cell is
    // returned instead.
    if (!cell) return std::make_shared<plat::TableViewCell>();
    std::string name;
    // These values stand when the row has no depth or parameter behind it: an empty name, a range
    // of 0 to 1 and 0%.
    float minimum = 0, maximum = 1, value = 0, via = 0;
    std::string viaTitle = kModMatrixNoViaSource;
    if (modMatrix_) {
        const auto active = modMatrix_->getActiveRows();
        QXDSPModMatrix::modMatrixRow* row = static_cast<std::size_t>(r) < active.size() ? active[static_cast<std::size_t>(r)] : nullptr;
        // Cells may be requested in any order, so the vector grows to reach this row: asking for
        // row 2 while it holds one entry makes it three long, with null in between. It is not
        // shortened here, so entries past the present row count can remain.
        if (configuredRows_.size() <= static_cast<std::size_t>(r)) configuredRows_.resize(static_cast<std::size_t>(r) + 1, nullptr);
        configuredRows_[static_cast<std::size_t>(r)] = row;
        if (row && row->depth) {
            name = row->depth->name;
            minimum = row->depth->minimum;
            maximum = row->depth->maximum;
            value = row->depth->value;
        }
        // Separate from the depth test above, so a row without a depth still shows its via source
        // and amount.
        if (row) {
            via = row->modAmount;
            viaTitle = viaSourceTitle(*row);
        }
    } else if (plat::Parameter* p = parameterAtRow(r)) {
        name = p->displayName();
        minimum = p->minValue();
        maximum = p->maxValue();
        value = p->value();
    }
    const auto [source, destination] = modMatrixRoutingParts(name);
    const plat::Color tint = table.tintColor();
    cell->titleLabel->setText(source);
    cell->destinationLabel->setText(destination);
    cell->titleLabel->setTextColor(tint);
    cell->destinationLabel->setTextColor(tint);
    cell->amountLabel->setTextColor(tint);
    char percent[32];
    // Rounds to whole percent: 0.256 shows as "26%", and the small offset left by a depth dragged
    // to 0 shows as "0%".
    std::snprintf(percent, sizeof percent, "%.0f%%", static_cast<double>(value) * 100.0);
    cell->amountLabel->setText(percent);
    // The limits go in before the value, because a reused cell may still carry the range of the
    // row it showed before.
    cell->slider->setMinimumValue(minimum);
    cell->slider->setMaximumValue(maximum);
    cell->slider->setValue(value);
    // All four controls carry the row number, which is how the handlers find what to edit. A
    // reused cell needs every tag set again, or a control would act on its former row.
    cell->slider->setTag(r);
    cell->modAmountSelector->setTag(r);
    cell->modAmountSlider->setTag(r);
    cell->clearButton->setTag(r);
    cell->modAmountSlider->setMinimumValue(-1.0f);
    cell->modAmountSlider->setMaximumValue(1.0f);
    cell->modAmountSlider->setValue(via);
    cell->modAmountSelector->setTitle(viaTitle);
    // Without a matrix there is no source list to offer.
    cell->modAmountSelector->setEnabled(modMatrix_ != nullptr);
    cell->modAmountSlider->setEnabled(modMatrix_ != nullptr);
    // Replacing the tokens removes the previous registration of a reused cell.
    cell->sliderAction = cell->slider->addTarget(plat::ControlEvent::valueChanged, [this](plat::Control& c, const plat::Event*) {
        sliderValueChanged(static_cast<QXBipolarSlider&>(c));
    });
    cell->clearAction = cell->clearButton->addTarget(plat::ControlEvent::touchUpInside, [this](plat::Control& c, const plat::Event*) {
        clearButtonTapped(static_cast<QXButton&>(c));
    });
    cell->selectorAction = cell->modAmountSelector->addTarget(plat::ControlEvent::touchUpInside, [this](plat::Control& c, const plat::Event*) {
        modSelectTapped(static_cast<QXButton&>(c));
    });
    cell->modAmountAction = cell->modAmountSlider->addTarget(plat::ControlEvent::valueChanged, [this](plat::Control& c, const plat::Event*) {
        modAmountSliderValueChanged(static_cast<QXBipolarSlider&>(c));
    });
    return cell;
}

void QXModMatrixViewController::sliderValueChanged(QXBipolarSlider& sender) {
    const int r = sender.tag();
    if (modMatrix_) {
        QXDSPModMatrix::modMatrixRow* row = activeMatrixRow(r);
        // A row that is no longer active is left alone, and the table is not reloaded for it.
        if (!row || !row->depth) return;
        const float v = sender.value() + kDepthOffset;
        // Both depth fields get the same number, offset included: a slider at 0 stores 0.000001 in
        // each.
        row->depth->value = v;
        row->depth->normalized = v;
    } else if (plat::Parameter* p = parameterAtRow(r)) {
        // No offset is needed here. The active list is not rebuilt during the drag, so a row
        // pulled to 0 stays in place until the next rebuildLists.
        p->setValue(sender.value());
    } else {
        return;
    }
    plat::diag("ModMatrixTableView: reloading row at: %li ", static_cast<long>(r));
    // Reloads just this row, so its percent text follows the slider while the other rows keep
    // their cells and tags.
    if (table_) table_->reloadRowsAtIndexPaths({plat::IndexPath{0, r}}, plat::TableViewRowAnimation::none);
}

void QXModMatrixViewController::clearButtonTapped(QXButton& sender) {
    const int r = sender.tag();
    if (modMatrix_) {
        QXDSPModMatrix::modMatrixRow* row = activeMatrixRow(r);
        if (!row || !row->depth) return;
        // Exactly 0, without the offset that sliderValueChanged adds, because clearing is meant to
        // end the routing.
        row->depth->value = 0.0f;
        row->depth->normalized = 0.0f;
        // The whole row goes: routed again, it starts without the old via source and amount.
        row->modSourceIndex.store(0, std::memory_order_relaxed);
        row->modAmount = 0.0f;
    } else if (plat::Parameter* p = parameterAtRow(r)) {
        p->setValue(0.0f);
    }
    // A full rebuild, unlike the single-row reload after a drag: the cleared parameter drops out
    // of the active list, later rows move up, and the message appears once that list is empty.
    rebuildLists();
}

void QXModMatrixViewController::modSelectTapped(QXButton& sender) {
    if (!modMatrix_) return;
    // Each tap makes a new list, so it reads the matrix's present sources. The matrix, row and
    // delegate are set before presenting because the list uses them to fill itself and to report
    // the choice.
    sourceList_ = std::make_shared<QXModMatrixSourceTableViewController>();
    sourceList_->modMatrix = modMatrix_;
    sourceList_->rowIndex = sender.tag();
    sourceList_->delegate = this;
    sourceList_->setPreferredContentSize({200, 500});
    sourceList_->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    if (auto* popover = sourceList_->popoverPresentationController()) popover->setSourceView(&sender);
    present(sourceList_, true);
}

void QXModMatrixViewController::sourceTableViewDidSelect(int source, int matrixRow) {
    // Looked up when the choice is made, not when the list opened, since the routing may have
    // ended in between. The result is then null and nothing is stored.
    QXDSPModMatrix::modMatrixRow* row = activeMatrixRow(matrixRow);
    const auto sources = modMatrix_ ? modMatrix_->getPublicSources() : std::vector<QXDSPModMatrix::modMatrixSource*>{};
    if (row && source >= 0 && static_cast<std::size_t>(source) < sources.size()) {
        const QXDSPModMatrix::modMatrixSource* s = sources[static_cast<std::size_t>(source)];
        // Stores the source's own index, not its list position: if the source at position 2 has
        // index 5, then 5 is stored. viaSourceTitle searches by that same number.
        row->modSourceIndex.store(s->index, std::memory_order_relaxed);
        if (table_) {
            // Only the selector's title has to change, so the cell is updated in place; if the
            // table returns no cell, the title is set when the row is next configured.
            if (auto cell = std::dynamic_pointer_cast<QXModMatrixCell>(table_->cellForRowAtIndexPath({0, matrixRow}))) {
                cell->modAmountSelector->setTitle(viaSourceTitle(*row));
            }
        }
    }
    // Reached even when the choice was not stored, so the list closes in either case.
    if (sourceList_) {
        // Moved to a local first: sourceList() is already null when the dismissal starts, and the
        // local keeps the list alive until the call returns.
        auto list = std::move(sourceList_);
        list->dismiss(true);
    }
}

void QXModMatrixViewController::modAmountSliderValueChanged(QXBipolarSlider& sender) {
    // Stores the slider's value as it is. No text in the cell depends on this amount, so the row
    // is not reloaded; an inactive row is ignored.
    if (QXDSPModMatrix::modMatrixRow* row = activeMatrixRow(sender.tag())) row->modAmount = sender.value();
}

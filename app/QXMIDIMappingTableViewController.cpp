/*
 * Shows the parameters of the mapper's tree as table rows, each with an editable controller number
 * and a button that starts learning. Edits go from the row straight to the mapper, and its change
 * notification comes back through the main queue to reload the table and report a failed store.
 * The section count, row count, headers and parameter lookup all branch on groupedSections, so
 * they have to change together. Screen and rows hold the mapper by reference, so it must outlive
 * them.
 */
#include "app/QXMIDIMappingTableViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"

#include <cmath>

namespace {

// Widths are taken from the row's right edge inwards: margin, MAP button, gap, CC display.
constexpr double kMappingCellMapWidth = 50, kMappingCellMapRight = 25;
constexpr double kMappingCellCCWidth = 100, kMappingCellCCGap = 5;

}  // namespace

// --- Row ------------------------------------------------------------------------------------

QXMIDIMappingCell::QXMIDIMappingCell(QXMidiMapper& mapper, std::string reuseIdentifier)
    : TableViewCell(plat::TableViewCellStyle::defaultStyle, std::move(reuseIdentifier)), mapper_(mapper) {
    textLabel()->setFont(plat::Font::systemFont(12));

    ccControl_ = QXLCDControl::fromInterface({0, 0, kMappingCellCCWidth, 44});
    ccControl_->setMode(0);
    ccControl_->setMinValue(0);
    ccControl_->setMaxValue(127);
    ccControl_->setValue(1);
    // Steps of a tenth let the value rest between whole numbers, which is why didChangeCCValue
    // rounds before storing.
    ccControl_->setIncrement(0.1f);
    ccControl_->setTitle(std::string("CC"));
    ccControl_->awakeFromNib();
    // The LCD keeps its own dark face; its digits take the row's tint.
    ccControl_->setTintColor(plat::Color::hex(0x0E1012));
    // The LCD control ends a touch with the touch-up-outside event.
    actions_.push_back(ccControl_->addTarget(plat::ControlEvent::touchUpOutside,
                                             [this](plat::Control&, const plat::Event*) { didChangeCCValue(); }));
    contentView()->addSubview(ccControl_);

    button_ = std::make_shared<QXButton>(plat::Rect{0, 0, kMappingCellMapWidth, 45});
    button_->setTitle("MAP");
    button_->setStyle(0);
    button_->setType(QXButton::kToggle);
    button_->setBackgroundColor(plat::Color::white(0.1));
    button_->setColor(plat::Color::white(0.1));
    button_->setHighlightColor(plat::Color::named("superRed"));  // armed for learning
    if (plat::Label* title = button_->titleLabel()) title->setFont(plat::Font::systemFont(10, plat::FontWeight::regular));
    actions_.push_back(button_->addTarget(plat::ControlEvent::touchUpInside | plat::ControlEvent::touchUpOutside,
                                          [this](plat::Control&, const plat::Event*) { didTapButton(); }));
    contentView()->addSubview(button_);
}

// Places the controls from the right and gives the label what is left. In a row 420 wide the
// button starts at 345 and the display at 240, so the label ends at 232.
void QXMIDIMappingCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const plat::Rect b = bounds();
    const double mapX = b.size.width - kMappingCellMapRight - kMappingCellMapWidth;
    button_->setFrame({mapX, 0, kMappingCellMapWidth, b.size.height + 1});
    ccControl_->setFrame({mapX - kMappingCellCCGap - kMappingCellCCWidth, 0, kMappingCellCCWidth, b.size.height});
    if (plat::Label* label = textLabel()) {
        plat::Rect f = label->frame();
        // The clamp keeps the width from going negative in a row too narrow for the controls.
        f.size.width = std::max(0.0, mapX - kMappingCellCCGap - kMappingCellCCWidth - 8 - f.origin.x);
        label->setFrame(f);
    }
}

// Searches the mapping backwards, from address to controller number: with 7 mapped to 12 and 74
// mapped to 30, address 30 gives 74. The loop does not stop at a match, so if several controllers
// share an address the last one visited is returned. Zero is the result both for no match and for
// a parameter mapped to controller 0.
int QXMIDIMappingCell::ccForAddress(const QXMidiMapper& mapper, std::uint64_t address) {
    int cc = 0;
    if (const auto& map = mapper.mapping())
        for (const auto& [control, mapped] : *map)
            if (mapped >= 0 && static_cast<std::uint64_t>(mapped) == address) cc = static_cast<int>(control);
    return cc;
}

// Null is allowed and leaves an empty title and a zero, and the two action handlers then do
// nothing.
void QXMIDIMappingCell::setParameter(plat::Parameter* parameter) {
    parameter_ = parameter;
    textLabel()->setText(parameter ? parameter->displayName() : std::string());
    // Every number is shown, 127 included, so a reused row never keeps another row's value.
    ccControl_->setValue(parameter ? ccForAddress(mapper_, parameter->address()) : 0);
}

void QXMIDIMappingCell::didChangeCCValue() {
    if (!parameter_) return;
    // The CC stored is the one the display shows (it rounds).
    std::string failure;
    // The callback runs only when setMapping returns false, and passes on the text it was given
    // for the failure. A display value of 73.6 is stored as 74.
    if (!mapper_.setMapping(static_cast<std::int32_t>(std::lround(ccControl_->value())), parameter_->address(), &failure) &&
        notSaved)
        notSaved(failure);
}

// Only starts the learning; the number in the row is refreshed later, when the table reloads.
void QXMIDIMappingCell::didTapButton() {
    if (parameter_) mapper_.initiateMappingForParameter(parameter_->address());
}

// --- Screen ---------------------------------------------------------------------------------

QXMIDIMappingTableViewController::QXMIDIMappingTableViewController(QXMidiMapper& mapper) : mapper_(mapper) {}

void QXMIDIMappingTableViewController::loadView() {
    table_ = std::make_shared<QXTableView>(plat::Rect{0, 0, 420, 560});
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    setView(table_);
}

void QXMIDIMappingTableViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Mapping");
    // The cell factory captures the mapper rather than the controller, so it does not depend on
    // the controller's lifetime.
    QXMidiMapper* mapper = &mapper_;
    table_->registerCell(kCellIdentifier, [mapper](const std::string& identifier) {
        return std::make_shared<QXMIDIMappingCell>(*mapper, identifier);
    });
    // The platform's table draws no separators of its own: rows sit on the dark background.
    table_->setBackgroundColor(plat::Color::white(0.05));
    // Taken here and not in the constructor, where no shared pointer owns the object yet and the
    // weak pointer would stay empty.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    mappingObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(QXMidiMapper::kMidiMappingChangedNotification), nullptr, [weakSelf](const plat::Notification&) {
            // Queued so that the table is touched on the main queue whichever thread posts the
            // notification. The weak pointer is locked only when the block runs, so a screen
            // closed in between is skipped.
            plat::MainQueue::main().async([weakSelf] {
                if (auto self = std::dynamic_pointer_cast<QXMIDIMappingTableViewController>(weakSelf.lock()))
                    self->midiMappingChanged();
            });
        });
}

// Reloading asks the mapper for every visible row's number again, so edits, learned mappings and
// changes from elsewhere all show up the same way.
void QXMIDIMappingTableViewController::midiMappingChanged() {
    if (table_) table_->reloadData();
    if (const auto& failure = mapper_.storeFailure()) showNotSaved(*failure);
}

void QXMIDIMappingTableViewController::showNotSaved(const std::string& failure) {
    // Without a window there is nothing to present on, so the message is dropped. The loaded test
    // comes first so that view() is not asked for a view that does not exist yet.
    if (!isViewLoaded() || !view().window()) return;
    auto alert = plat::AlertController::make("Error", "The MIDI mapping was not saved: " + failure,
                                             plat::AlertControllerStyle::alert);
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
    present(alert, true);
}

// The last child alone decides the layout: a group there makes each top-level child a section,
// anything else gives one flat list. A missing or empty tree counts as flat.
bool QXMIDIMappingTableViewController::groupedSections() const {
    const auto& tree = mapper_.parameterTree();
    return tree && !tree->children().empty() && tree->children().back()->asGroup();
}

int QXMIDIMappingTableViewController::numberOfSectionsInTableView(plat::TableView&) {
    const auto& tree = mapper_.parameterTree();
    // The tree is dereferenced only when groupedSections is true, which already proves it is not
    // null. Without a tree there is one section with no rows.
    return groupedSections() ? static_cast<int>(tree->children().size()) : 1;
}

int QXMIDIMappingTableViewController::numberOfRowsInSection(plat::TableView&, int section) {
    const auto& tree = mapper_.parameterTree();
    if (!tree) return 0;
    if (!groupedSections()) return static_cast<int>(tree->children().size());
    const plat::ParameterNode& child = *tree->children()[static_cast<std::size_t>(section)];
    // A group shows its flat parameter list; the rows are as many as the group's children.
    return child.asGroup() ? static_cast<int>(child.asGroup()->children().size()) : 0;
}

// Finds the parameter behind a row, using the same flat or grouped choice as the counts. The row
// is checked against the list, but the section is not, so it must come from the current section
// count. A null result is drawn as a blank row by setParameter.
plat::Parameter* QXMIDIMappingTableViewController::parameterAt(plat::IndexPath indexPath) const {
    const auto& tree = mapper_.parameterTree();
    if (!tree) return nullptr;
    const auto row = static_cast<std::size_t>(indexPath.row);
    if (!groupedSections()) return row < tree->children().size() ? tree->children()[row]->asParameter() : nullptr;
    const plat::ParameterGroup* group = tree->children()[static_cast<std::size_t>(indexPath.section)]->asGroup();
    if (!group || row >= group->allParameters().size()) return nullptr;
    return group->allParameters()[row];
}

std::optional<std::string> QXMIDIMappingTableViewController::titleForHeaderInSection(plat::TableView&, int section) {
    const auto& tree = mapper_.parameterTree();
    // A flat list has no group to name, so it gets no header.
    if (!tree || !groupedSections()) return std::nullopt;
    return tree->children()[static_cast<std::size_t>(section)]->displayName();
}

std::shared_ptr<plat::TableViewCell> QXMIDIMappingTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                            plat::IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<QXMIDIMappingCell>(table.dequeueReusableCell(kCellIdentifier, indexPath));
    if (!cell) return std::make_shared<plat::TableViewCell>();
    cell->setParameter(parameterAt(indexPath));
    // The table owns the cell and the controller owns the table, so a strong capture in the cell's
    // callback would form a cycle.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    cell->notSaved = [weakSelf](const std::string& failure) {
        if (auto self = std::dynamic_pointer_cast<QXMIDIMappingTableViewController>(weakSelf.lock())) self->showNotSaved(failure);
    };
    // A reused cell may still be highlighted from its former row; clearing it here also ends the
    // armed look after each reload.
    cell->button()->setSelected(false);
    cell->textLabel()->setTextColor(plat::Color::white(1.0, 0.7));
    cell->setBackgroundColor(plat::Color::clear());
    cell->setTintColor(table.tintColor());
    cell->ccControl()->setTextColor(table.tintColor());
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    return cell;
}

/*
 * Builds the rows and the cycle button, and keeps the selected option in step with touches and
 * with the bound parameter. Touches arrive in ledTapped() or buttonTapped(), which change
 * currentOption_ and let update() repaint the rows, refresh the status label and write the
 * parameter. Values coming from the parameter take the other path, through
 * parameterValueObserved() to setCurrentOption(), which writes nothing back. Titles, LED images
 * and the option count are read while build() runs, so the parameter or data source and the
 * delegate have to be in place before it.
 */
#include "ui/controls/QXMultiOptionSwitch.h"

#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXControlDrawing.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSwitchCycleTitleSize = 11.0;
constexpr double kSwitchRowTitleSize = 12.0;
constexpr double kSwitchInvertedCornerRadius = 5.0;
constexpr double kSwitchStatusFontSize = 13.0;
// A parameter range this wide would not fit any screen: the rows stop here.
constexpr std::int32_t kSwitchMaxOptions = 1024;

// Cuts toward zero and clamps while still in double, because casting a value outside the int32
// range is undefined and float cannot hold 2147483647 exactly. 2.9 gives 2, -0.5 gives 0, and NaN
// or an infinity gives 0.
std::int32_t switchTruncated(float v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(static_cast<double>(v)), -2147483648.0, 2147483647.0));
}

}  // namespace

// No parameter or data source can be set yet, so this first build makes an untitled cycle button
// and no rows. Setting a data source only stores it; rows appear at the next build.
QXMultiOptionSwitch::QXMultiOptionSwitch(plat::Rect frame) : Control(frame), binding_(*this) {
    setOpaque(false);
    build();
}

// The tag picks the overload that leaves out build().
QXMultiOptionSwitch::QXMultiOptionSwitch(plat::Rect frame, Decoded) : Control(frame), binding_(*this) { setOpaque(false); }

std::shared_ptr<QXMultiOptionSwitch> QXMultiOptionSwitch::fromInterface(plat::Rect frame) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<QXMultiOptionSwitch>(new QXMultiOptionSwitch(frame, Decoded{}));
}

QXMultiOptionSwitch::~QXMultiOptionSwitch() = default;

void QXMultiOptionSwitch::awakeFromNib() {
    if (parameterIdentifier_.empty()) build();
}

// --- Binding ------------------------------------------------------------------------------

void QXMultiOptionSwitch::setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) {
    updateParameterOnValueChanges_ = updateOnValueChanges;
    updateValueOnParameterChanges_ = updateOnValueChanges;
    // Binds without observing first, so that the starting option is in place before observed
    // values can arrive.
    binding_.bind(parameter, false);
    // On a first binding there are no rows yet and this only stores the option; build() below then
    // selects its row. Without a parameter the switch starts at option 0.
    setCurrentOption(parameter ? switchTruncated(parameter->value()) : 0);
    if (updateOnValueChanges) binding_.bind(parameter, true);
    build();
}

// Rows, current option and the write flag stay as they were, since nothing here rebuilds or
// selects.
void QXMultiOptionSwitch::setAuParameter(plat::Parameter* parameter) { binding_.bind(parameter, false); }

// Selects without writing and without events.
void QXMultiOptionSwitch::parameterValueObserved(float value) {
    const plat::Parameter* p = binding_.parameter();
    // The observed value only tells whether something changed; the selection takes the parameter's
    // present value, so a late notification lands on the newest one. With option 2 selected, an
    // observed 2.7 truncates to 2 and is ignored, as is an echo of the value update() just wrote.
    if (p && currentOption_ != switchTruncated(value)) setCurrentOption(switchTruncated(p->value()));
}

// --- Options and titles ---------------------------------------------------------------------

std::int32_t QXMultiOptionSwitch::numberOfOptions() {
    if (const plat::Parameter* p = binding_.parameter()) {
        // Options run from 0 to the maximum, so a maximum of 3 gives four. The parameter's minimum
        // plays no part. A non-finite or negative maximum gives no options, and 5000 is cut to
        // 1024 before the cast.
        const double max = std::isfinite(p->maxValue()) ? std::trunc(static_cast<double>(p->maxValue()) + 1.0) : 0.0;
        return static_cast<std::int32_t>(std::clamp(max, 0.0, static_cast<double>(kSwitchMaxOptions)));
    }
    return dataSource_ ? std::clamp(dataSource_->numberOfOptionsForSwitch(*this), 0, kSwitchMaxOptions) : 0;
}

std::string QXMultiOptionSwitch::switchTitle() {
    if (const plat::Parameter* p = binding_.parameter()) return p->displayName();
    return dataSource_ ? dataSource_->titleForSwitch(*this) : std::string();
}

// An option without a value string shows its number.
std::string QXMultiOptionSwitch::optionTitle(std::int32_t option) {
    if (const plat::Parameter* p = binding_.parameter()) {
        const auto& strings = p->valueStrings();
        if (option >= 0 && option < static_cast<std::int32_t>(strings.size())) return strings[static_cast<std::size_t>(option)];
        return std::to_string(option);
    }
    return dataSource_ ? dataSource_->titleOfOption(option, *this) : std::to_string(option);
}

void QXMultiOptionSwitch::updateDisplayLabel() {
    // The label is held weakly, so nothing happens once its owner has dropped it. Title "Mode"
    // with option "Fast" shows "MODE: FAST".
    if (auto status = displayLabel_.lock())
        status->setText(qxcontrols::upperCased(switchTitle() + ": " + optionTitle(currentOption_)));
}

// --- Build --------------------------------------------------------------------------------

void QXMultiOptionSwitch::build() {
    const double w = bounds().width(), h = bounds().height();
    setBackgroundColor(plat::Color::clear());
    // The view tree has its own hold on the old rows, so they must leave it before the vector
    // forgets them; otherwise they would remain under the new ones.
    for (auto& row : rows_) row->removeFromSuperview();
    rows_.clear();
    rowActions_.clear();
    if (cycleButton_) cycleButton_->removeFromSuperview();

    cycleButton_ = std::make_shared<QXButton>(plat::Rect{0, h - kCycleButtonHeight, w, kCycleButtonHeight});
    cycleButton_->titleLabel()->setFont(plat::Font::boldSystemFont(kSwitchCycleTitleSize));
    cycleButton_->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    cycleAction_ = cycleButton_->addTarget(plat::ControlEvent::touchUpInside,
                                           [this](plat::Control&, const plat::Event*) { buttonTapped(); });
    cycleButton_->setTitle(qxcontrols::upperCased(switchTitle()));
    cycleButton_->setType(QXButton::kMomentary);
    cycleButton_->setStyle(1);
    cycleButton_->setBackgroundColor(plat::Color::white(0.1, 1.0));
    cycleButton_->setColor(plat::Color::white(0.1, 1.0));
    cycleButton_->setCornerRadius(3.0f);
    cycleButton_->setTintColor(tintColor());
    std::optional<plat::Color> cycleTitleColor = delegate_ ? delegate_->titleColorForButtonOfSwitch(*this) : std::nullopt;
    cycleButton_->setTitleColor(cycleTitleColor.value_or(plat::Color::lightGray()));
    // Shown only: the button reports mode touches as the switch's parameter, and never writes it.
    cycleButton_->setParameterIdentifier(parameterIdentifier_);
    cycleButton_->setAuParameter(binding_.parameter());
    // The switch keeps its own copies of the delegates and mode flags so that each rebuild can
    // hand them to the new button.
    cycleButton_->setInfoDelegate(infoDelegate_);
    cycleButton_->setMappingDelegate(mappingDelegate_);
    cycleButton_->setInfoModeEnabled(infoMode_);
    cycleButton_->setMappingModeEnabled(mappingMode_);
    addSubview(cycleButton_);

    if (auto status = displayLabel_.lock()) {
        // Only a different family is replaced, so a label already in this font keeps its own size.
        if (status->font().family() != plat::Font::named("Dot Matrix", kSwitchStatusFontSize).family())
            status->setFont(plat::Font::named("Dot Matrix", kSwitchStatusFontSize));
    }

    const std::int32_t count = numberOfOptions();
    for (std::int32_t i = 0; i < count; ++i) {
        plat::Image off = plat::Image::named("led2_off"), on = plat::Image::named("led_orange");
        if (delegate_) {
            auto customOff = delegate_->imageForOffLedOfSwitch(*this);
            auto customOn = delegate_->imageForOnLedOfSwitch(*this);
            if (customOff && customOn) {
                off = *customOff;
                on = *customOn;
            }
        }
        const bool inverted = delegate_ ? delegate_->shouldInvertItemAtIndex(i, *this).value_or(false) : false;
        // The off image sets the row height and thereby the stacking: with an image 20 high, row 3
        // starts at y = 60.
        const double rowHeight = off ? off.size().height : 0.0;
        auto row = plat::Button::make(plat::ButtonType::custom, {0, i * rowHeight, w, rowHeight});
        row->setUserInteractionEnabled(true);
        row->setImage(off, plat::ControlState::normal);
        row->setImage(on, plat::ControlState::selected);
        row->titleLabel()->setFont(plat::Font::boldSystemFont(kSwitchRowTitleSize));
        row->setContentHorizontalAlignment(plat::ContentHorizontalAlignment::left);
        row->setTitle(optionTitle(i));
        row->setTitleColor(textColor_);
        // ledTapped() reads the option back from this tag.
        row->setTag(i);
        if (inverted) {
            // The title sits on a pill of its colour, in the panel's dark.
            plat::Label* label = row->titleLabel();
            label->setCornerRadius(kSwitchInvertedCornerRadius);
            // The pill takes the title's colour before the next line replaces it; in the other
            // order, title and pill would match and the text would vanish.
            label->setBackgroundColor(row->currentTitleColor());
            row->setTitleColor(plat::Color::named("background").value_or(plat::Color::black()));
        }
        // When the current option is out of range no row matches, and the status label keeps its
        // earlier text.
        if (i == currentOption_) {
            row->setSelected(true);
            updateDisplayLabel();
        }
        // The action captures a plain pointer, since a shared one stored in the row's own action
        // could keep the row alive for good.
        plat::Button* raw = row.get();
        rowActions_.push_back(row->addTarget(plat::ControlEvent::touchDown,
                                             [this, raw](plat::Control&, const plat::Event*) { ledTapped(*raw); }));
        row->setEnabled(isEnabled());
        rows_.push_back(row);
        addSubview(row);
    }
}

// Rows keep their width to the switch's; the cycle button stays at the bottom.
void QXMultiOptionSwitch::layoutSubviews() {
    const plat::Rect b = bounds();
    // Position and height stay as build() derived them from the LED image; only the width follows
    // the switch.
    for (auto& row : rows_) row->setFrame({0, row->frame().y(), b.width(), row->frame().height()});
    if (cycleButton_) cycleButton_->setFrame({0, b.height() - kCycleButtonHeight, b.width(), kCycleButtonHeight});
}

void QXMultiOptionSwitch::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    for (auto& row : rows_) row->setEnabled(enabled);
}

void QXMultiOptionSwitch::setTitleColor(const plat::Color& color) {
    for (auto& row : rows_) row->setTitleColor(color);
}

void QXMultiOptionSwitch::setTitleFont(const plat::Font& font) {
    for (auto& row : rows_) row->titleLabel()->setFont(font);
}

// --- Modes --------------------------------------------------------------------------------

void QXMultiOptionSwitch::setInfoModeEnabled(bool enabled) {
    infoMode_ = enabled;
    if (cycleButton_) cycleButton_->setInfoModeEnabled(enabled);
}

void QXMultiOptionSwitch::setMappingModeEnabled(bool enabled) {
    mappingMode_ = enabled;
    if (cycleButton_) cycleButton_->setMappingModeEnabled(enabled);
}

std::int32_t QXMultiOptionSwitch::mappingAddress() const {
    const plat::Parameter* p = binding_.parameter();
    return p ? static_cast<std::int32_t>(p->address()) : 0;
}

void QXMultiOptionSwitch::setInfoDelegate(QXButtonInfoDelegate* d) {
    infoDelegate_ = d;
    if (cycleButton_) cycleButton_->setInfoDelegate(d);
}

void QXMultiOptionSwitch::setMappingDelegate(QXButtonMappingDelegate* d) {
    mappingDelegate_ = d;
    if (cycleButton_) cycleButton_->setMappingDelegate(d);
}

// In a mode the rows take no touch: the whole switch answers as its cycle button.
plat::View* QXMultiOptionSwitch::hitTest(plat::Point point, const plat::Event* event) {
    // The base class decides first, so a point it rejects stays rejected in a mode too.
    plat::View* hit = Control::hitTest(point, event);
    if (hit && (infoMode_ || mappingMode_) && cycleButton_) return cycleButton_.get();
    return hit;
}

std::string QXMultiOptionSwitch::controlName() const { return cycleButton_ ? cycleButton_->titleLabel()->text() : std::string(); }

// --- Selection ------------------------------------------------------------------------------

int QXMultiOptionSwitch::setCurrentOption(std::int32_t option, bool sendControlEvents) {
    // Stored before any check, so an option set ahead of the rows is picked up by build(). With
    // four rows, option 6 is kept as current, every row is deselected, the result is 1, and
    // neither label nor events follow.
    currentOption_ = option;
    if (rows_.empty()) return 0;
    for (auto& row : rows_) row->setSelected(false);
    if (!hasRow(option)) return 1;
    rows_[static_cast<std::size_t>(option)]->setSelected(true);
    updateDisplayLabel();
    if (sendControlEvents) {
        sendActionsForControlEvents(plat::ControlEvent::valueChanged);
        if (delegate_) delegate_->optionChangedForSwitch(*this);
    }
    return 0;
}

// The row of an out-of-range option does not exist: only rows that do are touched. A mode
// selects nothing.
void QXMultiOptionSwitch::ledTapped(plat::Button& row) {
    if (infoMode_ || mappingMode_) return;
    if (hasRow(currentOption_)) rows_[static_cast<std::size_t>(currentOption_)]->setSelected(false);
    currentOption_ = row.tag();
    if (hasRow(currentOption_)) rows_[static_cast<std::size_t>(currentOption_)]->setSelected(true);
    // The delegate hears of the change before update() writes the parameter, the reverse of
    // buttonTapped(). An option the delegate sets from this call is therefore the one written.
    if (delegate_) delegate_->optionChangedForSwitch(*this);
    update();
}

// With no options there is nothing to step to. In a mode the cycle button's touch went to the
// editor: nothing steps.
void QXMultiOptionSwitch::buttonTapped() {
    if (infoMode_ || mappingMode_) return;
    const std::int32_t count = numberOfOptions();
    if (count <= 0) return;
    // Widening to 64 bits keeps the + 1 from overflowing, and the second modulo brings a negative
    // remainder back into range. With four options, 3 wraps to 0, an out-of-range 6 gives 7 % 4 =
    // 3, and -6 gives -1 + 4 = 3.
    currentOption_ = static_cast<std::int32_t>(((static_cast<std::int64_t>(currentOption_) + 1) % count + count) % count);
    update();
    if (delegate_) delegate_->optionChangedForSwitch(*this);
}

void QXMultiOptionSwitch::update() {
    // Compares every row instead of indexing one, so an out-of-range option simply leaves all of
    // them off.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(static_cast<std::int32_t>(i) == currentOption_);
    updateDisplayLabel();
    plat::Parameter* p = binding_.parameter();
    // The flag comes from the two-argument setAuParameter(); without it touches change the rows,
    // the label and the delegate's view but not the parameter.
    if (updateParameterOnValueChanges_ && p) p->setValue(static_cast<float>(currentOption_));
}

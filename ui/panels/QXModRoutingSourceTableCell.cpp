/*
 * Shows one routing amount and writes edits to one of two targets, a matrix row's depth or a
 * parameter. When both are set the matrix row wins, so whoever reuses a cell must clear the target
 * it does not want. An edit writes the target first and then refreshes the label, which reads the
 * amount back from the target and not from the slider. Setting a target does not refresh the
 * label, so setTitle has to follow it.
 */
#include "ui/panels/QXModRoutingSourceTableCell.h"

#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTypes.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/TapGestureRecognizer.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXBipolarSlider.h"

#include <cstdio>

namespace {

// Square root, cubed, cube root and exponential display curves share these bits.
constexpr std::uint32_t kRoutingCellSkewedCurveBits = 0x50000u;

}  // namespace

QXModRoutingSourceTableCell::QXModRoutingSourceTableCell(plat::TableViewCellStyle style, std::string reuseIdentifier)
    : plat::TableViewCell(style, std::move(reuseIdentifier)) {
    const plat::Rect b = bounds();
    // Leaves 5 clear on both sides of the value label. In a cell 320 wide the slider is 320 - 130
    // - 5 - 55 = 130 wide and ends at 260, and the label runs from 265 to 315.
    slider_ = std::make_shared<QXBipolarSlider>(
        plat::Rect{kSliderX, 2, b.width() - kSliderX - kValueRightInset - (kValueWidth + kValueRightInset), b.height() - 4});
    slider_->setMinimumValue(-1.0f);
    slider_->setMaximumValue(1.0f);
    slider_->setBackgroundColor(plat::Color::clear());
    targets_.push_back(slider_->addTarget(plat::ControlEvent::valueChanged,
                                          [this](plat::Control&, const plat::Event*) { sliderChanged(); }));
    addSubview(slider_);

    valueLabel_ = std::make_shared<plat::Label>(plat::Rect{b.width() - kValueWidth - kValueRightInset, 2, kValueWidth, b.height() - 4});
    valueLabel_->setTextAlignment(plat::TextAlignment::center);
    valueLabel_->setFont(plat::Font::named("dotmatrix", kFontSize));
    valueLabel_->setTextColor(tintColor());
    addSubview(valueLabel_);

    doubleTapGesture_ = std::make_shared<plat::TapGestureRecognizer>();
    doubleTapGesture_->setNumberOfTapsRequired(2);
    // With the delay off, the end of a touch is not held back while the recognizer waits for a
    // possible second tap.
    doubleTapGesture_->setDelaysTouchesEnded(false);
    targets_.push_back(doubleTapGesture_->addTarget([this](plat::GestureRecognizer& g) {
        if (g.state() == plat::GestureState::ended) doubleTap();
    }));
    addGestureRecognizer(doubleTapGesture_);

    // The slider and the label are added to the cell itself, not to its content view, so the
    // content view goes behind them to keep from covering them.
    if (contentView()) sendSubviewToBack(contentView());
    setSelectionStyle(plat::TableViewCellSelectionStyle::none);
}

QXModRoutingSourceTableCell::~QXModRoutingSourceTableCell() = default;

std::optional<int> QXModRoutingSourceTableCell::sliderTypeForFlags(std::uint32_t flags) {
    // No law is different from the linear one: the caller then leaves the slider as it is, while
    // non-zero flags without a curve bit set it to kLinear.
    if (flags == 0) return std::nullopt;
    // Either of the two bits is enough, and they are tested before the logarithmic flag, so flags
    // carrying both give kSquared.
    if (flags & kRoutingCellSkewedCurveBits) return QXBipolarSlider::kSquared;
    if (flags & plat::ParameterFlag::DisplayLogarithmic) return QXBipolarSlider::kSquareRoot;
    return QXBipolarSlider::kLinear;
}

void QXModRoutingSourceTableCell::setAuParameter(plat::Parameter* parameter) {
    // Stored before the null test, so passing null detaches the previous parameter. The pointer is
    // not owned.
    auParameter_ = parameter;
    if (!parameter) return;
    if (const auto type = sliderTypeForFlags(parameter->flags())) slider_->setType(*type);
}

void QXModRoutingSourceTableCell::setTitle(std::string title) {
    title_ = std::move(title);
    _updateLabel();
}

std::string QXModRoutingSourceTableCell::percentText(float amount) {
    char text[32];
    // Rounds to whole percents: 0.256 becomes "26%". The matrix offset vanishes here too, as
    // 0.000001 * 100 prints as "0%".
    std::snprintf(text, sizeof text, "%.f%%", static_cast<double>(amount) * 100.0);
    return text;
}

float QXModRoutingSourceTableCell::amount() const {
    // A matrix row without a depth reads as 0 and does not fall back to the parameter.
    if (modMatrixRow_) return modMatrixRow_->depth ? static_cast<float>(modMatrixRow_->depth->value) : 0.0f;
    return auParameter_ ? auParameter_->value() : 0.0f;
}

void QXModRoutingSourceTableCell::sliderChanged() {
    if (modMatrixRow_) {
        if (QXDSPParameter* depth = modMatrixRow_->depth) {
            const float v = slider_->value() + kMatrixDepthOffset;
            // Both fields get the same number, so the plain and the normalized depth stay equal.
            depth->value = v;
            depth->normalized = v;
        }
    } else if (auParameter_) {
        auParameter_->setValue(slider_->value());
    }
    _updateLabel();
}

void QXModRoutingSourceTableCell::doubleTap() {
    if (modMatrixRow_) {
        if (QXDSPParameter* depth = modMatrixRow_->depth) {
            // Written without kMatrixDepthOffset, unlike a drag to the centre.
            depth->value = 0.0f;
            depth->normalized = 0.0f;
        }
    } else if (auParameter_) {
        auParameter_->setValue(0.0f, 0, kImmediateHostTime, plat::ParameterAutomationEventType::Value);
    }
    _updateLabel();
    // The writes above go to the target only, so the slider has to be moved to the centre
    // separately.
    slider_->setValue(0.0f);
}

void QXModRoutingSourceTableCell::_updateLabel() {
    if (textLabel()) textLabel()->setText(title_);
    valueLabel_->setText(percentText(amount()));
}

void QXModRoutingSourceTableCell::layoutSubviews() {
    // The base class goes first because the name's frame is read below and then narrowed.
    plat::TableViewCell::layoutSubviews();
    const plat::Rect b = bounds();
    const double valueX = b.width() - kValueWidth - kValueRightInset;
    // The clamp keeps a narrow cell from giving a negative width: at 180 wide, valueX is 125 and
    // 125 - 5 - 130 = -10 becomes 0.
    slider_->setFrame({kSliderX, 2, std::max(0.0, valueX - kValueRightInset - kSliderX), std::max(0.0, b.height() - 4)});
    valueLabel_->setFrame({valueX, 2, kValueWidth, std::max(0.0, b.height() - 4)});
    // The name keeps clear of the slider's end mark.
    if (textLabel()) {
        const plat::Rect t = textLabel()->frame();
        textLabel()->setFrame({t.x(), t.y(), std::max(0.0, kSliderX - t.x() - kNameGap), t.height()});
    }
}

void QXModRoutingSourceTableCell::tintColorDidChange() {
    plat::TableViewCell::tintColorDidChange();
    if (valueLabel_) valueLabel_->setTextColor(tintColor());
}

void QXModRoutingSourceTableCell::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    plat::TableViewCell::touchesEnded(touches, event);
}

// A numeric read-out that is also a control: the value as text over the "display_small" image,
// changed by a fixed amount per point of horizontal drag; a touch with fewer than ten drag steps
// is reported as a tap (touch-up-outside). The dragged value keeps its fractions, so slow drags
// of an integer fader accumulate until the next whole number.
#pragma once

#include "platform/ui/view/Control.h"

#include <memory>
#include <optional>
#include <string>

namespace plat {
class ImageView;
class Label;
}  // namespace plat

class QXTextFader : public plat::Control {
public:
    static constexpr int kTapSteps = 10;
    // Room between the display's border and its text, on either side.
    static constexpr double kTextInset = 6.0;

    // Made in code: value 1, range 1 to 127, increment 1.
    explicit QXTextFader(plat::Rect frame = {});
    ~QXTextFader() override;

    double value() const { return value_; }
    void setValue(double value);
    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }
    float increment() const { return increment_; }
    void setIncrement(float v) { increment_ = v; }
    int valueType() const { return valueType_; }
    void setValueType(int type) { valueType_ = type; }
    std::int64_t mode() const { return mode_; }
    void setMode(std::int64_t mode) { mode_ = mode; }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::optional<std::string>& valueSuffix() const { return valueSuffix_; }
    void setValueSuffix(std::optional<std::string> suffix) { valueSuffix_ = std::move(suffix); }
    const std::optional<std::string>& stringValue() const { return stringValue_; }
    void setStringValue(std::optional<std::string> text);
    plat::TextAlignment textAlignment() const { return textAlignment_; }
    void setTextAlignment(plat::TextAlignment alignment);
    void setFont(const plat::Font& font);
    float fontSize() const { return fontSize_; }
    // The thin system font at this size; 0 keeps the label's default size.
    void setFontSize(float size);

    plat::ImageView* bgView() const { return bgView_.get(); }
    plat::Label* displayLabel() const { return displayLabel_.get(); }
    const std::string& text() const;
    bool isDragging() const { return dragging_; }

    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;
    void layoutSubviews() override;

private:
    void build();
    void updateLabel();

    double value_ = 1.0;
    double minValue_ = 1.0;
    double maxValue_ = 127.0;
    float increment_ = 1.0f;
    int valueType_ = 0;
    std::int64_t mode_ = 0;
    std::optional<std::string> title_;
    std::optional<std::string> valueSuffix_;
    std::optional<std::string> stringValue_;
    plat::TextAlignment textAlignment_ = plat::TextAlignment::natural;
    float fontSize_ = 0.0f;
    float internalValue_ = 1.0f;
    plat::Point trackingPoint_;
    bool dragging_ = false;
    int moveCounter_ = 0;
    std::shared_ptr<plat::ImageView> bgView_;
    std::shared_ptr<plat::Label> displayLabel_;
};

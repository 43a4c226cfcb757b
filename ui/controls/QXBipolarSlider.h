// A thin horizontal slider whose value runs to both sides of a centre zero when its minimum is
// negative (a plain left-to-right slider otherwise), with a linear, a squared and a square-root
// response. The value follows the touch position (no relative dragging); a scroll wheel steps it
// from where it is; bound to a parameter it writes every change and follows the parameter while not
// touched. The groove and marks are drawn once into a cached image.
#pragma once

#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXParameterBinding.h"

#include <string>

class QXBipolarSlider : public plat::Control,
                        public QXParameterControl,
                        public QXInfoModeControl,
                        private QXParameterBinding::Receiver {
public:
    enum Type { kLinear = 0, kSquared = 1, kSquareRoot = 2 };
    // A wheel notch moves the bar by this share of the track, a tenth of it with a modifier held.
    static constexpr double kWheelNotchShare = 0.02;
    static constexpr double kFineWheelShare = 0.1;

    explicit QXBipolarSlider(plat::Rect frame = {});
    ~QXBipolarSlider() override;

    float value() const { return value_; }
    // Applies the inverse of the touch curve: the bar goes where a touch giving v would put it.
    // No event, no parameter write.
    void setValue(float v);
    float minimumValue() const { return minimumValue_; }
    void setMinimumValue(float v) { minimumValue_ = v; }
    float maximumValue() const { return maximumValue_; }
    void setMaximumValue(float v) { maximumValue_ = v; }
    int type() const { return type_; }
    void setType(int type) { type_ = type; }
    // The signed bar length in value units.
    float position() const { return position_; }
    // Between a touch-down outside info mode and the touch's end.
    bool isTracking() const { return tracking_; }
    const std::string& label() const { return label_; }

    // --- Parameter contract ----------------------------------------------------------------
    const std::string& parameterIdentifier() const override { return parameterIdentifier_; }
    void setParameterIdentifier(std::string identifier) override { parameterIdentifier_ = std::move(identifier); }
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    void setAuParameter(plat::Parameter* parameter) { setAuParameter(parameter, false); }
    plat::Parameter* auParameter() const override { return binding_.parameter(); }
    void setInfoModeEnabled(bool enabled) override;
    bool infoModeEnabled() const override { return infoModeEnabled_; }
    const std::string& infoDescription() const override { return infoDescription_; }
    void setInfoDescription(std::string text) { infoDescription_ = std::move(text); }
    void setMappingModeEnabled(bool) {}
    // Not owned; nullable.
    void setInfoDelegate(QXKnobInfoDelegate* delegate) { infoDelegate_ = delegate; }

    // --- Touches, scrolling, drawing ---------------------------------------------------------
    // The position law: the value for a point in the slider's own coordinates.
    void updateValueForPoint(plat::Point p);
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;
    bool scrollWheel(plat::Point point, double dx, double dy) override;
    void layoutSubviews() override;
    void draw(plat::DrawingContext& ctx, const plat::Rect& dirty) override;
    // The bar for the current position in a rectangle of the given size; empty for none.
    plat::Rect barRect(plat::Size size) const;
    bool hasTrackImage() const { return static_cast<bool>(trackImage_); }

private:
    void parameterValueObserved(float value) override;
    void renderTrackImage(plat::Size size);

    float minimumValue_ = 0;
    float maximumValue_ = 0;
    float value_ = 0;
    float position_ = 0;
    int type_ = 0;
    bool tracking_ = false;
    std::string label_;
    std::string parameterIdentifier_;
    bool infoModeEnabled_ = false;
    std::string infoDescription_;
    QXKnobInfoDelegate* infoDelegate_ = nullptr;
    plat::Point lastTouch_;
    plat::Image trackImage_;
    plat::Size trackSize_;
    bool updateParameterOnValueChanges_ = false;
    bool updateValueOnParameterChanges_ = false;
    QXParameterBinding binding_;
};

// A small value selector that looks like a segment display: an LCD plate with an upper-case
// title line and a value line in a dot-matrix or seven-segment face. A vertical drag, the scroll
// wheel or the up and down actions change the value; a tap can ask a delegate for a list of the
// values. The value shows as a number, as one of a list of names, or as a note name with its
// octave. Optionally the display flickers like a failing old LCD, driven by a 15-frames-per-second
// display link. Made in code the control sets itself up at once; made as a scene decodes it
// (fromInterface) the scene sets its properties first and awakeFromNib() sets it up.
// Main thread only; the parameter observer hops to the main queue.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/runtime/Random.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXParameterBinding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class ImageView;
class Label;
}
class QXLabel;
class QXLCDView;
class QXLCDControl;

class QXLCDValueSelectDelegate {
public:
    virtual ~QXLCDValueSelectDelegate() = default;
    virtual void lcdControlDidReceiveTouch(QXLCDControl&) {}
};

class QXLCDMappingDelegate {
public:
    virtual ~QXLCDMappingDelegate() = default;
    virtual void lcdDidSelectForMapping(QXLCDControl&) {}
};

class QXLCDControl : public plat::Control,
                     public QXParameterControl,
                     public QXInfoModeControl,
                     public QXMappingModeControl,
                     private QXParameterBinding::Receiver {
public:
    static constexpr double kFlickerFramesPerSecond = 15.0;
    static constexpr double kFlickerSeconds = 0.05;
    static constexpr double kFlickerResetSeconds = 0.025;
    static constexpr double kDefaultFontSize = 14.0;
    // The share of a step a wheel notch takes with a modifier key held.
    static constexpr double kFineWheelShare = 0.1;

    // Made in code: value 1 in 1 to 127, increment 1, set up at once.
    explicit QXLCDControl(plat::Rect frame = {});
    // As a scene decodes it: every number 0 until the scene sets it; set up by awakeFromNib().
    static std::shared_ptr<QXLCDControl> fromInterface(plat::Rect frame);
    ~QXLCDControl() override;
    void awakeFromNib();
    bool isSetUp() const { return setUp_; }

    // The flicker's random numbers come from one rand()-compatible generator of the class.
    static void seedRandom(unsigned seed);

    // --- Binding ----------------------------------------------------------------------------
    const std::string& parameterIdentifier() const override { return parameterIdentifier_; }
    void setParameterIdentifier(std::string identifier) override { parameterIdentifier_ = std::move(identifier); }
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override {
        setAuParameter(parameter, updateOnValueChanges, updateOnValueChanges);
    }
    void setAuParameter(plat::Parameter* parameter, bool updateParameterOnValueChanges,
                        bool updateValueOnParameterChanges);
    plat::Parameter* auParameter() const override { return binding_.parameter(); }
    bool isObservingParameter() const { return binding_.isObserving(); }

    // --- Delegates (not owned) ----------------------------------------------------------------
    QXLCDValueSelectDelegate* valueSelectDelegate() const { return valueSelectDelegate_; }
    void setValueSelectDelegate(QXLCDValueSelectDelegate* d) { valueSelectDelegate_ = d; }
    QXLCDMappingDelegate* mappingDelegate() const { return mappingDelegate_; }
    void setMappingDelegate(QXLCDMappingDelegate* d) { mappingDelegate_ = d; }
    QXKnobInfoDelegate* infoDelegate() const { return infoDelegate_; }
    void setInfoDelegate(QXKnobInfoDelegate* d) { infoDelegate_ = d; }

    // --- Value ------------------------------------------------------------------------------
    // 0: a vertical drag edits the value; any other value: touches never do.
    std::int64_t mode() const { return mode_; }
    void setMode(std::int64_t mode) { mode_ = mode; }
    double value() const { return value_; }
    // Taken as it is (not limited to the range); no event, no write.
    void setValue(double value);
    float internalValue() const { return internalValue_; }
    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }
    float increment() const { return increment_; }
    void setIncrement(float i) { increment_ = i; }
    bool wrapsAround() const { return wrapsAround_; }
    void setWrapsAround(bool on) { wrapsAround_ = on; }
    const std::vector<double>& parameterValueExcludes() const { return parameterValueExcludes_; }
    void setParameterValueExcludes(std::vector<double> values) { parameterValueExcludes_ = std::move(values); }
    const std::vector<std::string>& displayValues() const { return displayValues_; }
    void setDisplayValues(std::vector<std::string> values) { displayValues_ = std::move(values); }

    // --- Texts and look ---------------------------------------------------------------------
    const std::optional<std::string>& stringValue() const { return stringValue_; }
    // Shown unchanged on the value line.
    void setStringValue(std::optional<std::string> text);
    const std::optional<std::string>& title() const { return title_; }
    // Shown upper-cased on the title line.
    void setTitle(std::optional<std::string> title);
    const std::optional<plat::Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<plat::Color> color);
    const std::optional<plat::Font>& font() const { return font_; }
    void setFont(std::optional<plat::Font> font);
    float fontSize() const { return fontSize_; }
    void setFontSize(float size);
    bool isNumericReadout() const { return isNumericReadout_; }
    void setIsNumericReadout(bool on) { isNumericReadout_ = on; }
    bool isTitleHidden() const { return isTitleHidden_; }
    void setIsTitleHidden(bool hidden);
    bool isValueHidden() const { return isValueHidden_; }
    void setIsValueHidden(bool hidden);
    // Hides or shows both labels without storing anything.
    void setLabelsHidden(bool hidden);
    bool supportsPopover() const { return supportsPopover_; }
    void setSupportsPopover(bool on) { supportsPopover_ = on; }
    bool isPopoverInverted() const { return isPopoverInverted_; }
    void setIsPopoverInverted(bool on) { isPopoverInverted_ = on; }
    // The control's own flag: the base control stays enabled. Off, touches, the scroll wheel and
    // the step actions change nothing and the plate and labels grey out.
    bool lcdEnabled() const { return lcdEnabled_; }
    void setEnabled(bool enabled) override;
    bool flickerEnabled() const { return flickerEnabled_; }
    void setFlickerEnabled(bool on);
    // 0: set-up makes the LCD plate; any other value: no plate.
    std::int32_t backgroundMode() const { return backgroundMode_; }
    void setBackgroundMode(std::int32_t mode) { backgroundMode_ = mode; }
    const plat::Image& overlayImage() const { return overlayImage_; }
    void setOverlayImage(plat::Image image);
    void tintColorDidChange() override;

    // --- Info -------------------------------------------------------------------------------
    // In info mode a touch reports the control to the info delegate and changes nothing.
    void setInfoModeEnabled(bool enabled) override { infoMode_ = enabled; }
    bool infoModeEnabled() const override { return infoMode_; }
    const std::string& infoDescription() const override { return infoDescription_; }
    void setInfoDescription(std::string text) { infoDescription_ = std::move(text); }

    // --- Mapping ----------------------------------------------------------------------------
    void setMappingModeEnabled(bool enabled) override;
    bool mappingModeEnabled() const override { return mappingMode_; }
    std::int32_t mappingAddress() const override { return mappingAddress_; }
    void setMappingAddress(std::int32_t address) { mappingAddress_ = address; }
    const std::optional<plat::Color>& mappingModeTintColor() const { return mappingModeTintColor_; }
    void setMappingModeTintColor(std::optional<plat::Color> color) { mappingModeTintColor_ = std::move(color); }

    // --- Parts ------------------------------------------------------------------------------
    plat::Label* titleLabel() const { return titleLabel_.get(); }
    QXLabel* displayLabel() const { return displayLabel_.get(); }
    QXLCDView* bgView() const { return bgView_.get(); }
    plat::ImageView* overlayView() const { return overlayView_.get(); }
    bool hasDisplayLink() const { return displayLink_.active(); }
    int flickerCount() const { return flickerCnt_; }
    int flickerPeriod() const { return flickerMax_; }

    // --- Actions ----------------------------------------------------------------------------
    void up();
    void down();
    void browse();
    // One display-link frame of the flicker counter.
    void update();
    // One flicker now (nothing while flicker is off), reset 0.05 s later.
    void flicker();
    void resetFlicker();

    // The text the value line shows for the current state.
    std::string valueText() const;

    // --- Touches, hit testing, layout ---------------------------------------------------------
    // Every point inside the bounds is the control's: no part takes a touch.
    plat::View* hitTest(plat::Point point, const plat::Event* event) override;
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;
    // Runs the drag law from the pointer; disabled or in info or mapping mode it takes the notch
    // and changes nothing.
    bool scrollWheel(plat::Point point, double dx, double dy) override;
    // The overlay stays in front of every subview added later.
    void didAddSubview(plat::View* view) override;
    void layoutSubviews() override;

private:
    struct Decoded {};
    QXLCDControl(plat::Rect frame, Decoded);
    void setUp();
    void parameterValueObserved(float value) override;
    void updateLabel();
    void updateTrackingForPoint(plat::Point p);
    void updateAUParameterValue();
    void startDisplayLink(int firstPeriodBelow);
    bool isExcluded(double v) const;
    double stepSize() const;
    void applyLabelColors();

    std::string parameterIdentifier_;
    QXParameterBinding binding_;
    bool updateParameterOnValueChanges_ = false;
    bool updateValueOnParameterChanges_ = false;
    QXLCDValueSelectDelegate* valueSelectDelegate_ = nullptr;
    QXLCDMappingDelegate* mappingDelegate_ = nullptr;
    QXKnobInfoDelegate* infoDelegate_ = nullptr;

    std::int64_t mode_ = 0;
    double value_ = 0.0, minValue_ = 0.0, maxValue_ = 0.0;
    float increment_ = 0.0f;
    float internalValue_ = 0.0f;
    bool wrapsAround_ = false;
    std::vector<double> parameterValueExcludes_;
    std::vector<std::string> displayValues_;
    std::optional<std::string> stringValue_, title_;
    std::optional<plat::Color> textColor_;
    std::optional<plat::Font> font_;
    float fontSize_ = 0.0f;
    bool isNumericReadout_ = false, isTitleHidden_ = false, isValueHidden_ = false;
    bool supportsPopover_ = false, isPopoverInverted_ = false;
    bool lcdEnabled_ = true;
    bool flickerEnabled_ = false;
    std::int32_t backgroundMode_ = 0;
    bool infoMode_ = false;
    std::string infoDescription_;
    bool mappingMode_ = false;
    std::int32_t mappingAddress_ = 0;
    std::optional<plat::Color> mappingModeTintColor_;
    plat::Image overlayImage_;

    bool setUp_ = false;
    bool isTracking_ = false;
    // The touch began in info or mapping mode: it moves nothing and opens no list.
    bool touchInMode_ = false;
    plat::Point trackingPoint_;
    int flickerCnt_ = 0;
    int flickerMax_ = 1;
    double valueHeight_ = 0.0;
    std::shared_ptr<QXLCDView> bgView_;
    std::shared_ptr<plat::Label> titleLabel_;
    std::shared_ptr<QXLabel> displayLabel_;
    std::shared_ptr<plat::ImageView> overlayView_;
    plat::RegistrationToken displayLink_;
};

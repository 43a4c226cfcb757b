// The rotary control of the library: stands for one audio-unit parameter and turns a vertical
// drag into a value. Two looks, fixed at creation by style: 0 draws images (a background, a
// turning top image under a gloss, two small labels), any other style draws ticks, a value arc
// and three text lines. A position (what the finger moves) and a value (in parameter units)
// are kept apart; the value law of type maps one to the other. Main thread only.
#pragma once

#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/ContextMenuInteraction.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXParameterBinding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Label;
class LongPressGestureRecognizer;
class TapGestureRecognizer;
}
class QXHighlightView;
class QXKnobBackgroundView;
class QXKnobOverlayView;
class QXLabel;
class QXPictureView;

class QXKnob : public plat::Control,
               public QXParameterControl,
               public QXInfoModeControl,
               public QXRoutingModeControl,
               public QXMappingModeControl,
               public QXKnobDelegateTaker,
               private QXParameterBinding::Receiver,
               private plat::ContextMenuInteractionDelegate {
public:
    // Value laws.
    enum Type : int {
        kLinear = 0,
        kSkewed = 1,
        kStepped = 2,
        kFrozen = 3,
        kBipolar = 4,
        kNoteNames = 5,
        kPowersOfTwo = 6,
        kBipolarSkewed = 7,
    };
    // The tracking state lasts this long after the finger lifts, so the knob's own writes
    // coming back through the observer do not move it.
    static constexpr double kTrackingGrace = 0.5;
    static constexpr double kStatusTextSeconds = 2.0;
    static constexpr double kValueAnimationSeconds = 0.15;
    // 1.65 pi: the turn of the top image over the whole range.
    static constexpr double kRotationRange = 5.183628;
    // A name too wide for its line shrinks down to this size at most, then is clipped.
    static constexpr double kMinimumTitleSize = 5.0;
    // The share of a wheel step taken with a modifier key held.
    static constexpr double kFineScrollFactor = 0.1;
    // A wheel notch turns a continuous knob by this share of its range, a stepped one by a step.
    static constexpr double kWheelNotchShare = 0.02;
    // A press that moves farther than this (points) before the long press is recognised is a drag:
    // it turns the knob and opens no menu.
    static constexpr double kLongPressDragThreshold = 4.0;

    explicit QXKnob(plat::Rect frame = {}, int style = 0, bool overlayEnabled = false);
    ~QXKnob() override;

    // The parameter identifier, then the class.
    std::string description() const;

    // --- Contract ---------------------------------------------------------------------------
    const std::string& parameterIdentifier() const override { return parameterIdentifier_; }
    void setParameterIdentifier(std::string identifier) override { parameterIdentifier_ = std::move(identifier); }
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    void setAuParameter(plat::Parameter* parameter) { setAuParameter(parameter, false); }
    plat::Parameter* auParameter() const override { return binding_.parameter(); }
    bool isObservingParameter() const { return binding_.isObserving(); }
    bool updatesParameterOnValueChanges() const { return updateParameterOnValueChanges_; }

    void setInfoModeEnabled(bool enabled) override;
    bool infoModeEnabled() const override { return infoMode_; }
    void setRoutingModeEnabled(bool enabled) override;
    bool routingModeEnabled() const override { return routingMode_; }
    void setMappingModeEnabled(bool enabled) override;
    bool mappingModeEnabled() const override { return mappingMode_; }

    const std::string& infoDescription() const override { return infoDescription_; }
    void setInfoDescription(std::string text) { infoDescription_ = std::move(text); }
    const std::string& routingDestinationIdentifier() const override { return routingDestinationIdentifier_; }
    void setRoutingDestinationIdentifier(std::string s) { routingDestinationIdentifier_ = std::move(s); }
    const std::string& routingSourceIdentifier() const { return routingSourceIdentifier_; }
    void setRoutingSourceIdentifier(std::string s) { routingSourceIdentifier_ = std::move(s); }
    std::int32_t mappingAddress() const override { return mappingAddress_; }
    virtual void setMappingAddress(std::int32_t address) { mappingAddress_ = address; }
    std::optional<plat::Color> routingModeColor() const { return routingModeColor_; }
    void setRoutingModeColor(std::optional<plat::Color> c);
    std::optional<plat::Color> mappingModeTintColor() const { return mappingModeTintColor_; }
    void setMappingModeTintColor(std::optional<plat::Color> c);
    std::optional<plat::Color> infoModeColor() const { return infoModeColor_; }
    void setInfoModeColor(std::optional<plat::Color> c) { infoModeColor_ = c; }
    // A view this knob is visually tied to (not owned); box views draw the line to it.
    std::shared_ptr<plat::View> connectionTarget() const { return connectionTarget_.lock(); }
    void setConnectionTarget(const std::shared_ptr<plat::View>& target) { connectionTarget_ = target; }

    void setDelegate(QXKnobDelegate* d) override { delegate_ = d; }
    QXKnobDelegate* delegate() const { return delegate_; }
    void setInfoDelegate(QXKnobInfoDelegate* d) override { infoDelegate_ = d; }
    QXKnobInfoDelegate* infoDelegate() const { return infoDelegate_; }
    void setRoutingDelegate(QXKnobRoutingDelegate* d) override { routingDelegate_ = d; }
    QXKnobRoutingDelegate* routingDelegate() const { return routingDelegate_; }
    void setMappingDelegate(QXKnobMappingDelegate* d) override { mappingDelegate_ = d; }
    QXKnobMappingDelegate* mappingDelegate() const { return mappingDelegate_; }

    // Hides the control's touch-tracking flag: true from a normal touch-down until the grace
    // time after the touch ended.
    bool isTracking() const { return isTracking_; }
    void setIsTracking(bool tracking) { isTracking_ = tracking; }

    // --- Values -----------------------------------------------------------------------------
    int style() const { return style_; }
    int uiSize() const { return uiSize_; }
    void setUiSize(int size);
    int type() const { return type_; }
    virtual void setType(int type);
    double value() const { return value_; }
    float internalValue() const { return internalValue_; }
    double minValue() const { return minValue_; }
    void setMinValue(double v);
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = static_cast<float>(v); }
    double skewFactor() const { return skewFactor_; }
    void setSkewFactor(double s) { skewFactor_ = s; }
    float increment() const { return increment_; }
    void setIncrement(float i) { increment_ = i; }
    float multiplier() const { return multiplier_; }
    void setMultiplier(float m) { multiplier_ = m; }
    double normalizedValue() const;
    double rotation() const { return rotation_; }
    float defaultValue() const { return defaultValue_; }

    // No events; written to the parameter when the knob writes its changes.
    void setValue(double v);
    void setValue(double v, bool sendControlEvents);
    void setValueAnimate(double v, bool animate);
    // Always animates, whatever animated says.
    void setValue(double v, bool sendControlEvents, bool animated);
    // The core setter.
    virtual void setValue(double v, bool sendControlEvents, bool updateParameter, bool animated);

    // --- Texts ------------------------------------------------------------------------------
    const std::string& stringValue() const { return stringValue_; }
    const std::string& label() const { return label_; }
    virtual void setLabel(std::string label);
    const std::string& valueSuffix() const { return valueSuffix_; }
    void setValueSuffix(std::string s);
    const std::optional<std::string>& labelFormat() const { return labelFormat_; }
    void setLabelFormat(std::optional<std::string> format);
    const std::vector<std::string>& displayValues() const { return displayValues_; }
    void setDisplayValues(std::vector<std::string> values);
    // The editor's status label: a plain label gets the text, the library's label gets it for
    // two seconds.
    std::shared_ptr<plat::Label> displayLabel() const { return displayLabel_.lock(); }
    void setDisplayLabel(const std::shared_ptr<plat::Label>& label);
    bool displayLabelShowsName() const { return displayLabelShowsName_; }
    void setDisplayLabelShowsName(bool on) { displayLabelShowsName_ = on; }
    bool displayLabelLineBreakAfterName() const { return displayLabelLineBreakAfterName_; }
    void setDisplayLabelLineBreakAfterName(bool on) { displayLabelLineBreakAfterName_ = on; }
    bool displayLabelPresists() const { return displayLabelPresists_; }
    void setDisplayLabelPresists(bool on) { displayLabelPresists_ = on; }
    QXLabel* titleLabel() const { return titleLabel_.get(); }
    QXLabel* valueLabel() const { return valueLabel_.get(); }
    bool labelHidden() const { return labelHidden_; }
    void setLabelHidden(bool hidden);
    bool labelShowsValue() const { return labelShowsValue_; }
    void setLabelShowsValue(bool on) { labelShowsValue_ = on; }
    void setTitleColor(plat::Color color);

    // --- Look -------------------------------------------------------------------------------
    const std::optional<plat::Font>& font() const { return font_; }
    void setFont(std::optional<plat::Font> font);
    const std::optional<plat::Font>& labelFont() const { return labelFont_; }
    virtual void setLabelFont(std::optional<plat::Font> font) { labelFont_ = std::move(font); }
    const std::optional<plat::Color>& tickMarksColor() const { return tickMarksColor_; }
    void setTickMarksColor(std::optional<plat::Color> c);
    int shadowType() const { return shadowType_; }
    void setShadowType(int t) { shadowType_ = t; }
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float o) { shadowOpacity_ = o; }
    const plat::Image& backgroundImage() const { return backgroundImage_; }
    const std::string& backgroundImageName() const { return backgroundImageName_; }
    void setBackgroundImageNamed(const std::string& name);
    bool overlayEnabled() const { return overlayEnabled_; }
    bool supportsMouseScroll() const { return supportsMouseScroll_; }
    void setSupportsMouseScroll(bool on) { supportsMouseScroll_ = on; }
    // With it a touch held still for the platform's long-press time asks the routing delegate
    // for its menu instead of dragging, where the delegate has one and no mode is on.
    bool supportsLongPress() const { return longPressGesture_ != nullptr; }
    virtual void setSupportsLongPress(bool on);
    plat::LongPressGestureRecognizer* longPressGesture() const { return longPressGesture_.get(); }
    bool supportsRightClick() const { return supportsRightClick_; }
    void setSupportsRightClick(bool on) { supportsRightClick_ = on; }
    QXKnobBackgroundView* bgView() const { return bgView_.get(); }
    QXHighlightView* highlightView() const { return highlightView_.get(); }
    QXKnobOverlayView* touchOverlay() const { return touchOverlay_.get(); }
    // Where the drag overlay stays, in the topmost view's coordinates, for a knob that keeps it
    // clear of readouts around it; none: it starts beside the finger and follows it.
    virtual std::optional<plat::Rect> pinnedOverlayFrame(const plat::View& top) const {
        (void)top;
        return std::nullopt;
    }
    plat::TapGestureRecognizer* doubleTapGesture() const { return doubleTapGesture_.get(); }
    const plat::ContextMenuInteraction& contextMenuInteraction() const { return contextMenu_; }

    void setFrame(const plat::Rect& frame);
    void setCenter(plat::Point center);
    void setHighlighted(bool highlighted) override;
    // The disc follows the knob's size.
    void layoutSubviews() override;
    void tintColorDidChange() override {}

    // --- Pulse ------------------------------------------------------------------------------
    bool isPulsing() const { return isPulsing_; }
    void startPulsing();
    void stopPulsing();
    void updatePulsingRate();
    // The period the pulse would run at now; 0 means no pulse.
    double pulsePeriod();

    // --- Gestures and actions ---------------------------------------------------------------
    void doubleTap();
    void longPress();
    void resetToDefault();
    void centerKnob();

    // --- Drawing ----------------------------------------------------------------------------
    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;
    virtual void drawTickMarks(plat::DrawingContext& ctx, plat::Point center, double radius);
    virtual void drawKnobBase(plat::DrawingContext& ctx, plat::Point center, double radius);
    virtual void drawKnobHandle(plat::DrawingContext& ctx, plat::Point center, double radius);
    virtual void drawKnobValue(plat::DrawingContext& ctx);
    virtual void drawKnobSuffix(plat::DrawingContext& ctx);
    virtual void drawKnobTitle(plat::DrawingContext& ctx);
    static plat::Gradient greyGradient();
    static plat::Gradient radialGradient();
    static plat::Gradient lightGradient();
    // The text of the value line: the CC number in mapping mode, else the value text.
    std::string valueLineText() const;
    // The mapped control-change number as the mapping display shows it ("--" when none).
    std::string mappingText() const;

    // --- Touches ----------------------------------------------------------------------------
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;
    bool scrollWheel(plat::Point point, double dx, double dy) override;

    // The value law both ways (exposed for the subclasses and tests).
    double valueForPosition(double position) const;
    double positionForValue(double value, double previousPosition) const;
    // The value text for a value, by unit, type and format.
    std::string valueText(double value) const;
    // The printf format of a value by the parameter's unit, or labelFormat when set.
    std::string valueFormat(double value) const;
    // Puts the status-label text from before the last touch back (not while tracking).
    void resetDisplayLabel();

protected:
    void updateValueForPoint(plat::Point point);
    // Moves the position by delta (limited to the range), then the value, rotation, label and events.
    void movePosition(double delta, double dx, double dy);
    virtual void updateLabel();
    void updateRotation();
    void updateRotationAnimated(bool animated);
    double fraction() const;
    plat::Parameter* parameter() const { return binding_.parameter(); }
    void setIsTrackingNO();
    void showParameterValueIfChanged();
    // The fader has no disc.
    void removeBackgroundDisc();
    // After the rotation followed a new position.
    virtual void positionDidChange() {}

private:
    void parameterValueObserved(float value) override;
    std::optional<plat::ContextMenuConfiguration> configurationForMenuAtLocation(plat::ContextMenuInteraction&,
                                                                                 plat::Point) override;
    void applyBindingRules(plat::Parameter* p);
    void placeOverlay(plat::Point locationInKnob);
    void removeOverlay();
    void sendTouchAutomation(plat::ParameterAutomationEventType type);
    void pulseCycle(unsigned generation);
    void drawImageLook(plat::DrawingContext& ctx, const plat::Rect& rect);
    void drawTexts(plat::DrawingContext& ctx);
    bool longPressOpensMenu();
    void longPressRecognized();

    // Lets the long press begin only where it opens a menu (a separate object: the view has a
    // method of the same name for recognisers of its superviews).
    class LongPressGate : public plat::GestureRecognizerDelegate {
    public:
        explicit LongPressGate(QXKnob& knob) : knob_(knob) {}
        bool gestureRecognizerShouldBegin(plat::GestureRecognizer&) override { return knob_.longPressOpensMenu(); }

    private:
        QXKnob& knob_;
    };

    std::string parameterIdentifier_;
    QXParameterBinding binding_;
    bool updateParameterOnValueChanges_ = false;
    bool updateValueOnParameterChanges_ = false;
    bool infoMode_ = false, routingMode_ = false, mappingMode_ = false;
    bool isTracking_ = false;
    // A normal touch-down started a drag that has not ended yet.
    bool dragging_ = false;
    std::string infoDescription_, routingDestinationIdentifier_, routingSourceIdentifier_;
    std::int32_t mappingAddress_ = 0;
    std::optional<plat::Color> routingModeColor_, mappingModeTintColor_, infoModeColor_;
    std::weak_ptr<plat::View> connectionTarget_;
    QXKnobDelegate* delegate_ = nullptr;
    QXKnobInfoDelegate* infoDelegate_ = nullptr;
    QXKnobRoutingDelegate* routingDelegate_ = nullptr;
    QXKnobMappingDelegate* mappingDelegate_ = nullptr;

    int style_ = 0;
    int uiSize_ = 0;
    int type_ = kLinear;
    float value_ = 0.0f;
    float internalValue_ = 0.0f;
    float minValue_ = 0.0f;
    float maxValue_ = 1.0f;
    double skewFactor_ = 1.0;
    float increment_ = 0.02f;
    float multiplier_ = 0.0f;
    float defaultValue_ = 0.0f;
    double rotation_ = 0.0;

    std::string stringValue_, label_, valueSuffix_;
    std::optional<std::string> labelFormat_;
    std::vector<std::string> displayValues_;
    std::weak_ptr<plat::Label> displayLabel_;
    std::optional<std::string> displayLabelTmp_;
    bool displayLabelShowsName_ = false, displayLabelLineBreakAfterName_ = false, displayLabelPresists_ = false;
    bool labelHidden_ = false, labelShowsValue_ = false;
    std::optional<plat::Font> font_, labelFont_;
    std::optional<plat::Color> tickMarksColor_;
    int shadowType_ = 0;
    float shadowOpacity_ = 0.0f;
    plat::Image backgroundImage_;
    std::string backgroundImageName_;
    bool overlayEnabled_ = false;
    bool supportsMouseScroll_ = false, supportsRightClick_ = false;

    plat::Point trackingPoint_, trackingStartPoint_;
    std::shared_ptr<QXPictureView> knobImageView_;
    std::shared_ptr<QXHighlightView> highlightView_;
    std::shared_ptr<QXKnobOverlayView> touchOverlay_;
    bool pinnedOverlay_ = false;
    std::shared_ptr<QXKnobBackgroundView> bgView_;
    std::shared_ptr<QXLabel> titleLabel_, valueLabel_;
    std::shared_ptr<plat::TapGestureRecognizer> doubleTapGesture_;
    std::vector<plat::RegistrationToken> gestureTargets_;
    plat::ContextMenuInteraction contextMenu_{this};
    LongPressGate longPressGate_{*this};
    std::shared_ptr<plat::LongPressGestureRecognizer> longPressGesture_;
    plat::RegistrationToken longPressTarget_;
    // The value at the touch-down of the current drag, put back when a long press takes it over.
    std::optional<float> pressValue_;
    bool movedPastDragThreshold_ = false;
    bool isPulsing_ = false;
    unsigned pulseGeneration_ = 0;
};

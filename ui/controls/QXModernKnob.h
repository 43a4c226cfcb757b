// The product's rotary knob: the base knob's value model, binding and drag law under a layered
// look. A title label on top flashes the value while the knob moves; one cached picture holds
// the scale, the body and the cap's shadow (rebuilt only when size, type, style or binding
// change); the cap layer turns with the value; an optional LED sits in the cap; and an activity
// ring, stroked on every redraw, shows the modulation of the moment. Main thread only.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "ui/controls/QXKnob.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace plat {
class ImageView;
}
class QXKnobHighlightView;
class QXLabel;
class QXLevelIndicatorView;

class QXModernKnob : public QXKnob {
public:
    // The pointer's sweep, centred on straight up.
    static constexpr float kPointerSweep = 5.183628f;
    static constexpr double kValueFlashSeconds = 0.5;
    static constexpr double kTitleHeight = 12.0;
    // The picture reaches this far beyond the bounds on every side (room for the shadows).
    static constexpr double kTextureMargin = 5.0;

    // Code-made knobs take the drawn base style 1.
    // overlayEnabled: a level bar follows the finger while the knob is dragged.
    explicit QXModernKnob(plat::Rect frame = {}, int style = 1, bool overlayEnabled = false);
    ~QXModernKnob() override;

    // What loading from an interface file adds: shadow and line defaults, no base disc.
    virtual void awakeFromNib();

    // --- Layers -----------------------------------------------------------------------------
    QXLabel* textLabel() const { return textLabel_.get(); }
    plat::ImageView* knobBackgroundView() const { return knobBackgroundView_.get(); }
    QXKnobHighlightView* knobHighlightView() const { return knobHighlightView_.get(); }
    void layoutSubviews() override;

    // --- Title ------------------------------------------------------------------------------
    using QXKnob::setLabel;
    void setLabel(std::string label) override;
    void setLabelFont(std::optional<plat::Font> font) override;
    const std::optional<plat::Color>& titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<plat::Color> color);
    bool titleIsAllCaps() const { return titleIsAllCaps_; }
    void setTitleIsAllCaps(bool on);

    // --- Cap ----------------------------------------------------------------------------------
    const std::optional<plat::Color>& baseColor() const { return baseColor_; }
    void setBaseColor(std::optional<plat::Color> color);
    double highlightAlpha() const { return highlightAlpha_; }
    void setHighlightAlpha(double alpha);
    long topStyle() const { return topStyle_; }
    void setTopStyle(long style);
    float topCapRadius() const { return topCapRadius_; }
    void setTopCapRadius(float radius);
    const plat::Image& maskImage() const { return maskImage_; }
    void setMaskImage(plat::Image image);
    // Type 8 stores the image for every type 0 to 7.
    void setCapMask(const plat::Image& image, int type);
    // The mask stored for a type; the null image when none.
    plat::Image capMaskForType(int type) const;

    // --- Scale and picture ----------------------------------------------------------------------
    int tickMarksStyle() const { return tickMarksStyle_; }
    void setTickMarksStyle(int style) { tickMarksStyle_ = style; }
    double tickMarksFontSize() const { return tickMarksFontSize_; }
    void setTickMarksFontSize(double size) { tickMarksFontSize_ = size; }
    double tickMarkLineWidth() const { return tickMarkLineWidth_; }
    void setTickMarkLineWidth(double width) { tickMarkLineWidth_ = width; }
    // The knob keeps its own opacity for the body and cap shadows, apart from the base class's.
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float opacity) { shadowOpacity_ = opacity; }
    float shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(float offset) { shadowOffset_ = offset; }
    plat::Size insets() const { return insets_; }
    void setInsets(plat::Size insets);
    long labelPosition() const { return labelPosition_; }
    void setLabelPosition(long position);
    // Marks the picture for rebuilding and redraws.
    void redraw();
    void update();
    bool texturesNeedUpdate() const { return texturesNeedUpdate_; }
    const plat::Image& tickmarksTexture() const { return tickmarksTexture_; }
    const plat::Image& baseTexture() const { return baseTexture_; }
    // The last picture's step names could not stand clear or be read: the cap names the value.
    bool stepNamesCrowded() const { return stepNamesCrowded_; }
    // How often the picture was rebuilt (for tests and benchmarks).
    unsigned textureBuildCount() const { return textureBuildCount_; }

    // --- LED ------------------------------------------------------------------------------------
    bool hasLED() const { return hasLED_; }
    void setHasLED(bool on);
    QXLevelIndicatorView* led() const { return led_.get(); }
    // Whether the LED shows outside mapping mode (where the controller's number takes its place).
    bool ledShown() const { return ledShown_; }
    void setLEDShown(bool shown);
    const std::optional<plat::Color>& ledColor() const { return ledColor_; }
    void setLedColor(std::optional<plat::Color> color);
    bool ledIsPulsing() const { return ledIsPulsing_; }
    void setLedIsPulsing(bool on);
    bool ledTracksValue() const { return ledTracksValue_; }
    void setLedTracksValue(bool on) { ledTracksValue_ = on; }

    // --- Drag overlay -----------------------------------------------------------------------
    // With an offset, the drag overlay stays put, centred on the knob, its top that far from the
    // knob's top edge (negative: above it), the given height: where it covers only what the
    // knob's host allows, not whatever lies under the finger's path.
    void setOverlayPinned(std::optional<double> top, double height) {
        overlayTop_ = top;
        overlayHeight_ = height;
    }
    std::optional<plat::Rect> pinnedOverlayFrame(const plat::View& top) const override;

    // --- Activity ring ------------------------------------------------------------------------
    const std::optional<plat::Color>& activityColor() const { return activityColor_; }
    void setActivityColor(std::optional<plat::Color> color);
    double activityValue() const { return activityValue_; }
    // The amount as a fraction of the maximum, held to -1..1.
    void setActivityValue(double amount);

    // --- Overrides of the base knob ---------------------------------------------------------------
    using QXKnob::setValue;
    void setValue(double v, bool sendControlEvents, bool updateParameter, bool animated) override;
    void setType(int type) override;
    void setMappingAddress(std::int32_t address) override;
    using QXKnob::setAuParameter;
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    // Binds the LED (when it pulses) to follow every value of the parameter.
    void setAuParameter(plat::Parameter* parameter);
    void setInfoModeEnabled(bool enabled) override;
    void setRoutingModeEnabled(bool enabled) override;
    void setMappingModeEnabled(bool enabled) override;
    void setHighlighted(bool highlighted) override;
    void tintColorDidChange() override;
    // Redraws the knob and its cap layer.
    void setNeedsDisplay();
    // Pan recognisers (an enclosing scroll view's) never begin on the knob.
    bool gestureRecognizerShouldBegin(plat::GestureRecognizer& recognizer) override;

    // --- Drawing ------------------------------------------------------------------------------
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;
    // Keeps the picture current and hands it to the background view.
    void drawTickMarks(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobBase(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobHandle(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobSuffix(plat::DrawingContext&) override {}
    void drawActivityIndicator(plat::DrawingContext& ctx, plat::Point center, double radius);
    // The activity ring's arc: radians (0 to the right, growing clockwise on screen).
    struct ActivityArc {
        double start, end;
        bool clockwise;
    };
    ActivityArc activityArc() const;
    // The pointer angle of the cap layer for the knob's value.
    float rotationForValue() const;
    // The centre and radius of the drawn knob in points.
    plat::Point knobCenter() const;
    double knobRadius() const;

    static const plat::Gradient& shadowGradient();
    static const plat::Gradient& highlightGradient();
    static plat::Gradient shapeGradient();
    static plat::Gradient metalGradient();

    // The scales, in the picture's pixels: the stepped one for a stepped knob, else the style's.
    void drawTickMarksTexture(plat::DrawingContext& ctx, plat::Point c, double r);
    void drawDefaultTickMarks(plat::DrawingContext& ctx, plat::Point c, double r);
    void drawSteppedTickMarks(plat::DrawingContext& ctx, plat::Point c, double r);
    void drawNumbersOnlyTickmarks(plat::DrawingContext& ctx, plat::Point c, double r);

protected:
    void updateLabel() override;
    void positionDidChange() override;
    // Rebuilds the picture: centre and radius in points.
    void drawTextures(plat::Point center, double radius);
    void removeHighlightLayer();

private:
    void initInternal();
    std::int32_t capMappingAddress() const;
    void updateLed();
    void updateModernRotation();
    void updateCapText();
    void showTitle();
    const plat::Color& resolvedTickMarksColor();
    plat::Rect workRect(const plat::Rect& rect) const;

    std::shared_ptr<QXLabel> textLabel_;
    std::shared_ptr<plat::ImageView> knobBackgroundView_;
    std::shared_ptr<QXKnobHighlightView> knobHighlightView_;
    std::shared_ptr<QXLevelIndicatorView> led_;
    std::optional<plat::Color> titleColor_, baseColor_, ledColor_, activityColor_;
    bool titleIsAllCaps_ = false;
    double highlightAlpha_ = 0.0;
    long topStyle_ = 0;
    float topCapRadius_ = 0.0f;
    plat::Image maskImage_;
    std::optional<std::map<int, plat::Image>> capImages_;
    int tickMarksStyle_ = 0;
    double tickMarksFontSize_ = 0.0;
    double tickMarkLineWidth_ = 0.0;
    float shadowOpacity_ = 0.0f;
    float shadowOffset_ = 0.0f;
    plat::Size insets_{0, 0};
    long labelPosition_ = 0;
    bool hasLED_ = false, ledIsPulsing_ = false, ledTracksValue_ = false, ledShown_ = true;
    double activityValue_ = 0.0;
    bool texturesNeedUpdate_ = true;
    plat::Size texturedBoundsSize_{-1, -1};
    double texturedScale_ = 0.0;
    plat::Image tickmarksTexture_, baseTexture_;
    unsigned textureBuildCount_ = 0;
    bool stepNamesCrowded_ = false;
    std::optional<double> overlayTop_;
    double overlayHeight_ = 0.0;
};

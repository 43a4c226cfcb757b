// The library's switch: a push button that draws its own rounded body and works as a toggle
// (type 1) or a momentary button (any other type). Bound to an on/off parameter, selected means
// 1.0 and not selected 0.0; the button writes the parameter from setSelected only. Info and
// mapping modes report a touch-down to their delegates instead of pressing the button.
// QXButtonShadowView paints a dark vertical fade for scenes that place one.
// Main thread only; the parameter observer hops to the main queue.
#pragma once

#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/Button.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXParameterBinding.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat {
class ImageView;
class Label;
}
class QXButton;

class QXButtonInfoDelegate {
public:
    virtual ~QXButtonInfoDelegate() = default;
    virtual void buttonDidReceiveTouch(QXButton&) {}
};

class QXButtonMappingDelegate {
public:
    virtual ~QXButtonMappingDelegate() = default;
    virtual void buttonDidSelectForMapping(QXButton&) {}
};

class QXButtonShadowView : public plat::View {
public:
    explicit QXButtonShadowView(plat::Rect frame = {});
    static const plat::Gradient& shadowGradient();
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;
};

class QXButton : public plat::Button,
                 public QXParameterControl,
                 public QXInfoModeControl,
                 public QXMappingModeControl,
                 private QXParameterBinding::Receiver {
public:
    enum Type : std::int64_t { kMomentary = 0, kToggle = 1 };
    // Attributes a scene gives the button as it decodes it.
    struct Decoded {
        std::int64_t style = 0;
        std::optional<plat::Color> color;
    };
    static constexpr double kStatusTextSeconds = 2.0;
    static constexpr double kBodyInset = 3.0;
    // How far the background image view reaches below the button unless shadowOffset says.
    static constexpr double kDefaultShadowReach = 6.0;

    // Made in code: every property at its zero default (corner radius 0).
    explicit QXButton(plat::Rect frame = {});
    // As a scene decodes it: style and colour from the scene, clear, corner radius 3.
    QXButton(plat::Rect frame, const Decoded& decoded);
    ~QXButton() override;
    // After a scene set the button's properties: no clipping, the layer's corner radius, clear
    // background, and the layer shadow when enabled.
    void awakeFromNib();

    // --- Contract ---------------------------------------------------------------------------
    const std::string& parameterIdentifier() const override { return parameterIdentifier_; }
    void setParameterIdentifier(std::string identifier) override { parameterIdentifier_ = std::move(identifier); }
    // Sets the selected state from the parameter, writing a value other than 0 or 1 back as the
    // state when updateOnValueChanges is on.
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    // Only stores the reference: no flags, no observer, no state.
    void setAuParameter(plat::Parameter* parameter);
    plat::Parameter* auParameter() const override { return binding_.parameter(); }
    bool isObservingParameter() const { return binding_.isObserving(); }
    // A value reads as on when its integer part is not 0.
    static bool valueReadsAsOn(float value) { return std::trunc(value) != 0.0f; }

    void setInfoModeEnabled(bool enabled) override;
    bool infoModeEnabled() const override { return infoMode_; }
    const std::string& infoDescription() const override { return infoDescription_; }
    void setInfoDescription(std::string text) { infoDescription_ = std::move(text); }
    void setMappingModeEnabled(bool enabled) override;
    bool mappingModeEnabled() const override { return mappingMode_; }
    std::int32_t mappingAddress() const override { return mappingAddress_; }
    void setMappingAddress(std::int32_t address) { mappingAddress_ = address; }
    const std::optional<plat::Color>& mappingModeTintColor() const { return mappingModeTintColor_; }
    void setMappingModeTintColor(std::optional<plat::Color> color);
    QXButtonInfoDelegate* infoDelegate() const { return infoDelegate_; }
    void setInfoDelegate(QXButtonInfoDelegate* d) { infoDelegate_ = d; }
    QXButtonMappingDelegate* mappingDelegate() const { return mappingDelegate_; }
    void setMappingDelegate(QXButtonMappingDelegate* d) { mappingDelegate_ = d; }

    // The status label: the parameter's name with "ON" or "OFF" after an observed change.
    std::shared_ptr<plat::Label> displayLabel() const { return displayLabel_.lock(); }
    void setDisplayLabel(const std::shared_ptr<plat::Label>& label) { displayLabel_ = label; }

    // --- Look -------------------------------------------------------------------------------
    std::int64_t type() const { return type_; }
    void setType(std::int64_t type) { type_ = type; }
    // 0: flat body with outline; 1: dark base under a sheen; any other value: no body.
    std::int64_t style() const { return style_; }
    void setStyle(std::int64_t style);
    float cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(float radius);
    const std::optional<plat::Color>& color() const { return color_; }
    void setColor(std::optional<plat::Color> color);
    const std::optional<plat::Color>& highlightColor() const { return highlightColor_; }
    virtual void setHighlightColor(std::optional<plat::Color> color);
    plat::Size inset() const { return inset_; }
    void setInset(plat::Size inset) { inset_ = inset; }
    bool layerShadowEnabled() const { return layerShadowEnabled_; }
    void setLayerShadowEnabled(bool enabled);
    const plat::Image& buttonImage() const { return buttonImage_; }
    void setButtonImage(plat::Image image);
    const plat::Image& shadowImage() const { return shadowImage_; }
    // Does nothing at all at style 0.
    void setShadowImage(plat::Image image);
    float shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(float offset) { shadowOffset_ = offset; }
    plat::ImageView* bgImageView() const { return bgImageView_.get(); }
    std::shared_ptr<QXButtonShadowView> shadowView() const { return shadowView_; }
    void setShadowView(std::shared_ptr<QXButtonShadowView> view) { shadowView_ = std::move(view); }
    // A view this button is visually tied to (not owned); box views draw the line to it.
    std::shared_ptr<plat::View> connectionTarget() const { return connectionTarget_.lock(); }
    void setConnectionTarget(const std::shared_ptr<plat::View>& target) { connectionTarget_ = target; }

    static const plat::Gradient& mainGradient();
    static const plat::Gradient& shadowGradient();
    static const plat::Gradient& highlightGradient();

    // Selected: the normal image turns into a template in the tint; not selected: grey in its own
    // colours. Writes the state to the parameter when the button writes its changes.
    void setSelected(bool selected) override;
    // The selected-state title colour follows the tint.
    void tintColorDidChange() override;
    void layoutSubviews() override;
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;
    // The title does not fit the body: no body is drawn.
    bool titleOverflows(const plat::Rect& r) const;
    // The fill colour of the body by state and mode.
    plat::Color bodyFillColor() const;
    // The CC mapped to the bound parameter, or to mappingAddress when unbound ("--" for none).
    std::string mappingText() const;

    bool beginTracking(const plat::Touch& touch, const plat::Event* event) override;
    void endTracking(const plat::Touch* touch, const plat::Event* event) override;
    void cancelTracking(const plat::Event* event) override;

protected:
    bool updatesParameterOnValueChanges() const { return updateParameterOnValueChanges_; }
    // The body's outline: a half-transparent stroke along its rounded edge, in normal blending.
    static void strokeBodyOutline(plat::DrawingContext& ctx, const plat::Rect& body, double radius,
                                  const plat::Color& color);
    // The filled body, then the sheen over its top in soft light, centred on r; leaves the body
    // as the clip.
    static void fillBodyWithSheen(plat::DrawingContext& ctx, const plat::Rect& r, const plat::Rect& body, double radius,
                                  const plat::Color& fill);

private:
    void parameterValueObserved(float value) override;
    void installBackgroundImageView(double reachBelow);

    std::string parameterIdentifier_;
    QXParameterBinding binding_;
    bool updateParameterOnValueChanges_ = false;
    bool updateValueOnParameterChanges_ = false;
    std::weak_ptr<plat::Label> displayLabel_;
    std::int64_t type_ = kMomentary;
    std::int64_t style_ = 0;
    float cornerRadius_ = 0.0f;
    std::optional<plat::Color> color_, highlightColor_;
    plat::Size inset_{};
    std::weak_ptr<plat::View> connectionTarget_;
    bool layerShadowEnabled_ = false;
    plat::Image buttonImage_, shadowImage_;
    float shadowOffset_ = 0.0f;
    std::string infoDescription_;
    bool infoMode_ = false, mappingMode_ = false;
    QXButtonInfoDelegate* infoDelegate_ = nullptr;
    QXButtonMappingDelegate* mappingDelegate_ = nullptr;
    std::optional<plat::Color> mappingModeTintColor_;
    std::int32_t mappingAddress_ = 0;
    std::shared_ptr<QXButtonShadowView> shadowView_;
    std::shared_ptr<plat::ImageView> bgImageView_;
    double bgImageReach_ = kDefaultShadowReach;
    std::optional<plat::Color> initialTitleColor_;
    std::optional<std::string> initialTitle_;
    // The title size last measured, for the title and font it was measured for.
    struct TitleMeasure {
        std::string text;
        plat::Font font;
        plat::Size size;
    };
    mutable std::optional<TitleMeasure> titleMeasure_;
};

// The LED of the panels: an unlit lens as the view's own image and a lit lens above it whose
// opacity shows the level. It can pulse at the rate of its bound parameter, flash for a moment,
// show an error lens (over range, negative) and a highlighted state. Display only: it never
// writes its parameter. The three lenses are rendered once per size, shape, tint and highlight
// colour and shared by every LED of that look. Main thread only.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Path.h"
#include "platform/ui/widgets/ImageView.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXParameterBinding.h"

#include <memory>
#include <optional>
#include <string>

class QXLevelIndicatorView : public plat::ImageView, public QXParameterControl, private QXParameterBinding::Receiver {
public:
    static constexpr double kMomentarySeconds = 0.25;
    // Value changes while pulsing restart the pulse this long after the last one.
    static constexpr double kPulseRestartDelay = 1.0;
    static constexpr double kMinimumPulsePeriod = 0.01;
    static constexpr double kPulseRestAlpha = 0.05;
    static constexpr double kHighlightedAlpha = 0.75;

    explicit QXLevelIndicatorView(plat::Rect frame = {});
    ~QXLevelIndicatorView() override;

    // --- Level ------------------------------------------------------------------------------
    float value() const { return value_; }
    void setValue(float v);
    float maxValue() const { return maxValue_; }
    void setMaxValue(float m) { maxValue_ = m; }
    bool isInverted() const { return isInverted_; }
    void setIsInverted(bool on) { isInverted_ = on; }
    bool isBipolar() const { return isBipolar_; }
    void setIsBipolar(bool on) { isBipolar_ = on; }
    bool isHighlighted() const { return plat::ImageView::isHighlighted(); }
    void setHighlighted(bool highlighted);

    // --- Flashes and pulse ------------------------------------------------------------------
    void triggerMomentary() { triggerMomentaryWithDuration(kMomentarySeconds); }
    void triggerMomentaryWithDuration(float seconds);
    void triggerMomentaryHighlightWithDuration(float seconds);
    bool isPulsing() const { return isPulsing_; }
    // The plain setter: no pulse starts until the next value change, a second later.
    void setIsPulsing(bool on) { isPulsing_ = on; }
    void startPulsing();
    void stopPulsing();
    void updatePulsingRate();
    // The period of the next pulse cycle in seconds; 0 when the LED rests (a rate of 0 Hz).
    double pulsePeriod() const;

    // --- Look -------------------------------------------------------------------------------
    int shape() const { return shape_; }
    // Renders the lenses in the new shape.
    void setShape(int s);
    int shadowType() const { return shadowType_; }
    void setShadowType(int type);
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float opacity);
    const std::optional<plat::Color>& highlightColor() const { return highlightColor_; }
    void setHighlightColor(std::optional<plat::Color> color);
    void tintColorDidChange() override;
    void layoutSubviews() override;
    // Renders the lenses again first when the density the LED shows at changed.
    void draw(plat::DrawingContext& context, const plat::Rect& dirtyRect) override;

    const plat::Path& path() const { return path_; }
    const plat::Image& bgTexture() const { return bgTexture_; }
    const plat::Image& texture() const { return texture_; }
    const plat::Image& errorTexture() const { return errorTexture_; }
    plat::ImageView* highlightImageView() const { return highlightImageView_.get(); }
    // The opacity of the lit lens (the highlight view's alpha, as set, not as animated). A level
    // within 1/255 of the shown one keeps the shown opacity (the same pixels); off and full are exact.
    double highlightOpacity() const;
    // The colour of the lit lens's glow.
    plat::Color glowColor() const;

    static plat::Gradient shadowGradient();
    static const plat::Gradient& highlightGradient();

    // --- Binding ----------------------------------------------------------------------------
    const std::string& parameterIdentifier() const override { return parameterIdentifier_; }
    void setParameterIdentifier(std::string identifier) override { parameterIdentifier_ = std::move(identifier); }
    // Follows the parameter; values equal to the stored one are skipped. The flag has no effect.
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    // Follows every value of the parameter.
    void setAuParameter(plat::Parameter* parameter);
    plat::Parameter* auParameter() const override { return binding_.parameter(); }
    bool isObservingParameter() const { return binding_.isObserving(); }

private:
    void parameterValueObserved(float value) override;
    void bindParameter(plat::Parameter* parameter, bool onlyChanges);
    void drawTextures();
    void showLevel();
    void showOpacity(double opacity);
    void setGlow(const plat::Color& color);
    void pulse(unsigned generation);
    void reset() { setValue(0.0f); }
    void resetHighlight() { setHighlighted(false); }
    double levelFraction(double v) const;

    float value_ = 0.0f;
    float maxValue_ = 0.0f;
    bool isPulsing_ = false, isInverted_ = false, isBipolar_ = false;
    int shape_ = 0;
    int shadowType_ = 0;
    float shadowOpacity_ = 1.0f;
    std::optional<plat::Color> highlightColor_;
    std::string parameterIdentifier_;
    QXParameterBinding binding_;
    bool observeOnlyChanges_ = false;
    unsigned pulseGeneration_ = 0;
    plat::Size texturedSize_{-1, -1};
    double texturedDensity_ = 0.0;
    plat::Path path_;
    plat::Image bgTexture_, texture_, errorTexture_;
    std::shared_ptr<plat::ImageView> highlightImageView_;
};

// A button with a 12-point LED beside or above its title. The LED lights while the button is
// selected (or, when the LED follows a parameter of its own, highlights) and follows the touch
// highlight; the button keeps every behaviour of QXButton and replaces only the drawing of its
// body and the handling of tint and highlight colours. Main thread only.
#pragma once

#include "ui/controls/QXButton.h"

#include <cstdint>
#include <memory>
#include <optional>

class QXLevelIndicatorView;

class QXLEDButton : public QXButton {
public:
    static constexpr double kLEDSize = 12.0;
    static constexpr double kMomentaryIndicatorSeconds = 0.5;
    // Width to height below which the automatic orientation puts the LED on top.
    static constexpr double kTallRatio = 0.75;
    enum Orientation : std::int32_t { kAutomatic = 0, kSide = 1, kTop = 2 };

    explicit QXLEDButton(plat::Rect frame = {});
    QXLEDButton(plat::Rect frame, const Decoded& decoded);
    ~QXLEDButton() override;

    QXLevelIndicatorView* led() const { return led_.get(); }
    float ledOffset() const { return ledOffset_; }
    void setLedOffset(float offset);
    std::int32_t ledOrientation() const { return ledOrientation_; }
    // Takes effect at the next frame, bounds or offset change.
    void setLedOrientation(std::int32_t orientation) { ledOrientation_ = orientation; }
    const std::optional<plat::Color>& ledColor() const { return ledColor_; }
    void setLedColor(std::optional<plat::Color> color);

    // Also tints the LED.
    void setTintColor(std::optional<plat::Color> color);
    // Goes to the LED only; the button's body does not use a highlight colour.
    void setHighlightColor(std::optional<plat::Color> color) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    // The selected title colour does not follow the tint here.
    void tintColorDidChange() override {}
    void setFrame(const plat::Rect& frame);
    void setBounds(const plat::Rect& bounds);
    void layoutSubviews() override;
    // Flashes the LED's highlight for half a second.
    void triggerMomentaryIndicator();

    // The fill colour of the body by state and mode.
    plat::Color ledBodyFillColor() const;
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;

private:
    void setUpLED();
    void updateLEDFrame();

    std::shared_ptr<QXLevelIndicatorView> led_;
    float ledOffset_ = 0.0f;
    std::int32_t ledOrientation_ = kAutomatic;
    std::optional<plat::Color> ledColor_;
    plat::Size ledPlacedFor_{-1, -1};
};

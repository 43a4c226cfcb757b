// The plate behind LCD readouts: the tint colour in a rounded rectangle, darkened toward the
// edges by a radial shadow, under a faint 4-point pixel grid and a dark rim. Made in code it is
// a bare view (no overlay view, the platform's background); made as a scene's view
// (fromInterface) it is clear, redraws on resize and carries a full-size overlay image view.
// TessarynLCDView draws the same look inside a hexagonal badge. Main thread only.
#pragma once

#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat {
class ImageView;
class Label;
}

class QXLCDView : public plat::View {
public:
    explicit QXLCDView(plat::Rect frame = {});
    // As a scene decodes it: clear, redrawn on resize, with its overlay view.
    static std::shared_ptr<QXLCDView> fromInterface(plat::Rect frame);

    // 1: nothing of the LCD look is drawn; any other value draws it.
    std::int32_t backgroundMode() const { return backgroundMode_; }
    void setBackgroundMode(std::int32_t mode);
    const std::string& title() const { return title_; }
    // Also shown by titleLabel when one is connected.
    void setTitle(std::string title);
    const std::shared_ptr<plat::Label>& titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<plat::Label> label) { titleLabel_ = std::move(label); }
    const std::optional<plat::Font>& titleFont() const { return titleFont_; }
    void setTitleFont(std::optional<plat::Font> font) { titleFont_ = std::move(font); }
    const plat::Image& overlayImage() const { return overlayImage_; }
    // Shown only by a view that has an overlay view.
    void setOverlayImage(plat::Image image);
    plat::ImageView* overlayView() const { return overlayView_.get(); }

    // Transparent black in the middle to opaque black at the rim.
    static plat::Gradient radialGradient();

    void tintColorDidChange() override { setNeedsDisplay(); }
    void layoutSubviews() override;
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;

protected:
    QXLCDView(plat::Rect frame, bool fromInterface);
    // The vignette, grid and rim over an already filled plate.
    void drawShading(plat::DrawingContext& ctx, const plat::Rect& r);

private:
    std::int32_t backgroundMode_ = 0;
    std::string title_;
    std::shared_ptr<plat::Label> titleLabel_;
    std::optional<plat::Font> titleFont_;
    plat::Image overlayImage_;
    std::shared_ptr<plat::ImageView> overlayView_;
};

// The product's badge plate: a hexagon with points at the top and bottom centre.
class TessarynLCDView : public QXLCDView {
public:
    explicit TessarynLCDView(plat::Rect frame = {}) : QXLCDView(frame) {}
    static std::shared_ptr<TessarynLCDView> fromInterface(plat::Rect frame);

    static plat::Gradient radialGradient() { return QXLCDView::radialGradient(); }
    // Drawn whatever backgroundMode says.
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;

private:
    TessarynLCDView(plat::Rect frame, bool fromInterface) : QXLCDView(frame, fromInterface) {}
    void drawBadge(plat::DrawingContext& ctx, const plat::Rect& rect);
};

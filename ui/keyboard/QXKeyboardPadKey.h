// A drum pad of the pad layout: a key that plays its note like any key, glows in the tint colour
// while held, and shows its note name over an optional second label. A shared texture (the pad
// gradients) lies over the face in an image view whose alpha follows the touch and highlight.
// Main thread only.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "ui/keyboard/QXKeyboardKey.h"

#include <memory>
#include <optional>
#include <string>

namespace plat {
class ImageView;
}

class QXKeyboardPadKey : public QXKeyboardKey {
public:
    explicit QXKeyboardPadKey(plat::Rect frame = {});

    // Second line under the note name; none draws nothing.
    std::optional<std::string> label;

    // The view carrying the shared pad texture over the whole pad.
    plat::ImageView* imageView() const { return imageView_.get(); }

    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;

    // Glow at full strength for 0.1 s, then back to the resting glow.
    void triggerHighlight() override;
    void resetHighlight() override;

    void layoutSubviews() override;
    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    static plat::Gradient horizontalPadGradient();
    // White at the centre fading to clear (pads and XY pads alike).
    static plat::Gradient radialGradient();
    // The radial gradient at alpha 0.2 from the centre of a texture of the given size out to its width.
    static void drawCentreGlow(plat::DrawingContext& context, plat::Size size);
    static bool hasPadTexture();
    static void dropPadTexture();

    static constexpr double kPadCornerRadius = 5.5;
    static constexpr double kGlowRadius = 20.0;

private:
    void _drawPadTexture();
    void _endGlow();

    std::shared_ptr<plat::ImageView> imageView_;
};

// The pad of the simple keyboard: a rounded pad with a black rim, a shaded texture shared by every
// pad of this class (made once, at the size of the first pad drawn), a drop shadow that
// brightens while the pad flashes, its note name and an optional caption. It shares the simple
// key's indicator and orientation; a touched pad comes to the front so its shadow lies over its
// neighbours. Main thread only.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "ui/keyboard/QXSimpleKeyboardKey.h"

#include <optional>
#include <string>

class QXSimpleKeyboardPadKey : public QXSimpleKeyboardKey {
public:
    explicit QXSimpleKeyboardPadKey(plat::Rect frame = {});

    // Optional caption below the note name.
    std::optional<std::string> label;
    // Stored only: the rim has a fixed width.
    void setLineWidth(int width) override { lineWidth_ = width; }
    // Alpha of the texture: 1 until the first flash ends, then 0.5.
    double imageAlpha() const { return imageAlpha_; }

    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void triggerHighlight() override;
    void resetHighlight() override;
    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    static plat::Gradient horizontalPadGradient();
    static plat::Gradient radialGradient();
    // The texture every pad of this class shows; none until the first pad draws.
    static const std::optional<plat::Image>& padTexture();
    static void resetPadTexture();

    static constexpr double kImageInset = 5.0;
    static constexpr double kCornerRadius = 5.5;
    static constexpr double kRimStroke = 10.0;
    static constexpr double kFlashDuration = 0.1;
    static constexpr double kShadowOpacity = 0.75;

private:
    void _drawTextureWithColor(const plat::Color& color);

    double imageAlpha_ = 1.0;
};

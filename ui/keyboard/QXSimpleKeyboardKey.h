// The flat piano key of the simple keyboard: a rounded outline whose fill shows the selected and
// highlighted states, its note name, and an indicator bar that an owner fades in and out to mark
// the note. Touch tracking and reports are the base key's; the flash keeps the key highlighted
// until 0.25 s after the last trigger. Main thread only.
#pragma once

#include "ui/keyboard/QXKeyboardKey.h"

#include <memory>
#include <optional>
#include <string>

class QXSimpleKeyboardKey : public QXKeyboardKey {
public:
    explicit QXSimpleKeyboardKey(plat::Rect frame = {});

    // 0: indicator along the top, outline rounded at the bottom; 1: indicator along the left
    // side, label at the left, outline rounded at the left; any other value: indicator along the
    // left side, as 0 otherwise.
    int orientation() const { return orientation_; }
    virtual void setOrientation(int orientation);
    // Outline width in points; 0 strokes the thinnest line the display draws.
    int lineWidth() const { return lineWidth_; }
    virtual void setLineWidth(int width);
    // The indicator's colour; none leaves it transparent at any alpha.
    std::optional<plat::Color> indicatorColor;
    const std::shared_ptr<plat::View>& indicatorView() const { return indicatorView_; }
    // Fades the indicator in (non-zero) or out over 0.25 s, in indicatorColor.
    void setIndicatorActive(int active);

    void triggerHighlight() override;
    void resetHighlight() override;
    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;
    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    // The note name without octave ("Db" for 13).
    std::string noteName() const;
    // Text in the keys' title font (system 12 semibold, centred), drawn with its top-left corner
    // at origin.
    static plat::Size titleSize(const std::string& text);
    static void drawTitle(plat::DrawingContext& context, const std::string& text, const plat::Color& color,
                          plat::Point origin);

    static constexpr double kIndicatorInset = 10.0;
    static constexpr double kIndicatorThickness = 10.0;
    static constexpr double kIndicatorFade = 0.25;
    static constexpr double kFlashDuration = 0.25;
    static constexpr double kOutlineInset = 2.0;
    static constexpr double kOutlineRadius = 10.0;

protected:
    void placeIndicator();

    int orientation_ = 0;
    int lineWidth_ = 0;

private:
    std::shared_ptr<plat::View> indicatorView_;
};

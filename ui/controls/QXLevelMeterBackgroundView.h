// The scale behind a stereo level meter: 60 divisions marked by ticks at a readable spacing with a
// gap for the middle label, the end labels "-inf" and "0db" (swapped when mirrored), "-6db", and
// the channel letters beside the bars in the end column they grow from.
#pragma once

#include "platform/ui/view/View.h"

#include <optional>

class QXLevelMeterBackgroundView : public plat::View {
public:
    static constexpr double kInset = 20;
    static constexpr int kDivisions = 60;
    static constexpr double kMinTickSpacing = 4;

    explicit QXLevelMeterBackgroundView(plat::Rect frame = {});

    bool mirror() const { return mirror_; }
    void setMirror(bool on) { mirror_ = on; }
    // None: labels in white at 70 %.
    const std::optional<plat::Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<plat::Color> color) { textColor_ = std::move(color); }

    void draw(plat::DrawingContext& ctx, const plat::Rect& dirty) override;

private:
    bool mirror_ = false;
    std::optional<plat::Color> textColor_ = plat::Color::whiteColor();
};

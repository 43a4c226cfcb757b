// The ring the keyboard shows under each finger that plays a key: a 5-point circle in the tint
// colour along the view's edge. It never takes a touch; the keyboard view moves, scales, fades
// and removes it.
#pragma once

#include "platform/ui/graphics/Path.h"
#include "platform/ui/view/View.h"

#include <optional>

class QXKeyboardOverlayView : public plat::View {
public:
    static constexpr double kSide = 70.0;
    static constexpr double kRingWidth = 5.0;

    explicit QXKeyboardOverlayView(plat::Rect frame = {});

    bool pointInside(plat::Point point, const plat::Event* event) const override;
    plat::View* hitTest(plat::Point point, const plat::Event* event) override;
    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

private:
    // Built at the first draw and kept at that size.
    std::optional<plat::Path> path_;
};

// A view that draws with a function: for snapshot screens that show what the layer can draw.
#pragma once

#include "platform/ui/view/View.h"

#include <functional>

namespace snapshot {

class SketchView : public plat::View {
public:
    using Sketch = std::function<void(plat::DrawingContext&, const plat::Rect& bounds)>;
    SketchView(plat::Rect frame, Sketch sketch) : View(frame), sketch_(std::move(sketch)) {}
    void setSketch(Sketch sketch) {
        sketch_ = std::move(sketch);
        setNeedsDisplay();
    }
    void draw(plat::DrawingContext& ctx, const plat::Rect&) override {
        if (sketch_) sketch_(ctx, bounds());
    }

private:
    Sketch sketch_;
};

}  // namespace snapshot

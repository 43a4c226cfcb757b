// A drawing context that records what is drawn, for tests: one operation per painting or
// clipping call with the state it ran in, the device-space bounds it covers, and the text,
// image name or gradient it drew.
#pragma once

#include "platform/ui/graphics/DrawingContext.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class RecordingContext : public DrawingContext {
public:
    struct Operation {
        std::string kind;   // fill, stroke, clear, clip, clipToStroke, clipToMask, linearGradient,
                            // radialGradient, image, text, beginLayer, endLayer
        GraphicsState state;
        Rect bounds;        // device space
        Path path;          // device space, for path operations
        std::string text;   // text drawn, or the image's name
        Color color;        // fill colour of fill, stroke colour of stroke
        std::vector<Point> points;   // gradient geometry in user space (centres, or start/end)
        std::vector<double> radii;   // radial gradient radii
        GradientExtension extension;
        std::vector<GradientStop> stops;
    };

    // A surface of size points at scale (only its bounds matter).
    explicit RecordingContext(Size size = {1000, 1000}, double scale = 1.0);

    const std::vector<Operation>& operations() const { return operations_; }
    std::size_t count(std::string_view kind) const;
    // The operations of one kind, in order.
    std::vector<Operation> all(std::string_view kind) const;
    // The texts drawn, in order.
    std::vector<std::string> texts() const;
    void reset() { operations_.clear(); }

protected:
    void doSave() override {}
    void doRestore() override {}
    void doFill(const Path& devicePath, FillRule rule) override;
    void doStroke(const Path& devicePath) override;
    void doClear(const Path& devicePath) override;
    void doClip(const Path& devicePath, FillRule rule) override;
    void doClipToStroke(const Path& devicePath) override;
    void doClipToMask(const Rect& userRect, const Image& mask) override;
    void doLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e) override;
    void doRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientExtension e) override;
    void doImage(const Image& image, const Rect& userRect) override;
    void doText(const AttributedString& text, const Rect& userRect) override;
    void doBeginLayer() override;
    void doEndLayer() override;

private:
    Operation& record(std::string kind, const Rect& deviceBounds);
    std::vector<Operation> operations_;
};

}  // namespace plat

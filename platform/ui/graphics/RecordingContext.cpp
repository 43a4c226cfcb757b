/*
 * Stands in for a real drawing surface by appending an Operation for each painting, clipping or
 * layer hook. The hooks go through record(), which stores the kind, a copy of the current graphics
 * state and the device bounds, and returns the new entry for the hook to fill in with its path,
 * text or gradient. The query methods then filter the list by kind, keeping the order of drawing.
 */
#include "platform/ui/graphics/RecordingContext.h"

namespace plat {

// The base class gets its bounds in device pixels: 100 by 50 points at scale 2 become 200 by 100.
RecordingContext::RecordingContext(Size size, double scale)
    : DrawingContext(scale, Rect{0, 0, size.width * scale, size.height * scale}) {}

std::size_t RecordingContext::count(std::string_view kind) const {
    std::size_t n = 0;
    for (const auto& op : operations_) n += op.kind == kind ? 1 : 0;
    return n;
}

std::vector<RecordingContext::Operation> RecordingContext::all(std::string_view kind) const {
    std::vector<Operation> out;
    for (const auto& op : operations_) {
        if (op.kind == kind) out.push_back(op);
    }
    return out;
}

std::vector<std::string> RecordingContext::texts() const {
    std::vector<std::string> out;
    for (const auto& op : operations_) {
        if (op.kind == "text") out.push_back(op.text);
    }
    return out;
}

// The returned reference points into the vector, so it holds only until the next record() or
// reset(); the hooks finish with it before they return.
RecordingContext::Operation& RecordingContext::record(std::string kind, const Rect& deviceBounds) {
    Operation op;
    op.kind = std::move(kind);
    // A copy, so later changes to the context's state do not alter what was recorded.
    op.state = state();
    op.bounds = deviceBounds;
    operations_.push_back(std::move(op));
    return operations_.back();
}

// The path arrives in device space, so its bounds need no transform. The fill rule is not
// recorded.
void RecordingContext::doFill(const Path& p, FillRule) {
    auto& op = record("fill", p.bounds());
    op.path = p;
    op.color = state().fillColor;
}

void RecordingContext::doStroke(const Path& p) {
    auto& op = record("stroke", p.bounds());
    op.path = p;
    op.color = state().strokeColor;
}

void RecordingContext::doClear(const Path& p) { record("clear", p.bounds()).path = p; }
void RecordingContext::doClip(const Path& p, FillRule) { record("clip", p.bounds()).path = p; }
void RecordingContext::doClipToStroke(const Path& p) { record("clipToStroke", p.bounds()).path = p; }

void RecordingContext::doClipToMask(const Rect& r, const Image& mask) {
    // The rectangle arrives in user space; the current transform takes it to device space, as the
    // bounds of every operation must be.
    record("clipToMask", state().ctm.apply(r)).text = mask.name();
}

void RecordingContext::doLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e) {
    // A gradient is given by points rather than a rectangle, so the current clip serves as its
    // bounds. The points themselves stay in user space.
    auto& op = record("linearGradient", deviceClip());
    op.points = {start, end};
    op.extension = e;
    op.stops = g.stops();
}

void RecordingContext::doRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1,
                                        GradientExtension e) {
    auto& op = record("radialGradient", deviceClip());
    op.points = {c0, c1};
    op.radii = {r0, r1};
    op.extension = e;
    op.stops = g.stops();
}

void RecordingContext::doImage(const Image& image, const Rect& r) {
    record("image", state().ctm.apply(r)).text = image.name();
}

void RecordingContext::doText(const AttributedString& text, const Rect& r) {
    auto& op = record("text", state().ctm.apply(r));
    op.text = text.string();
    // One colour stands for the whole text: that of the first run, or black if that run sets none.
    // Text without runs keeps the operation's default colour.
    if (!text.runs().empty()) op.color = text.runs().front().attributes.color.value_or(Color::black());
}

void RecordingContext::doBeginLayer() { record("beginLayer", deviceClip()); }
void RecordingContext::doEndLayer() { record("endLayer", deviceClip()); }

}  // namespace plat

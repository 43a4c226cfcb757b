/*
 * Keeps text and its attribute runs in step, so that each append adds one run for exactly the
 * bytes it adds, and hands the whole to TextLayout for measuring and to the drawing context for
 * painting.
 */
#include "platform/ui/graphics/AttributedString.h"

#include "platform/ui/graphics/DrawingContext.h"
#include "platform/ui/graphics/TextLayout.h"

#include <limits>
#include <utility>

namespace plat {

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    runs_.push_back({0, text_.size(), std::move(attributes)});
}

void AttributedString::append(std::string_view text, const TextAttributes& attributes) {
    // The run is recorded before the text grows, so that its start is the old length: appending
    // "cd" to "ab" gives start 2, length 2.
    runs_.push_back({text_.size(), text.size(), attributes});
    text_.append(text);
}

void AttributedString::append(const AttributedString& other) {
    for (const Run& run : other.runs_) {
        append(std::string_view(other.text_).substr(run.start, run.length), run.attributes);
    }
}

ParagraphStyle AttributedString::paragraphStyle() const {
    for (const Run& run : runs_) {
        if (run.attributes.paragraph) return *run.attributes.paragraph;
    }
    // With no run setting a style, the defaults of ParagraphStyle apply.
    return {};
}

Size AttributedString::size() const { return TextLayout::measure(*this, 0.0); }

Rect AttributedString::boundingRect(Size maxSize) const {
    const Size s = TextLayout::measure(*this, maxSize.width);
    return {0.0, 0.0, s.width, s.height};
}

void AttributedString::drawInRect(DrawingContext& context, const Rect& rect) const { context.drawText(*this, rect); }

void AttributedString::drawAtPoint(DrawingContext& context, Point point) const {
    const Size s = size();
    // The extra point of width keeps a line from wrapping when layout rounds the measured width.
    context.drawText(*this, Rect{point, Size{s.width + 1.0, std::numeric_limits<double>::infinity()}});
}

}  // namespace plat

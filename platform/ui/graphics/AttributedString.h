// Text with attributes per run (font, colour, background, baseline offset, kerning) and one
// paragraph style (alignment, line breaking, line spacing), measured and drawn through Pango.
// Offsets are byte offsets into the UTF-8 text.
#pragma once

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Geometry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class DrawingContext;

enum class TextAlignment { natural, left, center, right, justified };
enum class LineBreakMode { wordWrap, charWrap, clip, truncateHead, truncateTail, truncateMiddle };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    LineBreakMode lineBreakMode = LineBreakMode::wordWrap;
    double lineSpacing = 0.0;
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct TextAttributes {
    std::optional<Font> font;             // default: the system font at 12 points
    std::optional<Color> color;           // default: black
    std::optional<Color> backgroundColor; // default: none
    double baselineOffset = 0.0;          // points; positive raises (superscript)
    double kern = 0.0;                    // extra points between characters
    std::optional<ParagraphStyle> paragraph;
};

class AttributedString {
public:
    struct Run {
        std::size_t start = 0;
        std::size_t length = 0;
        TextAttributes attributes;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    void append(std::string_view text, const TextAttributes& attributes);
    void append(const AttributedString& other);

    const std::string& string() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }
    bool empty() const { return text_.empty(); }
    // The paragraph style of the first run that sets one.
    ParagraphStyle paragraphStyle() const;

    // Size of the text on unbounded lines (only explicit line breaks start a new line).
    Size size() const;
    // Bounds of the text wrapped to maxSize's width (0 or infinite: no limit); origin (0, 0).
    Rect boundingRect(Size maxSize) const;

    // Draws the text from the top of rect, wrapped and aligned to its width.
    void drawInRect(DrawingContext& context, const Rect& rect) const;
    // Draws one unbounded block of text with its top-left corner at point.
    void drawAtPoint(DrawingContext& context, Point point) const;

private:
    std::string text_;
    std::vector<Run> runs_;
};

}  // namespace plat

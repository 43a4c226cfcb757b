// A view that shows one piece of text: plain text in a font, colour and alignment, or attributed
// text; on one line or several (0: as many as fit), truncated at the tail unless set otherwise,
// and optionally shrunk down to a minimum scale so a single line fits the width. The text sits
// centred vertically in the bounds, as the platform's labels do.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/view/View.h"

#include <optional>
#include <string>

namespace plat {

class Label : public View {
public:
    explicit Label(Rect frame = {});

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // Set, it replaces the plain text's attributes; setting plain text clears it.
    const std::optional<AttributedString>& attributedText() const { return attributed_; }
    void setAttributedText(std::optional<AttributedString> text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on);
    double minimumScaleFactor() const { return minimumScale_; }
    void setMinimumScaleFactor(double scale);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    // The text as drawn now: attributes applied, shrunk when it must be.
    AttributedString displayedText() const;
    // The font size the text is drawn at (below the font's size while shrunk to fit).
    double displayedFontSize() const;
    // The rectangle the text occupies in bounds.
    Rect textRect() const;

    Size sizeThatFits(Size size) const override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    void layoutSubviews() override;

protected:
    bool drawsInPlace(const DrawingContext& context) const override;

private:
    struct Measured {
        Size size;  // of the bounds measured for
        double fitScale = 1.0;
        AttributedString text;  // as displayed
        Rect textRect;          // relative to the bounds' origin
    };
    const Measured& measured() const;
    // Forgets the measurements and redraws.
    void textChanged();
    AttributedString styled(double fontScale, LineBreakMode mode) const;
    double fitScale() const;
    double lineHeight() const;

    std::string text_;
    std::optional<AttributedString> attributed_;
    Font font_;
    Color textColor_;
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::natural;
    LineBreakMode lineBreakMode_ = LineBreakMode::truncateTail;
    int lines_ = 1;
    bool adjustsFontSize_ = false;
    double minimumScale_ = 0.0;
    bool enabled_ = true;
    bool highlighted_ = false;
    mutable std::optional<Measured> measured_;
};

}  // namespace plat

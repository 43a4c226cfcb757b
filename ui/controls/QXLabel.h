// The value and status label of the controls: a one-line text view that can show a text for a
// while and then fall back to the text it showed before.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/View.h"

#include <optional>
#include <string>

class QXLabel : public plat::View {
public:
    explicit QXLabel(plat::Rect frame = {});
    ~QXLabel() override;

    // Null text is an absent text (nothing shown), as opposed to an empty one.
    const std::optional<std::string>& text() const { return text_; }
    // Shows text at once; while a timed text shows, text also becomes the text to restore.
    void setText(std::optional<std::string> text);
    // Shows text for seconds, then restores the text from before the first of a run of timed
    // texts. With no text showing, nothing is remembered and the new text stays.
    void setText(std::string text, double seconds);
    bool hasPendingRestore() const { return tmpText_.has_value(); }

    // Kept for interface files; the label never glows, so it always reads false.
    bool isGlowing() const { return false; }
    void setIsGlowing(bool) {}

    plat::Font font() const { return font_; }
    void setFont(plat::Font font);
    plat::Color textColor() const { return textColor_; }
    void setTextColor(plat::Color color);
    plat::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(plat::TextAlignment alignment);
    // Shrinks the font (down to half) so the text fits the width.
    void setAdjustsFontSizeToFitWidth(bool on);

    void draw(plat::DrawingContext& context, const plat::Rect& dirtyRect) override;

private:
    void showText(std::optional<std::string> text);
    void restore();

    std::optional<std::string> text_;
    std::optional<std::string> tmpText_;
    plat::Font font_ = plat::Font::systemFont(17);
    plat::Color textColor_ = plat::Color::black();
    plat::TextAlignment alignment_ = plat::TextAlignment::natural;
    bool adjustsFontSize_ = false;
};

// A scrolling block of text, several lines wrapped to the width: read-only or editable. An
// editable text view takes the keyboard focus on a click; typed text, return (a line break),
// backspace and delete edit at the caret, and the delegate hears every change.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/widgets/CaretText.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/TextInput.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace plat {

class TextView;

// Optional delegate: every method gives the answer of a delegate that does not implement it.
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
    virtual bool textViewShouldChangeText(TextView&, std::size_t /*location*/, std::size_t /*length*/,
                                          const std::string& /*replacement*/) {
        return true;
    }
    virtual void textViewDidChange(TextView&) {}
};

class TextView : public ScrollView, public TextInput {
public:
    explicit TextView(Rect frame = {});
    ~TextView() override;

    const std::string& text() const { return edit_.text(); }
    void setText(std::string text);
    const std::optional<AttributedString>& attributedText() const { return attributed_; }
    void setAttributedText(std::optional<AttributedString> text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    EdgeInsets textContainerInset() const { return textInset_; }
    void setTextContainerInset(const EdgeInsets& inset);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    TextViewDelegate* textViewDelegate() const { return textDelegate_; }
    // Non-owning and nullable.
    void setTextViewDelegate(TextViewDelegate* delegate) { textDelegate_ = delegate; }

    bool isEditing() const { return editing_; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    std::size_t caret() const { return edit_.caret(); }
    void setCaret(std::size_t offset);
    // The text as drawn (attributes filled in from the view's font, colour and alignment).
    AttributedString displayedText() const;

    void insertText(std::string_view text) override;
    void editingKey(EditingKey key) override;
    void focusLost() override;

    void layoutSubviews() override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void willMoveToWindow(Window* window) override;

private:
    class TextBody;
    void replace(std::size_t location, std::size_t length, const std::string& replacement);
    void endEditing(bool redraw = true);
    void textChanged();

    CaretText edit_;
    std::optional<AttributedString> attributed_;
    Font font_;
    Color textColor_;
    TextAlignment alignment_ = TextAlignment::natural;
    EdgeInsets textInset_{8.0, 5.0, 8.0, 5.0};
    bool editable_ = true;
    bool selectable_ = true;
    bool editing_ = false;
    TextViewDelegate* textDelegate_ = nullptr;
    std::shared_ptr<TextBody> body_;
};

}  // namespace plat

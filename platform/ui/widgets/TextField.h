// A one-line text entry: a click makes it the keyboard focus of its window, typed text goes in
// at the caret (the delegate may refuse a change), backspace and delete remove characters, the
// arrows, home and end move the caret, return asks the delegate and ends editing on exit. The
// placeholder shows while the field is empty; secure entry shows bullets.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/widgets/CaretText.h"
#include "platform/ui/widgets/TextInput.h"

#include <cstddef>
#include <string>

namespace plat {

class TextField;

enum class TextBorderStyle { none, line, bezel, roundedRect };
enum class ReturnKeyType { defaultKey, go, done, next, search, send };
enum class KeyboardType { defaultType, numberPad, decimalPad, numbersAndPunctuation, url, email };

// Optional delegate: every method gives the answer of a delegate that does not implement it.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    // The byte range [location, location + length) of the text is about to become replacement.
    virtual bool textFieldShouldChangeCharacters(TextField&, std::size_t /*location*/, std::size_t /*length*/,
                                                 const std::string& /*replacement*/) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

class TextField : public Control, public TextInput {
public:
    static constexpr double kTextInset = 6.0;

    explicit TextField(Rect frame = {});
    ~TextField() override;

    const std::string& text() const { return edit_.text(); }
    // Sets the text with the caret at its end; sends nothing.
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    TextBorderStyle borderStyle() const { return border_; }
    void setBorderStyle(TextBorderStyle style);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool on);
    ReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(ReturnKeyType type) { returnKey_ = type; }
    KeyboardType keyboardType() const { return keyboard_; }
    void setKeyboardType(KeyboardType type) { keyboard_ = type; }
    TextFieldDelegate* delegate() const { return delegate_; }
    // Non-owning and nullable.
    void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }

    bool isEditing() const { return editing_; }
    // Takes the keyboard focus (the delegate may refuse); false when the field is not in a
    // window, is disabled or was refused.
    bool becomeFirstResponder();
    // Gives the focus up (the delegate may refuse); true when the field no longer edits.
    bool resignFirstResponder();
    // Byte offset of the caret in the text.
    std::size_t caret() const { return edit_.caret(); }
    void setCaret(std::size_t offset);

    void insertText(std::string_view text) override;
    void editingKey(EditingKey key) override;
    void focusLost() override;

    Size sizeThatFits(Size size) const override;
    void endTracking(const Touch* touch, const Event* event) override;
    void willMoveToWindow(Window* window) override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    void replace(std::size_t location, std::size_t length, const std::string& replacement);
    void endEditing(bool redraw = true);
    std::string displayed() const;
    std::size_t displayedCaret() const;
    TextAttributes attributes(const Color& color) const;

    CaretText edit_;
    std::string placeholder_;
    Font font_;
    Color textColor_;
    TextAlignment alignment_ = TextAlignment::natural;
    TextBorderStyle border_ = TextBorderStyle::roundedRect;
    bool secure_ = false;
    ReturnKeyType returnKey_ = ReturnKeyType::defaultKey;
    KeyboardType keyboard_ = KeyboardType::defaultType;
    TextFieldDelegate* delegate_ = nullptr;
    bool editing_ = false;
};

}  // namespace plat

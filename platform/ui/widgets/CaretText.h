// The text of an editable view and its caret, a byte offset kept on a UTF-8 character boundary:
// the editing the text field and the text view share.
#pragma once

#include "platform/ui/widgets/TextInput.h"

#include <cstddef>
#include <optional>
#include <string>

namespace plat {

class CaretText {
public:
    // A byte range of the text.
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
    };

    const std::string& text() const { return text_; }
    std::size_t caret() const { return caret_; }

    // Replaces the whole text; the caret goes to its end.
    void assign(std::string text);
    // Moves the caret to offset, limited to the text and moved back to the start of its character.
    void setCaret(std::size_t offset);
    // The range [location, location + length) limited to the text.
    Range clamp(std::size_t location, std::size_t length) const;
    // Replaces a range already limited to the text; the caret goes after the replacement.
    void replace(Range range, const std::string& replacement);

    // The character backspace or delete removes beside the caret; none at the ends of the text
    // or for other keys.
    std::optional<Range> deletion(EditingKey key) const;
    // Where the arrows, home and end move the caret; none for other keys.
    std::optional<std::size_t> movedCaret(EditingKey key) const;

private:
    std::string text_;
    std::size_t caret_ = 0;
};

}  // namespace plat

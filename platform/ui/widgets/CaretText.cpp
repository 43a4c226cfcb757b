/*
 * Edits a text around a caret held as a byte offset into UTF-8. deletion() and movedCaret() only
 * work out what a key would do; replace() and setCaret() carry out a change.
 */
#include "platform/ui/widgets/CaretText.h"

#include <algorithm>
#include <utility>

namespace plat {

void CaretText::assign(std::string text) {
    text_ = std::move(text);
    caret_ = text_.size();
}

// Steps back over continuation bytes so the caret does not split a character: offset 1 inside a
// leading two-byte character becomes 0.
void CaretText::setCaret(std::size_t offset) {
    offset = std::min(offset, text_.size());
    while (offset > 0 && offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) --offset;
    caret_ = offset;
}

// The location is limited first so that the subtraction cannot wrap: in a five-byte text, location
// 3 and length 9 give 3 and 2.
CaretText::Range CaretText::clamp(std::size_t location, std::size_t length) const {
    location = std::min(location, text_.size());
    return {location, std::min(length, text_.size() - location)};
}

// The range must start within the text, or std::string::replace throws; clamp() gives such a
// range.
void CaretText::replace(Range range, const std::string& replacement) {
    text_.replace(range.location, range.length, replacement);
    caret_ = range.location + replacement.size();
}

std::optional<CaretText::Range> CaretText::deletion(EditingKey key) const {
    if (key == EditingKey::backspace && caret_ > 0) {
        const std::size_t from = TextInput::previousCharacter(text_, caret_);
        return Range{from, caret_ - from};
    }
    if (key == EditingKey::deleteForward && caret_ < text_.size()) {
        return Range{caret_, TextInput::nextCharacter(text_, caret_) - caret_};
    }
    return std::nullopt;
}

std::optional<std::size_t> CaretText::movedCaret(EditingKey key) const {
    switch (key) {
        case EditingKey::left: return TextInput::previousCharacter(text_, caret_);
        case EditingKey::right: return TextInput::nextCharacter(text_, caret_);
        case EditingKey::home: return 0;
        case EditingKey::end: return text_.size();
        default: return std::nullopt;
    }
}

}  // namespace plat

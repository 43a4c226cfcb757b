// Keyboard focus for typed text: a view that takes text (a text field, a text view) becomes the
// focus of its window; the window's back end hands typed text and editing keys to whatever has
// the focus. One focus per window; a view that leaves its window loses it.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

class View;
class Window;

enum class EditingKey { returnKey, backspace, deleteForward, left, right, home, end, escape, tab };

class TextInput {
public:
    virtual ~TextInput() = default;
    virtual void insertText(std::string_view text) = 0;
    virtual void editingKey(EditingKey key) = 0;
    // Called when another view takes the focus or the focus is cleared.
    virtual void focusLost() {}
    // True for a window's own view (a screen's root) that takes the keys no view has the focus for.
    virtual bool takesKeysWithoutFocus() const { return false; }

    // The view that has the focus of window, if any.
    static View* focusedView(const Window* window);
    // Gives view (which must implement TextInput and be in a window) the focus of its window,
    // taking it from the view that had it.
    static bool setFocus(View& view);
    // Takes the focus from view if it has it.
    static void clearFocus(const View& view);
    // From the back ends: true when a focused view took the input. A key with no focus goes to
    // the topmost of the window's own views that takes keys without it.
    static bool deliverText(const Window& window, std::string_view text);
    static bool deliverKey(const Window& window, EditingKey key);

    // Byte offsets of the UTF-8 character before and after offset at.
    static std::size_t previousCharacter(std::string_view text, std::size_t at);
    static std::size_t nextCharacter(std::string_view text, std::size_t at);
};

}  // namespace plat

#include "platform/ui/widgets/TextInput.h"

#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"
#include "platform/runtime/NeverDestroyed.h"

#include <algorithm>
#include <map>
#include <memory>

namespace plat {

namespace {

// Window -> the view with its focus. Windows are compared by address only; an entry whose view
// is gone or has left the window counts as no focus. Never destroyed: a text field owned by
// another static clears its focus during exit.
std::map<const Window*, std::weak_ptr<View>>& textInputFocus() {
    static NeverDestroyed<std::map<const Window*, std::weak_ptr<View>>> focus;
    return focus.value;
}

}  // namespace

View* TextInput::focusedView(const Window* window) {
    auto& focus = textInputFocus();
    auto it = focus.find(window);
    if (it == focus.end()) return nullptr;
    auto view = it->second.lock();
    if (!view || view->window() != window) {
        focus.erase(it);
        return nullptr;
    }
    return view.get();
}

bool TextInput::setFocus(View& view) {
    Window* window = view.window();
    if (!window || !dynamic_cast<TextInput*>(&view)) return false;
    View* previous = focusedView(window);
    if (previous == &view) return true;
    textInputFocus()[window] = view.shared();
    if (auto* input = dynamic_cast<TextInput*>(previous)) input->focusLost();
    return true;
}

void TextInput::clearFocus(const View& view) {
    auto& focus = textInputFocus();
    for (auto it = focus.begin(); it != focus.end();) {
        auto v = it->second.lock();
        it = !v || v.get() == &view ? focus.erase(it) : std::next(it);
    }
}

std::size_t TextInput::previousCharacter(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    if (at == 0) return 0;
    do --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return at;
}

std::size_t TextInput::nextCharacter(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    do ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return at;
}

bool TextInput::deliverText(const Window& window, std::string_view text) {
    auto* input = dynamic_cast<TextInput*>(focusedView(&window));
    if (!input) return false;
    input->insertText(text);
    return true;
}

bool TextInput::deliverKey(const Window& window, EditingKey key) {
    auto* input = dynamic_cast<TextInput*>(focusedView(&window));
    // Without a focus the key goes to the topmost of the window's own views that take keys,
    // when that one takes them without the focus (a presentation over a screen keeps them).
    const auto& views = window.subviews();
    for (auto it = views.rbegin(); !input && it != views.rend(); ++it) {
        auto* candidate = dynamic_cast<TextInput*>(it->get());
        if (!candidate || (*it)->isHidden()) continue;
        if (!candidate->takesKeysWithoutFocus()) break;
        input = candidate;
    }
    if (!input) return false;
    input->editingKey(key);
    return true;
}

}  // namespace plat

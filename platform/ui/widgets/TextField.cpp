/*
 * Edits and draws a single line of text with a caret. Typed text and deletions meet in replace(),
 * which asks the delegate, changes the text and then sends the change event. Keys count only while
 * the field is editing, a state entered through becomeFirstResponder() and left through
 * endEditing() from several paths. Caret offsets are bytes in the real text. A secure field shows
 * bullets instead, so offsets are converted before anything is measured or drawn.
 */
#include "platform/ui/widgets/TextField.h"

#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Takes three bytes in UTF-8. The factors of 3 in displayedCaret() and endTracking() depend on
// that and must change with the bullet.
constexpr const char* kSecureBullet = "\u2022";

// The number of UTF-8 characters before byte offset at.
std::size_t fieldCharacters(std::string_view text, std::size_t at) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < at && i < text.size(); i = TextInput::nextCharacter(text, i)) ++n;
    return n;
}

}  // namespace

TextField::TextField(Rect frame)
    : Control(frame), font_(Font::systemFont(11.0)), textColor_(widgetColor("legend")) {
    setOpaque(false);
}

// The input focus refers to this object and must not outlive it.
TextField::~TextField() { TextInput::clearFocus(*this); }

void TextField::setText(std::string text) {
    // Setting the text from code bypasses replace(), so the delegate is not asked and no
    // editingChanged event goes out.
    edit_.assign(std::move(text));
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}

void TextField::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle style) {
    border_ = style;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool on) {
    secure_ = on;
    setNeedsDisplay();
}

void TextField::setCaret(std::size_t offset) {
    edit_.setCaret(offset);
    setNeedsDisplay();
}

// --- Editing -------------------------------------------------------------------------------------

bool TextField::becomeFirstResponder() {
    // Asking again while editing succeeds without repeating the delegate calls or the event.
    if (editing_) return true;
    if (!window() || !isEnabled()) return false;
    if (delegate_ && !delegate_->textFieldShouldBeginEditing(*this)) return false;
    if (!TextInput::setFocus(*this)) return false;
    // Set only once the focus is granted, and before the callbacks, so that they already find the
    // field editing.
    editing_ = true;
    setNeedsDisplay();
    if (delegate_) delegate_->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEvent::editingDidBegin);
    return true;
}

bool TextField::resignFirstResponder() {
    if (!editing_) return true;
    // The delegate can keep the field editing here. Focus loss and removal from the window do not
    // ask it, because the field cannot stay in focus then.
    if (delegate_ && !delegate_->textFieldShouldEndEditing(*this)) return false;
    TextInput::clearFocus(*this);
    endEditing();
    return true;
}

void TextField::focusLost() {
    if (editing_) endEditing();
}

void TextField::endEditing(bool redraw) {
    // Cleared before the callbacks run, so a delegate that resigns the field again returns early
    // instead of ending the edit twice.
    editing_ = false;
    // Leaving a window that is being torn down: nothing to draw into.
    if (redraw) setNeedsDisplay();
    if (delegate_) delegate_->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEvent::editingDidEnd);
}

void TextField::willMoveToWindow(Window* window) {
    if (!window && editing_) {
        TextInput::clearFocus(*this);
        endEditing(false);
    }
}

void TextField::replace(std::size_t location, std::size_t length, const std::string& replacement) {
    // Clamped first, so the delegate judges the range that will really change. If it refuses, text
    // and caret stay as they were and no event is sent.
    const CaretText::Range range = edit_.clamp(location, length);
    if (delegate_ && !delegate_->textFieldShouldChangeCharacters(*this, range.location, range.length, replacement)) return;
    edit_.replace(range, replacement);
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEvent::editingChanged);
}

void TextField::insertText(std::string_view text) {
    if (!editing_) return;
    // One line: line breaks in typed or pasted text become spaces.
    std::string clean(text);
    // Each break character becomes one space, so a pasted "a\r\nb" turns into "a", two spaces and
    // "b".
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    std::replace(clean.begin(), clean.end(), '\r', ' ');
    if (!clean.empty()) replace(edit_.caret(), 0, clean);
}

void TextField::editingKey(EditingKey key) {
    if (!editing_) return;
    switch (key) {
        case EditingKey::returnKey:
            // A refusal stops everything that return would do, including both events below.
            if (delegate_ && !delegate_->textFieldShouldReturn(*this)) return;
            // A field whose owner listens for the end on exit stops editing, as on the platform.
            if (allControlEvents() & ControlEvent::editingDidEndOnExit) {
                sendActionsForControlEvents(ControlEvent::editingDidEndOnExit);
                resignFirstResponder();
            }
            // Sent after the exit handling too, even when the field has just stopped editing.
            sendActionsForControlEvents(ControlEvent::primaryActionTriggered);
            break;
        case EditingKey::escape: resignFirstResponder(); break;
        case EditingKey::tab: break;
        default:
            // A key is tried as a deletion first, then as a caret move. Only the deletion goes
            // through replace() and so can be refused by the delegate; a key that is neither does
            // nothing.
            if (const auto range = edit_.deletion(key)) replace(range->location, range->length, {});
            else if (const auto to = edit_.movedCaret(key)) setCaret(*to);
            break;
    }
}

void TextField::endTracking(const Touch* touch, const Event* event) {
    Control::endTracking(touch, event);
    // A cancelled touch, or one released outside the field, neither starts editing nor moves the
    // caret.
    if (!touch || !isTouchInside()) return;
    const bool wasEditing = editing_;
    if (!becomeFirstResponder()) return;
    // The caret goes to the character boundary nearest the click.
    const double x = touch->locationIn(this).x - kTextInset;
    const std::string shown = displayed();
    std::size_t best = edit_.text().size();
    double bestDistance = 1e9;
    std::size_t n = 0;
    // Measures the text up to each character boundary. The exit test comes after the measuring so
    // that the end counts as a boundary too. With boundaries at 0, 6 and 12 points and a click at
    // 8, the distances are 8, 2 and 4, and the caret lands after the first character. On a tie the
    // earlier boundary wins.
    for (std::size_t i = 0;; i = TextInput::nextCharacter(edit_.text(), i), ++n) {
        // The loop index walks the real text while the widths come from the shown one: after two
        // characters a secure field measures 6 bytes of bullets.
        const std::size_t shownBytes = secure_ ? n * 3 : i;
        const double w = AttributedString(shown.substr(0, shownBytes), attributes(textColor_)).size().width;
        if (std::fabs(w - x) < bestDistance) bestDistance = std::fabs(w - x), best = i;
        if (i >= edit_.text().size()) break;
    }
    if (wasEditing || !edit_.text().empty()) setCaret(best);
}

// --- Drawing -------------------------------------------------------------------------------------

std::string TextField::displayed() const {
    if (!secure_) return edit_.text();
    std::string out;
    for (std::size_t i = 0; i < edit_.text().size(); i = TextInput::nextCharacter(edit_.text(), i)) out += kSecureBullet;
    return out;
}

std::size_t TextField::displayedCaret() const {
    return secure_ ? fieldCharacters(edit_.text(), edit_.caret()) * 3 : edit_.caret();
}

TextAttributes TextField::attributes(const Color& color) const {
    TextAttributes a;
    a.font = font_;
    a.color = isEnabled() ? color : color.withAlpha(color.alpha * 0.45);
    a.paragraph = ParagraphStyle{alignment_, LineBreakMode::clip, 0.0};
    return a;
}

Size TextField::sizeThatFits(Size) const {
    // Ignores the offered size: the present width is kept, but at least 60 points, and a line
    // height of 13.3 gives 25.3, rounded up to 26.
    return {std::max(bounds().width(), 60.0), std::ceil(font_.lineHeight() + 12.0)};
}

void TextField::draw(DrawingContext& context, const Rect&) {
    const Rect b = bounds();
    context.saveGState();
    switch (border_) {
        case TextBorderStyle::none: break;
        case TextBorderStyle::line:
            context.setStrokeColor(editing_ ? tintColor() : widgetColor("panelEdge"));
            context.strokeRect(b.insetBy(0.5, 0.5));
            break;
        case TextBorderStyle::bezel:
        case TextBorderStyle::roundedRect:
            context.setFillColor(widgetColor("background"));
            context.setStrokeColor(editing_ ? tintColor() : widgetColor("panelEdge"));
            context.addRoundedRect(b.insetBy(0.5, 0.5), 3.0);
            context.drawPath();
            break;
    }
    const Rect inner = b.insetBy({0.0, kTextInset, 0.0, kTextInset});
    // Set after the border is drawn, so only text and caret are cut at the insets.
    context.clipToRect(inner);
    const double line = font_.lineHeight();
    const double top = b.midY() - line / 2.0;
    const std::string shown = displayed();
    if (shown.empty()) {
        if (!placeholder_.empty()) {
            AttributedString(placeholder_, attributes(widgetColor("dimLegend"))).drawInRect(context, {inner.x(), top, inner.width(), line});
        }
    }
    const AttributedString whole(shown, attributes(textColor_));
    const double textWidth = whole.size().width;
    const double caretX = AttributedString(shown.substr(0, displayedCaret()), attributes(textColor_)).size().width;
    // Long text slides left so the caret stays in view.
    double shift = 0.0;
    // With 100 points of room and the caret at 130, the text moves left by 32 and the caret lands
    // at 98, leaving 2 points for its 1.5 point bar.
    if (editing_ && caretX > inner.width() - 2.0) shift = caretX - inner.width() + 2.0;
    double x = inner.x() - shift;
    if (textWidth < inner.width()) {
        if (alignment_ == TextAlignment::center) x = inner.x() + (inner.width() - textWidth) / 2.0;
        else if (alignment_ == TextAlignment::right) x = inner.maxX() - textWidth;
    }
    if (!shown.empty()) {
        TextAttributes a = attributes(textColor_);
        // The alignment is already worked into x, so the paragraph itself must be left-aligned.
        // The placeholder has no such x and relies on its paragraph's alignment.
        a.paragraph = ParagraphStyle{TextAlignment::left, LineBreakMode::clip, 0.0};
        AttributedString(shown, a).drawAtPoint(context, {x, top});
    }
    if (editing_) {
        context.setFillColor(tintColor());
        // Uses the same x as the text, so the caret follows both sliding and alignment. Rounding
        // puts its left edge on a whole point.
        context.fillRect({std::round(x + caretX), top, 1.5, line});
    }
    context.restoreGState();
}

}  // namespace plat

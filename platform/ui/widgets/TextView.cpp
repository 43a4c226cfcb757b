/*
 * Shows wrapped text in a scrolling view and edits it at a caret. The plain string and caret live
 * in edit_, with an optional styled copy in attributed_; a setter or an accepted edit updates them
 * and calls textChanged, after which layoutSubviews measures the text and sizes the child body
 * that paints it. Input counts only while editing_ is set, which needs the window's focus first,
 * and typed text and deletions both pass through replace, where the delegate can refuse them.
 */
#include "platform/ui/widgets/TextView.h"

#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>
#include <cmath>

namespace plat {

// Draws the text and the caret; as tall as the text, as wide as the text view.
class TextView::TextBody : public View {
public:
    explicit TextBody(TextView& owner) : owner_(owner) {
        setOpaque(false);
        // Clicks are handled by the text view's own touchesEnded, not by the body.
        setUserInteractionEnabled(false);
    }
    void draw(DrawingContext& context, const Rect&) override {
        const EdgeInsets in = owner_.textInset_;
        const Rect area = bounds().insetBy(in);
        const AttributedString text = owner_.displayedText();
        text.drawInRect(context, {area.x(), area.y(), area.width(), area.height() + 1.0});
        if (!owner_.editing_) return;
        // The caret after the text before it: the end of its last line.
        const std::string& s = owner_.edit_.text();
        const std::size_t caret = std::min(owner_.edit_.caret(), s.size());
        const double line = owner_.font_.lineHeight();
        AttributedString before(s.substr(0, caret), TextAttributes{owner_.font_, {}, {}, 0.0, 0.0, {}});
        const double height = caret == 0 ? line : before.boundingRect({area.width(), 0.0}).height();
        // The search starts at the character before the caret, so a line break just typed counts.
        // In "ab\ncd" with the caret at 5 it finds 2 and last becomes "cd"; with the caret at 3
        // last is empty.
        const std::size_t lineStart = s.rfind('\n', caret == 0 ? 0 : caret - 1);
        const std::string last = caret == 0 || lineStart == std::string::npos ? s.substr(0, caret)
                                                                               : s.substr(lineStart + 1, caret - lineStart - 1);
        double x = AttributedString(last, TextAttributes{owner_.font_, {}, {}, 0.0, 0.0, {}}).size().width;
        // A paragraph wider than the area has wrapped, so x is folded back into it: 250 in an area
        // 100 wide gives 50.
        if (x > area.width()) x = std::fmod(x, std::max(1.0, area.width()));
        const bool newLine = caret > 0 && s[caret - 1] == '\n';
        // After a line break the caret belongs one line below the measured text, at its left edge;
        // otherwise it sits on the last measured line.
        const double y = newLine ? height : std::max(0.0, height - line);
        context.setFillColor(owner_.tintColor());
        context.fillRect({area.x() + (newLine ? 0.0 : x), area.y() + y, 1.5, line});
    }

private:
    TextView& owner_;
};

TextView::TextView(Rect frame)
    : ScrollView(frame), font_(Font::systemFont(11.0)), textColor_(widgetColor("legend")) {
    setAlwaysBounceVertical(false);
    body_ = std::make_shared<TextBody>(*this);
    addSubview(body_);
}

// Drops the focus entry without calling endEditing, so the delegate hears nothing from a view
// being destroyed.
TextView::~TextView() { TextInput::clearFocus(*this); }

void TextView::setText(std::string text) {
    edit_.assign(std::move(text));
    attributed_.reset();
    textChanged();
}

void TextView::setAttributedText(std::optional<AttributedString> text) {
    attributed_ = std::move(text);
    // Reads the member because the parameter has been moved from. No value leaves the text empty.
    edit_.assign(attributed_ ? attributed_->string() : std::string{});
    textChanged();
}

void TextView::setFont(const Font& font) {
    font_ = font;
    textChanged();
}

void TextView::setTextColor(const Color& color) {
    textColor_ = color;
    textChanged();
}

void TextView::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    textChanged();
}

void TextView::setTextContainerInset(const EdgeInsets& inset) {
    textInset_ = inset;
    textChanged();
}

void TextView::setEditable(bool editable) {
    editable_ = editable;
    if (!editable_) resignFirstResponder();
}

void TextView::setCaret(std::size_t offset) {
    edit_.setCaret(offset);
    body_->setNeedsDisplay();
}

// Fills only the attributes a run leaves unset, so a run's own font, colour or paragraph style
// outlasts setFont, setTextColor and setTextAlignment.
AttributedString TextView::displayedText() const {
    const ParagraphStyle paragraph{alignment_, LineBreakMode::wordWrap, 0.0};
    auto fill = [&](TextAttributes a) {
        if (!a.font) a.font = font_;
        if (!a.color) a.color = textColor_;
        if (!a.paragraph) a.paragraph = paragraph;
        return a;
    };
    if (!attributed_) return AttributedString(edit_.text(), fill({}));
    AttributedString out;
    const std::string& s = attributed_->string();
    for (const auto& run : attributed_->runs()) {
        // substr throws for a start beyond the end but cuts an overlong length, so only the start
        // is checked.
        if (run.start < s.size()) out.append(std::string_view(s).substr(run.start, run.length), fill(run.attributes));
    }
    return out;
}

void TextView::textChanged() {
    setNeedsLayout();
    body_->setNeedsDisplay();
}

void TextView::layoutSubviews() {
    const double w = bounds().width();
    // The same width the body draws in, so measured and drawn lines wrap alike; at least 1 even
    // when the insets use up the view.
    const double textWidth = std::max(1.0, w - textInset_.left - textInset_.right);
    double h = edit_.text().empty() ? font_.lineHeight() : displayedText().boundingRect({textWidth, 0.0}).height();
    // Makes room for the empty line after a final line break, where the caret is drawn.
    if (!edit_.text().empty() && edit_.text().back() == '\n') h += font_.lineHeight();
    h += textInset_.top + textInset_.bottom;
    // The body fills at least the view while the content size stays that of the text: 20 of text
    // with insets of 8 above and below in a view 100 tall gives a body of 100 and a content height
    // of 36.
    body_->setFrame({0.0, 0.0, w, std::max(h, bounds().height())});
    setContentSize({w, h});
    body_->setNeedsDisplay();
}

// --- Editing -------------------------------------------------------------------------------------

bool TextView::becomeFirstResponder() {
    if (editing_) return true;
    if (!editable_ || !window()) return false;
    if (textDelegate_ && !textDelegate_->textViewShouldBeginEditing(*this)) return false;
    // The view that had the focus ends its editing inside this call, so its delegate hears the end
    // before this one hears the beginning.
    if (!TextInput::setFocus(*this)) return false;
    editing_ = true;
    body_->setNeedsDisplay();
    if (textDelegate_) textDelegate_->textViewDidBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!editing_) return true;
    if (textDelegate_ && !textDelegate_->textViewShouldEndEditing(*this)) return false;
    // clearFocus does not call focusLost, so endEditing has to be called here.
    TextInput::clearFocus(*this);
    endEditing();
    return true;
}

// The focus has already gone to another view, so the delegate is told but not asked.
void TextView::focusLost() {
    if (editing_) endEditing();
}

void TextView::endEditing(bool redraw) {
    // Cleared before the delegate is called, so a resignFirstResponder from there returns at once.
    editing_ = false;
    // Leaving a window that is being torn down: nothing to draw into.
    if (redraw) body_->setNeedsDisplay();
    if (textDelegate_) textDelegate_->textViewDidEndEditing(*this);
}

void TextView::willMoveToWindow(Window* window) {
    if (!window && editing_) {
        TextInput::clearFocus(*this);
        endEditing(false);
    }
}

void TextView::touchesEnded(const TouchSet& touches, const Event*) {
    if (touches.empty() || !editable_) return;
    // The caret goes to the end of the text wherever the click lands, also when editing was
    // already under way.
    if (becomeFirstResponder()) setCaret(edit_.text().size());
}

void TextView::replace(std::size_t location, std::size_t length, const std::string& replacement) {
    // Clamped first, so the delegate is asked about the very range that will be replaced.
    const CaretText::Range range = edit_.clamp(location, length);
    if (textDelegate_ && !textDelegate_->textViewShouldChangeText(*this, range.location, range.length, replacement)) return;
    // Edited text is plain text in the view's attributes.
    attributed_.reset();
    edit_.replace(range, replacement);
    textChanged();
    if (textDelegate_) textDelegate_->textViewDidChange(*this);
}

void TextView::insertText(std::string_view text) {
    if (editing_ && !text.empty()) replace(edit_.caret(), 0, std::string(text));
}

void TextView::editingKey(EditingKey key) {
    if (!editing_) return;
    switch (key) {
        case EditingKey::returnKey: replace(edit_.caret(), 0, "\n"); break;
        case EditingKey::tab: replace(edit_.caret(), 0, "\t"); break;
        case EditingKey::escape: resignFirstResponder(); break;
        default:
            // A key that gives neither a range to delete nor a new caret position does nothing,
            // and the delegate is not asked.
            if (const auto range = edit_.deletion(key)) replace(range->location, range->length, {});
            else if (const auto to = edit_.movedCaret(key)) setCaret(*to);
            break;
    }
}

}  // namespace plat

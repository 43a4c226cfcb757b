#include "ui/controls/QXLabel.h"

#include "platform/foundation/MainQueue.h"

namespace {
constexpr const char* kLabelRestoreSelector = "_restoreText";
}  // namespace

QXLabel::QXLabel(plat::Rect frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

// A pending restore dies with the label.
QXLabel::~QXLabel() { plat::MainQueue::main().cancelPerforms(this); }

void QXLabel::showText(std::optional<std::string> text) {
    if (text_ == text) return;
    text_ = std::move(text);
    setNeedsDisplay();
}

void QXLabel::setText(std::optional<std::string> text) {
    if (tmpText_) tmpText_ = text.value_or(std::string());
    showText(std::move(text));
}

void QXLabel::setText(std::string text, double seconds) {
    if (!tmpText_ && text_) tmpText_ = text_;
    showText(std::move(text));
    plat::MainQueue::main().cancelPerforms(this, kLabelRestoreSelector);
    if (tmpText_) plat::MainQueue::main().performAfter(seconds, this, kLabelRestoreSelector, [this] { restore(); });
}

void QXLabel::restore() {
    auto text = tmpText_;
    setText(text);
    tmpText_.reset();
}

void QXLabel::setFont(plat::Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
}

void QXLabel::setTextColor(plat::Color color) {
    textColor_ = color;
    setNeedsDisplay();
}

void QXLabel::setTextAlignment(plat::TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

void QXLabel::setAdjustsFontSizeToFitWidth(bool on) {
    adjustsFontSize_ = on;
    setNeedsDisplay();
}

void QXLabel::draw(plat::DrawingContext& context, const plat::Rect&) {
    if (!text_ || text_->empty()) return;
    plat::TextAttributes attributes;
    attributes.font = font_;
    attributes.color = textColor_;
    attributes.paragraph = plat::ParagraphStyle{alignment_, plat::LineBreakMode::truncateTail, 0.0};
    plat::AttributedString string(*text_, attributes);
    const plat::Rect b = bounds();
    if (adjustsFontSize_) {
        const double width = string.size().width;
        if (width > b.width() && width > 0.0) {
            attributes.font = font_.withSize(std::max(font_.size() * 0.5, font_.size() * b.width() / width));
            string = plat::AttributedString(*text_, attributes);
        }
    }
    const double h = string.size().height;
    string.drawInRect(context, {b.x(), b.y() + (b.height() - h) / 2.0, b.width(), h});
}

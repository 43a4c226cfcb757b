#include "platform/ui/widgets/Label.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {
// The text of a disabled label fades to this alpha.
constexpr double kDisabledTextAlpha = 0.45;
// The smallest scale shrinking goes to when no minimum scale is set.
constexpr double kSmallestFitScale = 0.1;
}  // namespace

Label::Label(Rect frame)
    : View(frame), font_(Font::systemFont(11.0)), textColor_(widgetColor("legend")) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
    if (text == text_ && !attributed_) return;
    text_ = std::move(text);
    attributed_.reset();
    textChanged();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    attributed_ = std::move(text);
    text_ = attributed_ ? attributed_->string() : std::string{};
    textChanged();
}

void Label::setFont(const Font& font) {
    font_ = font;
    textChanged();
}

void Label::setTextColor(const Color& color) {
    textColor_ = color;
    textChanged();
}

void Label::setHighlightedTextColor(std::optional<Color> color) {
    highlightedTextColor_ = color;
    textChanged();
}

void Label::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    textChanged();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    lineBreakMode_ = mode;
    textChanged();
}

void Label::setNumberOfLines(int lines) {
    lines_ = std::max(0, lines);
    textChanged();
}

void Label::setAdjustsFontSizeToFitWidth(bool on) {
    adjustsFontSize_ = on;
    textChanged();
}

void Label::setMinimumScaleFactor(double scale) {
    minimumScale_ = std::isfinite(scale) ? std::clamp(scale, 0.0, 1.0) : 0.0;
    textChanged();
}

void Label::setEnabled(bool enabled) {
    enabled_ = enabled;
    textChanged();
}

void Label::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    textChanged();
}

void Label::layoutSubviews() { setNeedsDisplay(); }

void Label::textChanged() {
    measured_.reset();
    setNeedsDisplay();
}

// Measuring (shrinking to fit above all) lays the text out several times: done once per text,
// look and size of the bounds, until one of them changes.
const Label::Measured& Label::measured() const {
    const Rect b = bounds();
    if (measured_ && measured_->size == b.size) return *measured_;
    Measured m;
    m.size = b.size;
    m.fitScale = fitScale();
    LineBreakMode mode = lineBreakMode_;
    // Several lines wrap at words; the tail of the last one is cut by the clip.
    if (lines_ != 1 && (mode == LineBreakMode::truncateTail || mode == LineBreakMode::truncateHead ||
                        mode == LineBreakMode::truncateMiddle)) {
        mode = LineBreakMode::wordWrap;
    }
    m.text = styled(m.fitScale, mode);
    if (text_.empty()) {
        m.textRect = {0.0, b.height() / 2.0, b.width(), 0.0};
    } else {
        double h = lines_ == 1 ? lineHeight() * m.fitScale : m.text.boundingRect({b.width(), 0.0}).height();
        if (lines_ > 1) h = std::min(h, lines_ * lineHeight() * m.fitScale);
        h = std::min(h, b.height());
        m.textRect = {0.0, (b.height() - h) / 2.0, b.width(), h};
    }
    measured_ = std::move(m);
    return *measured_;
}

AttributedString Label::styled(double fontScale, LineBreakMode mode) const {
    Color color = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
    if (!enabled_) color = color.withAlpha(color.alpha * kDisabledTextAlpha);
    const ParagraphStyle paragraph{alignment_, mode, 0.0};
    auto fill = [&](TextAttributes a) {
        const Font f = a.font.value_or(font_);
        a.font = f.withSize(f.size() * fontScale);
        if (!a.color) a.color = color;
        else if (!enabled_) a.color = a.color->withAlpha(a.color->alpha * kDisabledTextAlpha);
        ParagraphStyle p = a.paragraph.value_or(paragraph);
        p.lineBreakMode = mode;
        a.paragraph = p;
        return a;
    };
    if (!attributed_) return AttributedString(text_, fill({}));
    AttributedString out;
    const std::string& s = attributed_->string();
    for (const auto& run : attributed_->runs()) {
        if (run.start >= s.size()) continue;
        out.append(std::string_view(s).substr(run.start, run.length), fill(run.attributes));
    }
    return out;
}

double Label::lineHeight() const {
    double h = font_.lineHeight();
    if (attributed_) {
        for (const auto& run : attributed_->runs()) {
            if (run.attributes.font) h = std::max(h, run.attributes.font->lineHeight());
        }
    }
    return h;
}

double Label::fitScale() const {
    if (!adjustsFontSize_ || text_.empty()) return 1.0;
    const double width = bounds().width();
    const double floor = minimumScale_ > 0.0 ? minimumScale_ : kSmallestFitScale;
    auto fits = [&](double scale) {
        const AttributedString s = styled(scale, LineBreakMode::wordWrap);
        if (lines_ == 1) return s.size().width <= width + 1e-6;
        const double limit = lines_ > 0 ? std::min(bounds().height(), lines_ * lineHeight() * scale) : bounds().height();
        return s.boundingRect({width, 0.0}).height() <= limit + 1e-6;
    };
    if (fits(1.0)) return 1.0;
    // Width grows about in proportion to the size: start there and step down until it fits.
    double scale = 1.0;
    if (lines_ == 1) {
        const double w = styled(1.0, LineBreakMode::wordWrap).size().width;
        scale = w > 0.0 ? std::min(1.0, width / w) : 1.0;
    }
    scale = std::max(scale, floor);
    for (int i = 0; i < 40 && scale > floor && !fits(scale); ++i) scale = std::max(floor, scale * 0.97);
    return scale;
}

double Label::displayedFontSize() const { return font_.size() * measured().fitScale; }

AttributedString Label::displayedText() const { return measured().text; }

Rect Label::textRect() const {
    const Rect b = bounds();
    return measured().textRect.offsetBy(b.x(), b.y());
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {0.0, 0.0};
    const AttributedString s = styled(1.0, LineBreakMode::wordWrap);
    if (lines_ == 1) {
        const Size one = s.size();
        return {std::ceil(one.width), std::ceil(lineHeight())};
    }
    const double width = size.width > 0.0 && std::isfinite(size.width) ? size.width : 0.0;
    const Rect r = s.boundingRect({width, 0.0});
    double h = r.height();
    if (lines_ > 1) h = std::min(h, lines_ * lineHeight());
    return {std::ceil(r.width()), std::ceil(h)};
}

void Label::draw(DrawingContext& context, const Rect&) {
    if (text_.empty()) return;
    const Rect r = textRect();
    if (r.isEmpty()) return;
    context.saveGState();
    if (isDrawingInPlace()) {
        // The bitmap's edge, on whole pixels, cuts the text as the bitmap would.
        const double s = contentScaleFactor();
        const Rect b = bounds();
        context.clipToRect({b.origin, {std::ceil(b.width() * s - 1e-6) / s, std::ceil(b.height() * s - 1e-6) / s}});
    }
    context.clipToRect(r.insetBy(-2.0, 0.0));
    measured().text.drawInRect(context, {r.x(), r.y(), r.width(), std::max(r.height(), bounds().height())});
    context.restoreGState();
}

bool Label::drawsInPlace(const DrawingContext& context) const {
    // Text blends into the window as into its bitmap and the bitmap then into the window: the
    // colour times the glyphs' coverage rounds once, then goes over what lies below. So the pixels
    // match wherever the bitmap would land pixel for pixel with nothing more applied: upright at
    // its density, on whole device pixels, at full alpha in the normal blend, without a shadow,
    // and cut only on whole pixels (a partial clip would round the two products apart).
    const GraphicsState& state = context.state();
    const AffineTransform& t = state.ctm;
    const double s = contentScaleFactor();
    // At one pixel per point some glyph pixels came out a level apart the two ways; at two per
    // point every screen showed the same pixels.
    if (s != 2.0) return false;
    if (t.b != 0.0 || t.c != 0.0 || t.a != s || t.d != s) return false;
    if (state.alpha != 1.0 || state.blendMode != BlendMode::normal || state.shadow.color.alpha > 0.0) return false;
    if (!context.clipOnWholePixels() || presentationBounds() != bounds()) return false;
    const Point corner = t.apply(bounds().origin);
    return corner.x == std::round(corner.x) && corner.y == std::round(corner.y);
}

}  // namespace plat

/*
 * Keeps tables of titles, colours and images by state, and shows the entries that fit the current
 * state through one label and one image view. A change to a table, or to the control's state or
 * tint, ends in refresh(), which resolves the tables through lookup(), fills the two subviews and
 * asks for layout and drawing. layoutSubviews() then places the subviews, while draw() paints only
 * what lies behind them.
 */
#include "platform/ui/widgets/Button.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Corner radius of the look's buttons.
constexpr double kButtonCornerRadius = 3.0;
// A disabled button draws its background at this opacity.
constexpr double kDisabledAlpha = 0.45;
// A custom button's image while highlighted.
constexpr double kHighlightedImageAlpha = 0.6;

}  // namespace

// Both subviews must exist before refresh(), which dereferences them. The button is not opaque
// because its rounded box leaves the corners uncovered and a custom button may draw nothing.
Button::Button(Rect frame, ButtonType type) : Control(frame), type_(type) {
    setOpaque(false);
    image_ = std::make_shared<ImageView>();
    image_->setContentMode(ContentMode::scaleAspectFit);
    title_ = std::make_shared<Label>();
    title_->setTextAlignment(TextAlignment::center);
    title_->setLineBreakMode(LineBreakMode::truncateMiddle);
    title_->setFont(Font::systemFont(11.0, FontWeight::medium));
    addSubview(image_);
    addSubview(title_);
    refresh();
}

std::shared_ptr<Button> Button::make(ButtonType type, Rect frame) { return std::make_shared<Button>(frame, type); }

// Returns a pointer into the table, good only until that entry is erased, or null when nothing
// fits. Combinations match only exactly: with all three flags set, an entry for selected plus
// highlighted is passed over. As the template is defined here, it can be used only from this
// source file.
template <class T>
const T* Button::lookup(const std::map<std::uint32_t, T>& table, std::uint32_t state) {
    // The exact state, then the strongest single state within it (disabled, selected,
    // highlighted), then normal.
    for (std::uint32_t s : {state, state & ControlState::disabled, state & ControlState::selected,
                            state & ControlState::highlighted}) {
        // A flag absent from the state masks to the normal key. Without the skip, a selected and
        // highlighted button with entries for only normal and highlighted would stop at normal on
        // the disabled step and miss the highlighted entry.
        if (s == ControlState::normal) continue;
        auto it = table.find(s);
        if (it != table.end()) return &it->second;
    }
    auto it = table.find(ControlState::normal);
    return it == table.end() ? nullptr : &it->second;
}

void Button::setTitle(std::optional<std::string> title, std::uint32_t state) {
    if (title) titles_[state] = std::move(*title);
    else titles_.erase(state);
    refresh();
}

// The attributed table is searched first, fallback included, so an attributed title for normal
// also hides a plain title set for highlighted.
void Button::setAttributedTitle(std::optional<AttributedString> title, std::uint32_t state) {
    if (title) attributedTitles_[state] = std::move(*title);
    else attributedTitles_.erase(state);
    refresh();
}

void Button::setTitleColor(std::optional<Color> color, std::uint32_t state) {
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
    refresh();
}

// An empty image erases the entry, so the table never holds one and lookup() falls back instead of
// finding a blank.
void Button::setImage(Image image, std::uint32_t state) {
    if (image) images_[state] = std::move(image);
    else images_.erase(state);
    refresh();
}

void Button::setBackgroundImage(Image image, std::uint32_t state) {
    if (image) backgrounds_[state] = std::move(image);
    else backgrounds_.erase(state);
    refresh();
}

std::optional<std::string> Button::titleForState(std::uint32_t state) const {
    auto it = titles_.find(state);
    return it == titles_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<Color> Button::titleColorForState(std::uint32_t state) const {
    auto it = titleColors_.find(state);
    return it == titleColors_.end() ? std::nullopt : std::optional<Color>(it->second);
}

Image Button::imageForState(std::uint32_t state) const {
    auto it = images_.find(state);
    return it == images_.end() ? Image{} : it->second;
}

Image Button::backgroundImageForState(std::uint32_t state) const {
    auto it = backgrounds_.find(state);
    return it == backgrounds_.end() ? Image{} : it->second;
}

std::string Button::currentTitle() const {
    if (const auto* a = lookup(attributedTitles_, state())) return a->string();
    const std::string* t = lookup(titles_, state());
    return t ? *t : std::string{};
}

// A colour found in the table, even through the normal entry, overrides the built-in choices
// below. Among those, disabled is tested first and so wins over selected and highlighted.
Color Button::currentTitleColor() const {
    if (const Color* c = lookup(titleColors_, state())) return *c;
    if (!isEnabled()) return widgetColor("dimLegend");
    if (type_ == ButtonType::system && isSelected()) return widgetColor("background");
    if (type_ == ButtonType::system && isHighlighted()) return widgetColor("accentColor");
    return widgetColor("legend");
}

Image Button::currentImage() const {
    const Image* i = lookup(images_, state());
    return i ? *i : Image{};
}

Image Button::currentBackgroundImage() const {
    const Image* i = lookup(backgrounds_, state());
    return i ? *i : Image{};
}

void Button::setContentEdgeInsets(const EdgeInsets& insets) {
    contentInsets_ = insets;
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::setContentHorizontalAlignment(ContentHorizontalAlignment alignment) {
    contentAlignment_ = alignment;
    setNeedsLayout();
}

// The base class has to take the new value first, since refresh() picks entries by state().
void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    refresh();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh();
}

void Button::setHighlighted(bool highlighted) {
    if (highlighted == isHighlighted()) return;
    Control::setHighlighted(highlighted);
    refresh();
}

// draw() reads the tint for the selected fill and for template backgrounds, so a new tint needs
// the redraw that refresh() requests.
void Button::tintColorDidChange() { refresh(); }

// Pushes the current state's title, colour and image into the subviews.
void Button::refresh() {
    if (const auto* a = lookup(attributedTitles_, state())) title_->setAttributedText(*a);
    else title_->setText(currentTitle());
    const Color color = currentTitleColor();
    title_->setTextColor(color);
    image_->setImage(currentImage());
    // A selected system button is filled with the accent: template images take the title's dark colour.
    image_->setTintColor(type_ == ButtonType::system && isSelected() ? std::optional<Color>(color) : std::nullopt);
    image_->setAlpha(type_ == ButtonType::custom && adjustsImage_ && isHighlighted() ? kHighlightedImageAlpha : 1.0);
    setNeedsLayout();
    setNeedsDisplay();
}

// An empty title counts as zero both ways, whatever the label would measure for it, so it adds no
// height and no side padding.
Size Button::titleSize() const {
    if (title_->text().empty()) return {};
    return title_->sizeThatFits({0.0, 0.0});
}

Size Button::sizeThatFits(Size) const {
    const Image image = currentImage();
    const Size i = image ? image.size() : Size{};
    const Size t = titleSize();
    const double padding = type_ == ButtonType::system && !t.width ? 0.0 : (type_ == ButtonType::system ? 16.0 : 0.0);
    return {std::ceil(i.width + t.width + contentInsets_.left + contentInsets_.right + padding),
            std::ceil(std::max(i.height, t.height) + contentInsets_.top + contentInsets_.bottom +
                      (type_ == ButtonType::system ? 8.0 : 0.0))};
}

// The image claims its width first and the title gets what is left. In a 100 by 20 content
// rectangle, a 40 by 40 image scales by 0.5 to 20 by 20; a title 60 wide then leaves a room of 20,
// so centred content starts 10 in and the title 30 in.
void Button::layoutSubviews() {
    const Rect content = bounds().insetBy(contentInsets_);
    const Image image = currentImage();
    Size i = image ? image.size() : Size{};
    // An image larger than the content shrinks to fit it, keeping its aspect.
    if (i.width > 0.0 && i.height > 0.0) {
        const double s = std::min({1.0, std::max(0.0, content.width()) / i.width, std::max(0.0, content.height()) / i.height});
        i = {i.width * s, i.height * s};
    }
    Size t = titleSize();
    t.width = std::min(t.width, std::max(0.0, content.width() - i.width));
    t.height = std::min(std::max(t.height, 0.0), std::max(0.0, content.height()));
    const double room = content.width() - i.width - t.width;
    const double x0 = content.x() + (contentAlignment_ == ContentHorizontalAlignment::left    ? 0.0
                                     : contentAlignment_ == ContentHorizontalAlignment::right ? room
                                                                                              : room / 2.0);
    // The image and title insets apply after both are placed, so changing one does not move the
    // other.
    image_->setFrame(Rect{x0, content.midY() - i.height / 2.0, i.width, i.height}.insetBy(imageInsets_));
    title_->setFrame(Rect{x0 + i.width, content.midY() - t.height / 2.0, t.width, t.height}.insetBy(titleInsets_));
    image_->setHidden(!image);
    title_->setHidden(title_->text().empty());
}

void Button::draw(DrawingContext& context, const Rect&) {
    const Rect b = bounds();
    // A background image replaces the whole built-in look for either type, including the disabled
    // dimming and the selected fill.
    if (const Image background = currentBackgroundImage()) {
        context.drawImage(background.isTemplate() ? background.tinted(tintColor()) : background, b);
        return;
    }
    if (type_ != ButtonType::system) return;
    context.saveGState();
    if (!isEnabled()) context.setAlpha(kDisabledAlpha);
    // The 1 point edge is centred on its path, so half a point of inset keeps its outer half
    // inside the bounds.
    const Rect box = b.insetBy(0.5, 0.5);
    if (isSelected()) {
        context.setFillColor(tintColor().withAlpha(kWidgetSelectedFillAlpha * (isHighlighted() ? 0.8 : 1.0)));
        context.addRoundedRect(box, kButtonCornerRadius);
        context.fillPath();
    } else {
        context.setFillColor(isHighlighted() ? widgetColor("panelEdge") : widgetColor("panel"));
        context.setStrokeColor(isHighlighted() ? widgetColor("accentColor") : widgetColor("panelEdge"));
        context.setLineWidth(1.0);
        context.addRoundedRect(box, kButtonCornerRadius);
        context.drawPath();
    }
    context.restoreGState();
}

}  // namespace plat

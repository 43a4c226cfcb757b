/*
 * Turns touches and parameter changes into one selected state and paints the button's body from
 * it. The tracking methods, the binding set-up and the parameter observer all meet in setSelected,
 * which asks for a redraw, swaps the image and writes the parameter back when that is switched on.
 * Info and mapping modes cut in at beginTracking and also take over the title colour and the fill.
 * Drawing picks its colour in bodyFillColor and goes through a shared picture cache, so what the
 * body looks like must be fully described by the cache key. An optional image view behind the body
 * is created on demand and placed in layoutSubviews.
 */
#include "ui/controls/QXButton.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXPictureCache.h"

namespace {

constexpr double kButtonDisabledAlpha = 0.6;
constexpr double kButtonPressedAlpha = 0.75;
constexpr double kButtonOutlineWidth = 2.0;
constexpr double kButtonOutlineAlpha = 0.5;
constexpr double kButtonSheenHeight = 6.0;
constexpr double kButtonDecodedCornerRadius = 3.0;
// Stands in for an unset colour: bodyFillColor falls back to it, and the first draw that gets as
// far as the body stores it in color_.
const plat::Color kButtonDefaultColor = plat::Color::white(0.1, 1.0);

}  // namespace

// --- Shadow view ----------------------------------------------------------------------------

QXButtonShadowView::QXButtonShadowView(plat::Rect frame) : View(frame) { setOpaque(false); }

const plat::Gradient& QXButtonShadowView::shadowGradient() {
    // The stops begin at 0.6, so the first colour holds over the upper part: in a view 10 high the
    // fade runs from y 6 to y 10.
    static const plat::Gradient g({{plat::Color::white(0.0, 0.9), 0.6}, {plat::Color::white(0.01, 1.0), 1.0}});
    return g;
}

void QXButtonShadowView::draw(plat::DrawingContext& ctx, const plat::Rect& rect) {
    // The gradient's first colour has alpha 0.9, so this white shows through it a little and the
    // upper part comes out as a very dark grey.
    ctx.setFillColor(plat::Color::whiteColor());
    ctx.fillRect(rect);
    const double x = rect.midX();
    ctx.drawLinearGradient(shadowGradient(), {x, 0}, {x, rect.height()}, {false, true});
}

// --- Button ---------------------------------------------------------------------------------

QXButton::QXButton(plat::Rect frame) : Button(frame, plat::ButtonType::custom), binding_(*this) {}

QXButton::QXButton(plat::Rect frame, const Decoded& decoded)
    : Button(frame, plat::ButtonType::custom), binding_(*this), style_(decoded.style), cornerRadius_(kButtonDecodedCornerRadius),
      color_(decoded.color) {
    setBackgroundColor(plat::Color::clear());
}

QXButton::~QXButton() = default;

void QXButton::awakeFromNib() {
    // Both the layer shadow and the background image view reach below the bounds, and clipping
    // would cut them off.
    setClipsToBounds(false);
    // The class has its own setCornerRadius, which only stores the radius used for drawing; the
    // qualified call is what rounds the layer.
    View::setCornerRadius(cornerRadius_);
    setBackgroundColor(plat::Color::clear());
    if (layerShadowEnabled_) setLayerShadowEnabled(true);
}

const plat::Gradient& QXButton::mainGradient() {
    // Light at the top edge and dark at the bottom, with alpha 0 from 0.2 to 0.8 so that the
    // middle leaves what lies beneath unchanged.
    static const plat::Gradient g({{plat::Color::white(1.0, 1.0), 0.05},
                                   {plat::Color::white(0.5, 0.0), 0.2},
                                   {plat::Color::white(0.5, 0.0), 0.8},
                                   {plat::Color::white(0.2, 1.0), 1.0}});
    return g;
}

const plat::Gradient& QXButton::shadowGradient() {
    static const plat::Gradient g({{plat::Color::white(0.0, 0.9), 0.6}, {plat::Color::white(0.01, 1.0), 1.0}});
    return g;
}

const plat::Gradient& QXButton::highlightGradient() {
    static const plat::Gradient g({{plat::Color::white(1.0, 1.0), 0.0}, {plat::Color::white(1.0, 0.0), 1.0}});
    return g;
}

// --- Binding --------------------------------------------------------------------------------

void QXButton::setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) {
    // The flags must be set before setSelected below, which reads the write flag to decide whether
    // the parameter is corrected. A value of 2.7 reads as on and is written back as 1.0; 0.4 reads
    // as off and becomes 0.0.
    updateParameterOnValueChanges_ = updateOnValueChanges;
    updateValueOnParameterChanges_ = updateOnValueChanges;
    binding_.bind(parameter, false);
    // With the write flag on, a value other than 0 or 1 is replaced by the state it reads as.
    setSelected(parameter ? valueReadsAsOn(parameter->value()) : false);
    // Observation starts only after the state has been taken over, so the correcting write above
    // comes before the observer is attached.
    if (updateOnValueChanges) binding_.bind(parameter, true);
}

void QXButton::setAuParameter(plat::Parameter* parameter) { binding_.bind(parameter, false); }

void QXButton::parameterValueObserved(float value) {
    const bool on = valueReadsAsOn(value);
    // Skipping an unchanged state avoids a needless redraw and image swap, and leaves a value such
    // as 0.4 as it is when the button is already off.
    if (isSelected() != on) setSelected(on);
    auto status = displayLabel_.lock();
    plat::Parameter* p = binding_.parameter();
    // The label is held weakly, so it may be gone by now; the state above has been updated either
    // way.
    if (!status || !p) return;
    const std::string text = p->displayName() + ": " + (p->value() > 0 ? "ON" : "OFF");
    if (auto* timed = dynamic_cast<QXLabel*>(status.get()))
        timed->setText(text, kStatusTextSeconds);
    else
        status->setText(text);
}

void QXButton::setSelected(bool selected) {
    Button::setSelected(selected);
    setNeedsDisplay();
    if (plat::Image image = imageForState(plat::ControlState::normal))
        setImage(selected ? image.asTemplate(true) : image.tinted(plat::Color::white(0.5)).asTemplate(false));
    // Comparing before writing ends the round trip with the observer: a change that arrived from
    // the parameter as 1.0 finds the same value here and is not sent again.
    plat::Parameter* p = binding_.parameter();
    const float state = selected ? 1.0f : 0.0f;
    if (updateParameterOnValueChanges_ && p && p->value() != state) p->setValue(state);
}

// --- Tracking -------------------------------------------------------------------------------

// The modes are tested first: a mode touch neither presses the button nor writes.
bool QXButton::beginTracking(const plat::Touch& touch, const plat::Event* event) {
    // The base class sees the touch even in a mode, but its answer counts only outside the modes;
    // in a mode, false ends the tracking.
    const bool answer = Button::beginTracking(touch, event);
    // Info comes before mapping, so with both on only the info delegate hears of the touch.
    // bodyFillColor keeps the same order.
    if (infoMode_) {
        if (infoDelegate_) infoDelegate_->buttonDidReceiveTouch(*this);
        return false;
    }
    if (mappingMode_) {
        if (mappingDelegate_) mappingDelegate_->buttonDidSelectForMapping(*this);
        return false;
    }
    // A momentary button goes on at touch-down, which also writes 1.0 if writing is enabled. A
    // toggle waits for the release in endTracking.
    if (type_ != kToggle) setSelected(true);
    setNeedsDisplay();
    return answer;
}

// Runs for releases inside and outside alike: a toggle dragged off and released still toggles.
void QXButton::endTracking(const plat::Touch* touch, const plat::Event* event) {
    Button::endTracking(touch, event);
    setSelected(type_ == kToggle ? !isSelected() : false);
    setNeedsDisplay();
}

// A cancelled press releases a momentary button, so its parameter does not stay at 1.0.
void QXButton::cancelTracking(const plat::Event* event) {
    Button::cancelTracking(event);
    // A toggle has not changed yet at this point, so a cancelled press leaves it in its old state.
    if (type_ != kToggle) setSelected(false);
    setNeedsDisplay();
}

// --- Modes ----------------------------------------------------------------------------------

std::string QXButton::mappingText() const {
    const plat::Parameter* p = binding_.parameter();
    // Neither a parameter nor a pseudo address: nothing to map, nothing shown.
    if (!p && mappingAddress_ <= 0) return {};
    // A bound parameter wins over mappingAddress_. The signed value is converted only when it is
    // above 0, since the check above has returned for the rest.
    const std::uint64_t address = p ? p->address() : static_cast<std::uint64_t>(static_cast<std::int64_t>(mappingAddress_));
    const std::int32_t cc = QXMidiMapper::sharedObject().controlForMapping(address);
    return cc < 0 ? std::string("--") : std::to_string(cc);
}

// Both modes keep the title colour from before in one slot: the later mode's save wins.
void QXButton::setInfoModeEnabled(bool enabled) {
    // Only a real change saves or restores. Enabling twice would otherwise save the mode's black
    // as the colour to go back to.
    if (enabled != infoMode_) {
        if (enabled) {
            initialTitleColor_ = titleColorForState(plat::ControlState::normal);
            setTitleColor(plat::Color::black(), plat::ControlState::normal);
        } else {
            setTitleColor(initialTitleColor_, plat::ControlState::normal);
        }
    }
    infoMode_ = enabled;
    setNeedsDisplay();
}

void QXButton::setMappingModeEnabled(bool enabled) {
    if (enabled != mappingMode_) {
        if (enabled) {
            // The title has to be saved before the mapping text replaces it. The text is fetched
            // once here, so a mapping that changes while the mode is on shows after the mode is
            // switched off and on.
            initialTitle_ = titleForState(plat::ControlState::normal);
            setTitle(mappingText(), plat::ControlState::normal);
            initialTitleColor_ = titleColorForState(plat::ControlState::normal);
            setTitleColor(plat::Color::black(), plat::ControlState::normal);
        } else {
            setTitle(initialTitle_, plat::ControlState::normal);
            setTitleColor(initialTitleColor_, plat::ControlState::normal);
        }
    }
    mappingMode_ = enabled;
    setNeedsDisplay();
}

void QXButton::setMappingModeTintColor(std::optional<plat::Color> color) {
    mappingModeTintColor_ = std::move(color);
    setNeedsDisplay();
}

// --- Look -----------------------------------------------------------------------------------

void QXButton::setStyle(std::int64_t style) {
    style_ = style;
    setNeedsDisplay();
}

void QXButton::setCornerRadius(float radius) {
    cornerRadius_ = radius;
    setNeedsDisplay();
}

void QXButton::setColor(std::optional<plat::Color> color) {
    color_ = std::move(color);
    if (bgImageView_) bgImageView_->setTintColor(color_);
    setNeedsDisplay();
}

void QXButton::setHighlightColor(std::optional<plat::Color> color) {
    highlightColor_ = std::move(color);
    setNeedsDisplay();
}

void QXButton::setLayerShadowEnabled(bool enabled) {
    layerShadowEnabled_ = enabled;
    if (enabled)
        setShadow(plat::Color::black(), 0.9, {0, 4}, 4.0);
    else
        setShadow(layer().shadowColor, 0.0, layer().shadowOffset, layer().shadowRadius);
}

void QXButton::setShadowImage(plat::Image image) {
    // The style has to be set before the image, because a call at style 0 is dropped and not
    // remembered.
    if (style_ == 0) return;
    shadowImage_ = std::move(image);
    // An offset of 10 makes the view reach 10 below the button; 0 or a negative one gives the
    // default 6. The offset is read only here, so it must be set before the image.
    installBackgroundImageView(shadowOffset_ > 0 ? shadowOffset_ : kDefaultShadowReach);
}

void QXButton::setButtonImage(plat::Image image) {
    buttonImage_ = std::move(image);
    // An empty image is stored but leaves a view that is already installed in place.
    if (buttonImage_) installBackgroundImageView(kDefaultShadowReach);
}

// One view for the life of the button: a later call (the appearance proxy replays its setter
// whenever the button enters a window) replaces its image and reach.
void QXButton::installBackgroundImageView(double reachBelow) {
    if (!bgImageView_) {
        bgImageView_ = std::make_shared<plat::ImageView>(bounds());
        // The view lies inside the button, so it must not take the touches meant for it.
        bgImageView_->setUserInteractionEnabled(false);
        bgImageView_->setOpaque(false);
        insertSubview(bgImageView_, 0);
    }
    // The view shows the named shadow whatever image was passed.
    bgImageView_->setImage(plat::Image::named("button_shadow"));
    bgImageView_->setTintColor(color_);
    bgImageReach_ = reachBelow;
    // The reach takes effect in layoutSubviews, so a changed value needs a new layout pass.
    setNeedsLayout();
}

void QXButton::tintColorDidChange() { setTitleColor(tintColor(), plat::ControlState::selected); }

void QXButton::layoutSubviews() {
    Button::layoutSubviews();
    if (bgImageView_) {
        const plat::Rect b = bounds();
        // One point is left free on each side: a 100 by 40 button with reach 6 gets a view 98 wide
        // and 46 high. The max keeps the width from going negative on a button narrower than 2.
        bgImageView_->setFrame({1, 0, std::max(0.0, b.width() - 2), b.height() + bgImageReach_});
    }
}

bool QXButton::titleOverflows(const plat::Rect& r) const {
    const plat::Label* label = titleLabel();
    if (!label || label->text().empty()) return false;
    // Measuring text is repeated only when the text or the font differs from the stored measure,
    // as this runs on each draw without a background image.
    if (!titleMeasure_ || titleMeasure_->text != label->text() || !(titleMeasure_->font == label->font())) {
        plat::TextAttributes attributes;
        attributes.font = label->font();
        titleMeasure_ = TitleMeasure{label->text(), label->font(), plat::AttributedString(label->text(), attributes).size()};
    }
    const plat::Size size = titleMeasure_->size;
    // A 60 by 30 button leaves 54 by 24 for the title; a title exactly 54 wide still fits, one of
    // 55 does not.
    return size.height > r.height() - 2 * kBodyInset || size.width > r.width() - 2 * kBodyInset;
}

plat::Color QXButton::bodyFillColor() const {
    const plat::Color c = color_.value_or(kButtonDefaultColor);
    plat::Color fill = c;
    // The disabled alpha applies only to a button that is neither highlighted nor selected;
    // otherwise the highlight colour is used, or the own colour at alpha 0.75 if none is set.
    if (!isHighlighted() && !isSelected())
        fill = isEnabled() ? c : c.withAlpha(kButtonDisabledAlpha);
    else
        fill = highlightColor_.value_or(c.withAlpha(kButtonPressedAlpha));
    if (infoMode_) return plat::Color::whiteColor();
    if (mappingMode_) return mappingModeTintColor_.value_or(plat::Color::whiteColor());
    return fill;
}

void QXButton::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    // A background image stands in for the body.
    if (currentBackgroundImage()) {
        Button::draw(ctx, r);
        return;
    }
    if (titleOverflows(r)) return;
    inset_ = {kBodyInset, kBodyInset};
    // The default is stored, not just used, so color() returns it from now on and the image view
    // gets the same tint.
    if (!color_) {
        color_ = kButtonDefaultColor;
        if (bgImageView_) bgImageView_->setTintColor(color_);
    }
    if (style_ != 0 && style_ != 1) return;
    const plat::Color fill = bodyFillColor();
    // A selected, disabled flat button shows no body.
    if (style_ == 0 && isSelected() && !isEnabled()) return;
    // An unselected button is outlined in its own fill colour, a selected one in the tint.
    const plat::Color outline = isSelected() ? tintColor() : fill;
    // The body is the same for every button of a size, style, colour and state: one shared picture.
    QXPictureKey key("buttonBody");
    // Whatever the drawing block below reads that can differ between buttons has to be in this
    // key; a new input left out would let one button show another's picture.
    key.add(r).add(style_).add(static_cast<double>(cornerRadius_)).add(fill).add(outline);
    QXPictureCache::draw(ctx, r, key, [&](plat::DrawingContext& c) {
        const plat::Rect body = r.insetBy(inset_.width, inset_.height);
        c.saveGState();
        if (style_ == 0) {
            c.setFillColor(fill);
            c.addRoundedRect(body, cornerRadius_);
            c.fillPath();
            strokeBodyOutline(c, body, cornerRadius_, outline);
        } else {
            c.saveGState();
            c.setFillColor(plat::Color::white(0.05, 1.0));
            // The dark base fills the whole bounds while the body is inset by 3, which leaves a
            // dark rim 3 wide around it.
            c.addRoundedRect(r, cornerRadius_);
            c.fillPath();
            c.restoreGState();
            fillBodyWithSheen(c, r, body, cornerRadius_, fill);
        }
        // Undoes the clip, blend mode and alpha that the two helpers leave set on the context.
        c.restoreGState();
    });
}

void QXButton::strokeBodyOutline(plat::DrawingContext& ctx, const plat::Rect& body, double radius,
                                 const plat::Color& color) {
    ctx.setStrokeColor(color);
    // The stroke is centred on the edge, so 1 of its 2 points lies outside the body, within the 3
    // left by the inset.
    ctx.setLineWidth(kButtonOutlineWidth);
    ctx.setBlendMode(plat::BlendMode::normal);
    ctx.setAlpha(kButtonOutlineAlpha);
    ctx.addRoundedRect(body, radius);
    ctx.strokePath();
}

void QXButton::fillBodyWithSheen(plat::DrawingContext& ctx, const plat::Rect& r, const plat::Rect& body, double radius,
                                 const plat::Color& fill) {
    ctx.setFillColor(fill);
    ctx.addRoundedRect(body, radius);
    ctx.fillPath();
    // The same shape is added again as the clip, so the sheen cannot spill past the rounded
    // corners.
    ctx.addRoundedRect(body, radius);
    ctx.clip();
    ctx.setBlendMode(plat::BlendMode::softLight);
    // The fade runs from y 0 to y 6 and does not continue below. With bounds starting at 0 the
    // body begins at y 3, where the white is already down to half.
    ctx.drawLinearGradient(highlightGradient(), {r.midX(), 0}, {r.midX(), kButtonSheenHeight}, {true, false});
}

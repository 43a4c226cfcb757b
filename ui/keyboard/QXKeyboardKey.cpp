/*
 * Turns touches on one key into per-touch records for the delegate and paints the key.
 * touchesBegan creates a record, reports key-down and at once runs moveStep, which also serves
 * later moves; ending or cancelling removes the record and reports key-up. The public measurement
 * fields hold the touch handled last, while activeTouches_ keeps one record per finger. Painting
 * goes through a texture shared by all keys and a picture cache, with the label drawn on top. The
 * delayed highlight reset runs on the main queue.
 */
#include "ui/keyboard/QXKeyboardKey.h"

#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "ui/controls/QXPictureCache.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

// One texture for every key, rendered by the first key drawn and stretched into the others.
std::optional<plat::Image>& keyboardKeyTexture() {
    // Empty means that the next key drawn must render it; setRedrawTexture relies on this.
    static std::optional<plat::Image> texture;
    return texture;
}

// Scheduling and cancelling the delayed reset must use the same name, or a pending reset is not
// found.
constexpr const char* kKeyboardKeyResetSelector = "resetHighlight";

}  // namespace

// The rounded bottom corners leave part of the bounds unpainted, so what lies behind must show
// through.
QXKeyboardKey::QXKeyboardKey(plat::Rect frame) : plat::Control(frame) { setOpaque(false); }

// Replaces a highlight colour set earlier, so a custom one has to be set after this call.
// Saturation 0.8 and brightness 0.8 give a highlight of 0.4 and 0.2.
void QXKeyboardKey::setKeyColor(const plat::Color& color) {
    keyColor_ = color;
    const plat::HSB hsb = color.toHSB();
    highlightColor_ = plat::Color::hsb(hsb.hue, hsb.saturation * 0.5, hsb.brightness * 0.25, 0.5);
    setNeedsDisplay();
}

void QXKeyboardKey::setHighlightColor(const plat::Color& color) {
    highlightColor_ = color;
    setNeedsDisplay();
}

// Finds a touch by object identity; null when the key does not track it. The pointer leads into a
// vector and is invalid once a touch is added or removed, so use it at once and do not keep it.
KeyState* QXKeyboardKey::stateFor(const plat::Touch* touch) {
    for (auto& [t, state] : activeTouches_)
        if (t.get() == touch) return &state;
    return nullptr;
}

// --- Key-down ----------------------------------------------------------------------------------

void QXKeyboardKey::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    if (touches.size() > 1) plat::diag("3\n");
    const double h = frame().size.height;
    for (const auto& touch : touches) {
        xSlideFiltered = xSlide = 0.5f;
        isTrackingTouches = true;
        trackingPoint = touch->locationIn(this);
        const double y = trackingPoint.y;
        // Relative mode starts in the centre wherever the finger lands. Absolute mode reads the
        // height: y = 25 on a key 100 high gives 0.75 at sensitivity 1. moveStep clamps the value
        // later.
        ySlide = slideMode == 1 ? 0.5f : static_cast<float>(1.0 - y / (h * slideSensitivity));
        // A strike near the top is strongest. At y = 25 of 100, sensitivity 1 gives 0.75 and
        // sensitivity 0.5 gives 0.875; sensitivity 0 makes every strike 1.
        velocity = static_cast<float>(1.0 - (y * velocitySensitivity) / h);
        // Velocity and pressure in this record are still 0 when key-down is reported; the key's
        // own velocity field already holds the measured value, and moveStep copies it into the
        // record.
        KeyState state;
        state.channel = delegate ? delegate->nextAvailableMIDIChannelForKey(*this) : 0;
        state.ySlide = ySlide;
        state.xSlide = 0.5f;
        state.xSlideFiltered = 0.5f;
        // A touch already known gets its record overwritten, so there is one entry per touch and a
        // single erase at key-up is enough.
        if (KeyState* existing = stateFor(touch.get())) {
            *existing = state;
        } else {
            activeTouches_.emplace_back(touch, state);
        }
        sendActionsForControlEvents(plat::ControlEvent::touchDown, event);
        if (delegate) delegate->keyboardKeyDown(*this, state);
        // Tells moveStep to hold the glide at the centre for the first report, so a finger landing
        // off-centre does not start the note bent.
        isInitialTouch = true;
        // One start point per key, not per touch: the relative slide is measured from the touch
        // that began last.
        initialTouchLocation_ = trackingPoint;
        touchEventCounter = 0;
    }
    // Sends a first movement report straight after key-down, which carries velocity, pressure and
    // the clamped slide.
    moveStep(touches, event);
}

// --- Movement ----------------------------------------------------------------------------------

void QXKeyboardKey::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) { moveStep(touches, event); }

// Measures slide, glide and pressure for each touch, stores them in its record and reports the
// movement. The first report after key-down also comes from here.
void QXKeyboardKey::moveStep(const plat::TouchSet& touches, const plat::Event* event) {
    isTrackingTouches = true;
    const double w = frame().size.width;
    const double h = frame().size.height;
    for (const auto& touch : touches) {
        trackingPoint = touch->locationIn(this);
        maxValue_ = 1.0f;
        minValue_ = 0.0f;
        const double x = trackingPoint.x;
        const double y = trackingPoint.y;

        if (slideMode != 1) {
            ySlide = static_cast<float>(1.0 - y / (h * slideSensitivity));
        } else {
            // Heights counted from the bottom, i at the start and n now. Each side is scaled by
            // the room it has, so the full range can be reached from any start. Starting at y = 60
            // of 100 gives i = 0.4; moving to y = 30 gives 0.5 + 0.5 * 0.3 / 0.6 = 0.75, to y = 80
            // gives 0.25.
            const double i = 1.0 - initialTouchLocation_.y / h;
            const double n = 1.0 - y / h;
            double slide = 0.5;
            // A touch that began on the top or bottom edge leaves no room on one side: centre.
            if (n > i) {
                if (1.0 - i != 0.0) slide = 0.5 + 0.5 * (n - i) / (1.0 - i);
            } else if (i != 0.0) {
                slide = 0.5 - 0.5 * (i - n) / i;
            }
            ySlide = static_cast<float>(slide);
            plat::diag("initial:%f normal:%f slide:%f\n", i, n, slide);
        }

        // Glide: positions in key widths. A bend range of 0 or less has no semitone step: no glide.
        const double q = x / w;
        const double xc = q - 0.5;
        const double k = std::trunc(q);
        const double f = q - k;
        double p = xc;
        double bend = 0.0;
        double within = 0.0;
        // A key of zero width makes q infinite or NaN; bend then stays 0 and the glide is centred.
        if (bendRange > 0 && std::isfinite(q)) {
            // The range 0..1 covers bendRange semitones on either side of 0.5, so with a range of
            // 2 one semitone is 0.25.
            const double step = 1.0 / (2.0 * bendRange);
            plat::View* under = nullptr;
            // The finger may have left this key, so the view under it is looked up from the
            // parent. The cast gives null when there is no view or it is not a key.
            if (plat::View* parent = superview()) under = parent->hitTest(touch->locationIn(parent), nullptr);
            if (auto* other = dynamic_cast<QXKeyboardKey*>(under)) {
                const double d = other->note - note;
                // floor keeps the fraction in 0..1 left of this key as well, where q is negative:
                // -0.25 gives 0.75.
                const double u = q - std::floor(q);
                // The other key's note sets the pitch and the place within a key width bends
                // around it. With range 2, the middle of an equally wide neighbour one semitone up
                // gives 1 * 0.25, so xSlide is 0.75.
                bend = (d + u - 0.5) * step;
                within = u - 0.5;
            } else {
                // With no key under the finger, pitch follows the distance in key widths. Within g
                // of a key-width boundary it moves smoothly; further in it snaps to a whole step.
                // With g = 0.1, q = 1.4 snaps to 1 while q = 1.05 gives 0.55.
                const double g = glideSensitivity;
                if (f > 0) {
                    p = (f < g || f > 1.0 - g) ? xc : k;
                } else {
                    // trunc rounds towards zero, so left of the key one more step is taken off: q
                    // = -0.4 has k = 0 and snaps to -1.
                    p = (f > -g || f < -(1.0 - g)) ? xc : k - 1.0;
                }
                bend = p * step;
                within = xc - std::trunc(xc);
            }
        }
        plat::diagDebug("normalized:%f %f %f range:%f x slide:%f | y slide: %f\n", p, f, within, bend,
                        static_cast<double>(xSlide), static_cast<double>(ySlide));
        // Distance from the key's centre in key widths, neither clamped nor scaled by the bend
        // range.
        xSlideNormal = static_cast<float>(p);
        xSlide = static_cast<float>(0.5 + bend);

        // clamp passes NaN through, so it is replaced first: slide falls to 0, glide to the
        // centre.
        ySlide = std::clamp(std::isnan(ySlide) ? 0.0f : ySlide, minValue_, maxValue_);
        xSlide = std::clamp(std::isnan(xSlide) ? 0.5f : xSlide, minValue_, maxValue_);

        float m = static_cast<float>(touch->maximumPossibleForce() * pressureSensitivity);
        // Without force sensing the maximum is 0; dividing by 1 instead avoids a NaN or infinite
        // pressure. The negated test also catches NaN.
        if (!(m > 0.0f)) m = 1.0f;
        // A sensitivity below 1 reaches full pressure with less force: maximum 4 at 0.5 gives m =
        // 2, so force 1 reads 0.5. The result is not clamped and can pass 1.
        pressure = static_cast<float>(touch->force()) / m;

        // Has to follow the glide calculation and the clamp, which would otherwise overwrite the
        // centre value.
        if (isInitialTouch) xSlide = 0.5f;
        ++touchEventCounter;

        // An untracked touch has no record and the delegate hears nothing of it, though the
        // valueChanged action still goes out.
        if (KeyState* state = stateFor(touch.get())) {
            state->xSlide = xSlide;
            state->ySlide = ySlide;
            state->pressure = pressure;
            state->velocity = velocity;
            const KeyState copy = *state;
            if (delegate) delegate->keyboardKeyDidRegisterMovement(*this, copy);
        }
        sendActionsForControlEvents(plat::ControlEvent::valueChanged, event);
        isInitialTouch = false;
    }
}

// --- Key-up and cancel ---------------------------------------------------------------------------

void QXKeyboardKey::touchesEnded(const plat::TouchSet& touches, const plat::Event* event) {
    for (const auto& touch : touches) {
        // The highlight is cleared below anyway; a reset left pending could cut short a highlight
        // triggered soon after.
        plat::MainQueue::main().cancelPerforms(this, kKeyboardKeyResetSelector);
        auto it = std::find_if(activeTouches_.begin(), activeTouches_.end(),
                               [&](const auto& e) { return e.first.get() == touch.get(); });
        if (it != activeTouches_.end()) {
            // Copied before the erase, which destroys the record. The delegate is told afterwards,
            // so during key-up activeTouches no longer lists this touch.
            const KeyState state = it->second;
            activeTouches_.erase(it);
            if (delegate) delegate->keyboardKeyUp(*this, state);
        }
        sendActionsForControlEvents(plat::ControlEvent::touchUpOutside, event);
        // Also cleared while other fingers still hold the key; activeTouches tells whether any
        // remain.
        isTrackingTouches = false;
        resetHighlight();
    }
}

// Reports key-up just as a normal lift does, so the delegate can end the note. The touchCancel
// actions follow after all records are handled, one per touch, tracked or not.
void QXKeyboardKey::touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) {
    isTrackingTouches = false;
    for (const auto& touch : touches) {
        auto it = std::find_if(activeTouches_.begin(), activeTouches_.end(),
                               [&](const auto& e) { return e.first.get() == touch.get(); });
        if (it != activeTouches_.end()) {
            const KeyState state = it->second;
            activeTouches_.erase(it);
            if (delegate) delegate->keyboardKeyUp(*this, state);
            resetHighlight();
        }
    }
    for (std::size_t i = 0; i < touches.size(); ++i) sendActionsForControlEvents(plat::ControlEvent::touchCancel, event);
}

void QXKeyboardKey::_resetPitchbendTo(float value) {
    xSlide = value;
    // Without an active touch there is no state to report: only the key's value changes.
    if (activeTouches_.empty()) return;
    // The last entry is the touch added most recently. The value is stored as given, without the
    // clamp that moveStep applies.
    KeyState& state = activeTouches_.back().second;
    state.xSlide = value;
    // Taken before the action goes out: a handler that ended the touch would erase the record that
    // state refers to.
    const KeyState copy = state;
    sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    if (delegate) delegate->keyboardKeyDidRegisterMovement(*this, copy);
    plat::diag("rest to :%g\n", static_cast<double>(value));
}

// --- Highlight ---------------------------------------------------------------------------------

void QXKeyboardKey::triggerHighlight() {
    setShadow(tintColor(), 1.0, {0.0, 0.0}, 1.0);
    // A second trigger within the delay replaces the pending reset, so the glow lasts the full
    // time from the latest trigger.
    resetHighlightAfter(kHighlightDuration);
}

void QXKeyboardKey::resetHighlightAfter(double delay) {
    plat::MainQueue& queue = plat::MainQueue::main();
    queue.cancelPerforms(this, kKeyboardKeyResetSelector);
    // The queued call may outlive the key, so it holds a weak reference and does nothing once the
    // key is gone. This needs the key to be owned by a shared_ptr; otherwise the reference is
    // empty and the glow stays.
    std::weak_ptr<plat::View> weak = weak_from_this();
    queue.performAfter(delay, this, kKeyboardKeyResetSelector, [weak] {
        if (auto self = std::static_pointer_cast<QXKeyboardKey>(weak.lock())) self->resetHighlight();
    });
}

// Only colour and opacity change; the shadow's offset and radius are passed back as they are.
void QXKeyboardKey::resetHighlight() { setShadow(plat::Color::clear(), 0.0, layer().shadowOffset, layer().shadowRadius); }

// --- Drawing -----------------------------------------------------------------------------------

const std::array<const char*, 12>& QXKeyboardKey::noteNames() {
    // Indexed by semitones above C; black keys are spelled as flats.
    static const std::array<const char*, 12> names{"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    return names;
}

plat::Gradient QXKeyboardKey::horizontalGradient() {
    const plat::Color clear = plat::Color::clear();
    return plat::Gradient(std::vector<plat::GradientStop>{{plat::Color::rgb(0, 0, 0, 0.4), 0.0},
                           {clear, 0.07},
                           {plat::Color::rgb(1, 1, 1, 0.05), 0.2},
                           {plat::Color::rgb(1, 1, 1, 0.05), 0.5},
                           {plat::Color::rgb(1, 1, 1, 0.05), 0.7},
                           {clear, 0.93},
                           {plat::Color::rgb(0, 0, 0, 0.4), 1.0}});
}

plat::Gradient QXKeyboardKey::makeVerticalGradientWithSize(plat::Size size) {
    const double h = size.height > 0 ? size.height : 1.0;
    // Leaves a shaded band of 10 units at the bottom: height 100 puts the stop at 0.9. Below about
    // 13 units the clamp holds it at 0.25, so the stops stay in ascending order.
    const double lower = std::clamp((h - 10.0) / h, 0.25, 1.0);
    return plat::Gradient(std::vector<plat::GradientStop>{{plat::Color::rgb(0, 0, 0, 0.7), 0.0},
                           {plat::Color::rgb(0, 0, 0, 0.1), 0.25},
                           {plat::Color::rgb(0, 0, 0, 0.1), lower},
                           {plat::Color::rgb(0, 0, 0, 0.6), 1.0}});
}

// Only empties the store and asks no key to redraw; the caller has to do that for the change to
// show.
void QXKeyboardKey::setRedrawTexture() { keyboardKeyTexture().reset(); }

bool QXKeyboardKey::hasTexture() { return keyboardKeyTexture().has_value(); }

// The colour is unused: the texture holds nothing but translucent shading, so one image suits keys
// of any colour. Its resolution comes from the key that renders it.
void QXKeyboardKey::_drawTextureWithColor(const plat::Color&) {
    const plat::Size size = bounds().size;
    // Too small a key renders nothing and leaves the texture unset for a larger one; callers must
    // therefore test for it again.
    if (!(size.width >= 1.0 && size.height >= 1.0)) return;
    plat::BitmapContext ctx(size, contentScaleFactor());
    ctx.drawLinearGradient(horizontalGradient(), {0, 0}, {size.width, 0}, plat::GradientExtension::both());
    ctx.drawLinearGradient(makeVerticalGradientWithSize(size), {0, 0}, {0, size.height}, plat::GradientExtension::both());
    keyboardKeyTexture() = ctx.makeImage();
}

void QXKeyboardKey::drawSharedTexture(plat::DrawingContext& ctx, const plat::Rect& r) {
    if (!keyboardKeyTexture()) _drawTextureWithColor(keyColor_);
    if (keyboardKeyTexture()) ctx.drawImage(*keyboardKeyTexture(), r);
}

std::string QXKeyboardKey::labelText() const {
    std::string text = noteNames()[static_cast<std::size_t>(((note % 12) + 12) % 12)];
    if (isChord) {
        switch (chordType) {
            case 0: text += "Maj"; break;
            case 1: text += "min"; break;
            case 2: text += "\xC2\xB0"; break;
            case 3: text += "+"; break;
            default: break;
        }
    }
    // Integer division as written: note 0 is octave -1.
    return text + std::to_string(note / 12 - 1);
}

namespace {

// The note name's face: semibold, centred.
plat::TextAttributes keyLabelAttributes(double size) {
    plat::TextAttributes attributes;
    attributes.font = plat::Font::systemFont(size, plat::FontWeight::semibold);
    attributes.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    return attributes;
}

}  // namespace

void QXKeyboardKey::addBottomRoundedOutline(plat::DrawingContext& ctx, double x0, double y0, double x1, double y1,
                                            double rad) {
    // A quarter turn. The path runs along the top, down the right side and back along the bottom,
    // with one quarter arc at each lower corner; closePath supplies the left edge.
    constexpr double q = std::numbers::pi / 2.0;
    ctx.moveTo({x0, y0});
    ctx.addLineTo({x1, y0});
    ctx.addLineTo({x1, y1 - rad});
    ctx.addArc({x1 - rad, y1 - rad}, rad, 0.0, q, true);
    ctx.addLineTo({x0 + rad, y1});
    ctx.addArc({x0 + rad, y1 - rad}, rad, q, 2 * q, true);
}

void QXKeyboardKey::drawFace(plat::DrawingContext& ctx, const plat::Rect& r, double cornerRadius, double lineWidth) {
    const bool lit = isSelected() || isHighlighted();
    // Half the width or height is the most the two arcs can take without overlapping: a key 10
    // wide gets radius 5 instead of 7.5.
    const double rad = std::min({cornerRadius, r.size.width / 2.0, r.size.height / 2.0});
    const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    ctx.beginPath();
    addBottomRoundedOutline(ctx, x0, y0, x1, y1, rad);
    ctx.closePath();
    ctx.setFillColor(lit ? highlightColor_ : keyColor_);
    ctx.setStrokeColor(plat::Color::black());
    ctx.setLineWidth(lineWidth);
    ctx.drawPath();
}

// Drawn by the bounds (the clip holds a partial redraw to its part). The face, the shared
// texture stretched over it and the MPE strip are one picture per look and size, shared by
// the keys alike; the label is drawn over it.
void QXKeyboardKey::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    const bool lit = isSelected() || isHighlighted();
    // Rendered before the cache key is built, because the texture is part of that key.
    if (!keyboardKeyTexture()) _drawTextureWithColor(keyColor_);
    const bool strip = isBlackKey && mpeEnabled;
    QXPictureKey key("keyboardKey");
    // Whatever changes the picture must be added here, or a key could show a cached picture with
    // an outdated look. The label is left out since it differs from note to note.
    key.add(r).add(lit ? highlightColor_ : keyColor_).add(lit).add(strip);
    if (keyboardKeyTexture()) key.add(*keyboardKeyTexture());
    QXPictureCache::draw(ctx, r, key, [&](plat::DrawingContext& c) {
        drawFace(c, r, kCornerRadius);
        drawSharedTexture(c, r);
        if (strip) {
            c.setFillColor(lit ? plat::Color::white(0.15) : plat::Color::white(0.6));
            // A bar 4 wide, centred, over the upper half: on a key 30 wide it runs from 13 to 17.
            c.fillRect({r.size.width / 2.0 - 2.0, 0.0, 4.0, r.size.height / 2.0});
        }
    });

    for (const LabelLine& line : labelLines()) {
        plat::TextAttributes attributes = keyLabelAttributes(line.fontSize);
        attributes.color = titleColor;
        plat::AttributedString(line.text, attributes).drawAtPoint(ctx, line.rect.origin);
    }
}

// Tries full size on one line, then the name over its octave, then one line in a smaller size.
std::vector<QXKeyboardKey::LabelLine> QXKeyboardKey::labelLines() const {
    if (!displayNoteName) return {};
    const plat::Rect r = bounds();
    const auto measure = [](const std::string& text, double size) {
        // Measures with the same attributes that draw uses, so the computed places fit the drawn
        // text.
        return plat::AttributedString(text, keyLabelAttributes(size)).size();
    };
    const auto line = [&](const std::string& text, double size, double y) {
        const plat::Size s = measure(text, size);
        return LabelLine{text, size, {(r.size.width - s.width) / 2.0, y, s.width, s.height}};
    };
    const double y = r.size.height - 25.0;
    const std::string text = labelText();
    const double room = r.size.width - 2.0 * kLabelSideRoom;
    const double width = measure(text, kLabelFontSize).width;
    // With no room at all (6 wide or less) the full size stays, since scaling by a zero or
    // negative room makes no sense.
    if (width <= room || room <= 0.0) return {line(text, kLabelFontSize, y)};
    // Too narrow for the whole name: the note over its octave ("E" over "2") where the key is tall
    // enough, both lines at the size the wider one fits.
    const std::size_t cut = text.find_last_not_of("-0123456789") + 1;
    if (cut > 0 && cut < text.size()) {
        const std::string note = text.substr(0, cut), octave = text.substr(cut);
        const double widest = std::max(measure(note, kLabelFontSize).width, measure(octave, kLabelFontSize).width);
        // With room 10 and the wider part 15 wide at 12 pt, both lines get 12 * 10 / 15 = 8 pt.
        const double size = widest > room ? std::max(kMinLabelFontSize, kLabelFontSize * room / widest) : kLabelFontSize;
        const LabelLine low = line(octave, size, y);
        const LabelLine high = line(note, size, y - measure(note, size).height);
        // If the upper line would start above the key, the single smaller line is used instead.
        if (high.rect.minY() >= 0.0) return {high, low};
    }
    return {line(text, std::max(kMinLabelFontSize, kLabelFontSize * room / width), y)};
}

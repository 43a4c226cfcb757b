#include "platform/ui/view/View.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/CairoContext.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "platform/ui/view/ViewAnimation.h"
#include "platform/ui/view/Window.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plat {

namespace {

bool finite(const Rect& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// The factor of a transform that only scales alike on both axes (and moves); 1 for any other.
double uniformScale(const AffineTransform& t) {
    if (t.b != 0.0 || t.c != 0.0 || !(t.a > 0.0) || std::fabs(t.a - t.d) > 1e-12 * t.a) return 1.0;
    return t.a;
}

}  // namespace

View::View(Rect frame) {
    if (!finite(frame)) frame = {};
    bounds_ = {0, 0, frame.width(), frame.height()};
    center_ = frame.center();
}

View::~View() {
    auto animations = animations_;
    for (auto& [property, animation] : animations) ViewAnimation::interrupt(animation);
    for (auto& sub : subviews_) {
        sub->superview_ = nullptr;
        sub->setWindowRecursively(nullptr);
    }
    for (auto& r : recognizers_) r->view_ = nullptr;
}

// --- Geometry ---------------------------------------------------------------------------

Rect View::frame() const {
    if (transform_.isIdentity()) {
        return {center_.x - bounds_.width() / 2.0, center_.y - bounds_.height() / 2.0, bounds_.width(), bounds_.height()};
    }
    return transformToSuperview().apply(bounds_);
}

void View::setFrame(const Rect& frame) {
    if (!finite(frame)) return;
    const Rect f = frame.standardized();
    setCenter(f.center());
    setBounds({bounds_.origin, f.size});
}

void View::setBounds(const Rect& bounds) {
    if (!finite(bounds) || bounds == bounds_) return;
    const bool resized = bounds.size != bounds_.size;
    animateOrSet(Property::bounds, [&] { bounds_ = bounds; });
    if (resized) {
        setNeedsLayout();
        // Other modes show the last drawing scaled or placed in the new bounds.
        if (contentMode_ == ContentMode::redraw || !backing_) setNeedsDisplay();
    }
}

void View::setCenter(Point center) {
    if (!std::isfinite(center.x) || !std::isfinite(center.y) || center == center_) return;
    animateOrSet(Property::center, [&] { center_ = center; });
}

void View::setTransform(const AffineTransform& t) {
    if (t == transform_) return;
    const double before = uniformScale(transform_);
    animateOrSet(Property::transform, [&] { transform_ = t; });
    // Bitmaps below follow the density they now show at.
    if (uniformScale(transform_) != before && window_) redrawSubtree();
}

void View::redrawSubtree() {
    markNeedsDisplay();
    displayRect_.reset();
    for (auto& s : subviews_) s->redrawSubtree();
}

AffineTransform View::transformToSuperview() const {
    return AffineTransform::translation(-bounds_.x() - bounds_.width() / 2.0, -bounds_.y() - bounds_.height() / 2.0)
        .concat(transform_)
        .concat(AffineTransform::translation(center_.x, center_.y));
}

AffineTransform View::presentationToSuperview() const {
    const Rect b = presentationBounds();
    const Point c = presentationCenter();
    return AffineTransform::translation(-b.x() - b.width() / 2.0, -b.y() - b.height() / 2.0)
        .concat(presentationTransform())
        .concat(AffineTransform::translation(c.x, c.y));
}

AffineTransform View::transformToRoot() const {
    AffineTransform t;
    for (const View* v = this; v->superview_; v = v->superview_) t = t.concat(v->transformToSuperview());
    return t;
}

// --- Hierarchy --------------------------------------------------------------------------

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    if (!view || view.get() == this || isDescendantOf(view.get())) return;
    const Color oldTint = view->tintColor();
    if (view->superview_ == this) {
        auto& subs = subviews_;
        auto it = std::find(subs.begin(), subs.end(), view);
        const std::size_t at = static_cast<std::size_t>(it - subs.begin());
        subs.erase(it);
        if (index > at) --index;
        subs.insert(subs.begin() + static_cast<std::ptrdiff_t>(std::min(index, subs.size())), view);
        view->invalidateOnScreen();
        return;
    }
    if (view->superview_) view->detach();
    view->willMoveToSuperview(this);
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    view->superview_ = this;
    extentChanged();
    view->setWindowRecursively(window_);
    view->didMoveToSuperview();
    didAddSubview(view.get());
    if (!view->tintColor_ && view->tintColor() != oldTint) view->notifyTintChange();
    view->invalidateOnScreen();
    setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == sibling; });
    if (it == subviews_.end()) return addSubview(std::move(view));
    insertSubview(std::move(view), static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == sibling; });
    if (it == subviews_.end()) return insertSubview(std::move(view), 0);
    insertSubview(std::move(view), static_cast<std::size_t>(it - subviews_.begin()));
}

void View::detach() {
    View* parent = superview_;
    if (!parent) return;
    invalidateOnScreen();
    parent->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    // Animations end with the view's place on screen.
    auto animations = animations_;
    for (auto& [property, animation] : animations) ViewAnimation::interrupt(animation);
    auto self = shared();  // keep alive while leaving
    auto& subs = parent->subviews_;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& s) { return s.get() == this; }), subs.end());
    parent->extentChanged();
    superview_ = nullptr;
    setWindowRecursively(nullptr);
    didMoveToSuperview();
    parent->setNeedsLayout();
}

void View::removeFromSuperview() { detach(); }

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    keep->invalidateOnScreen();
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    keep->invalidateOnScreen();
}

void View::exchangeSubviews(std::size_t a, std::size_t b) {
    if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
    std::swap(subviews_[a], subviews_[b]);
    subviews_[a]->invalidateOnScreen();
    subviews_[b]->invalidateOnScreen();
}

bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->superview_) {
        if (v == view) return true;
    }
    return false;
}

View* View::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (auto& s : subviews_) {
        if (View* found = s->viewWithTag(tag)) return found;
    }
    return nullptr;
}

void View::setWindowRecursively(Window* window) {
    if (window_ == window) return;
    willMoveToWindow(window);
    window_ = window;
    if (window) {
        Appearance::apply(*this);
        markNeedsDisplay();
        needsLayout_ = true;
        window->viewNeedsLayout();
    }
    auto subs = subviews_;
    for (auto& s : subs) s->setWindowRecursively(window);
    didMoveToWindow();
    if (host_) host_->hostedViewDidMoveToWindow(window);
}

// --- Flags and colours -------------------------------------------------------------------

void View::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    // Its area is dirtied while it shows: before it hides, after it shows. Draws asked for while
    // hidden wait for the view to show, which composites its area.
    if (hidden) invalidateOnScreen();
    hidden_ = hidden;
    extentChanged();
    if (!hidden) invalidateOnScreen();
    if (superview_) superview_->subviewHiddenDidChange(this);
}

void View::setAlpha(double alpha) {
    alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    if (alpha == alpha_ && !animations_.count(Property::alpha)) return;
    animateOrSet(Property::alpha, [&] { alpha_ = alpha; });
}

void View::setClipsToBounds(bool clips) {
    if (clips == clipsToBounds_) return;
    clipsToBounds_ = clips;
    extentChanged();
    invalidateOnScreen();
}

double View::contentScaleFactor() const {
    if (contentScale_ > 0.0) return contentScale_;
    if (!window_) return Image::defaultScale();
    // The density the view shows at: inside uniformly scaled ancestors the bitmap takes their
    // scale, so it is drawn once at its size on screen and composited pixel for pixel.
    return std::clamp(window_->scale() * uniformScaleToRoot(), 0.125, 8.0);
}

double View::uniformScaleToRoot() const {
    double s = 1.0;
    for (const View* v = this; v->superview_; v = v->superview_) s *= uniformScale(v->transform_);
    return s;
}

void View::setContentScaleFactor(double scale) {
    contentScale_ = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
    setNeedsDisplay();
}

void View::setBackgroundColor(std::optional<Color> color) {
    if (color == backgroundColor_) return;
    animateOrSet(Property::backgroundColor, [&] { backgroundColor_ = color; });
}

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_) {
        if (v->tintColor_) return *v->tintColor_;
    }
    return Color::named("mainColor").value_or(Color::rgb(0, 0.48, 1));
}

void View::setTintColor(std::optional<Color> color) {
    if (color == tintColor_) return;
    const Color before = tintColor();
    tintColor_ = color;
    if (tintColor() != before) notifyTintChange();
}

void View::notifyTintChange() {
    tintColorDidChange();
    auto subs = subviews_;
    for (auto& s : subs) {
        if (!s->tintColor_) s->notifyTintChange();
    }
}

void View::setCornerRadius(double radius) {
    radius = std::isfinite(radius) ? std::max(0.0, radius) : 0.0;
    if (radius == layer_.cornerRadius) return;
    layer_.cornerRadius = radius;
    invalidateOnScreen();
}

void View::setBorder(double width, const Color& color) {
    width = std::isfinite(width) ? std::max(0.0, width) : 0.0;
    if (width == layer_.borderWidth && color == layer_.borderColor) return;
    layer_.borderWidth = width;
    layer_.borderColor = color;
    invalidateOnScreen();
}

void View::setShadow(const Color& color, double opacity, Size offset, double radius) {
    opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
    radius = std::isfinite(radius) ? std::max(0.0, radius) : 0.0;
    if (color == layer_.shadowColor && opacity == layer_.shadowOpacity && offset == layer_.shadowOffset &&
        radius == layer_.shadowRadius) {
        return;
    }
    // A view without a painted background casts nothing: the new shadow changes no pixel.
    const bool castBefore = castsShadow();
    if (castBefore) invalidateOnScreen();
    layer_.shadowColor = color;
    layer_.shadowOpacity = opacity;
    layer_.shadowOffset = offset;
    layer_.shadowRadius = radius;
    if (!castBefore && !castsShadow()) return;
    extentChanged();
    invalidateOnScreen();
}

bool View::castsShadow() const {
    if (layer_.shadowOpacity <= 0.0) return false;
    const auto painted = [](const std::optional<Color>& c) { return c && c->alpha > 0.0; };
    return painted(backgroundColor_) || painted(presentationBackgroundColor());
}

Rect View::withShadow(const Rect& area) const {
    if (!castsShadow()) return area;
    return area.insetBy(-layer_.shadowRadius * 2.0 - std::fabs(layer_.shadowOffset.width),
                        -layer_.shadowRadius * 2.0 - std::fabs(layer_.shadowOffset.height));
}

// --- Drawing and layout ------------------------------------------------------------------

std::optional<Rect> View::ancestorClip() const {
    // Carried up in each superview's coordinates, where it meets that superview's own clip.
    std::optional<Rect> clip;
    for (const View* v = this; v->superview_; v = v->superview_) {
        if (clip) {
            const AffineTransform toSuperview = v->transformToSuperview();
            clip = v->animations_.empty()
                       ? toSuperview.apply(*clip)
                       : toSuperview.apply(*clip).unionWith(v->presentationToSuperview().apply(*clip));
        }
        const View* up = v->superview_;
        if (!up->clipsToBounds_) continue;
        const Rect own = up->bounds_.unionWith(up->presentationBounds());
        clip = clip ? clip->intersection(own) : own;
        if (clip->isEmpty()) return Rect{};
    }
    return clip;
}

bool View::hiddenInWindow() const {
    for (const View* v = this; v->superview_; v = v->superview_)
        if (v->hidden_) return true;
    return false;
}

void View::invalidateInWindow(const Rect& windowRect) {
    // What a clipping ancestor cuts away never shows: a view scrolled or paged out of sight
    // changes nothing on screen, and neither does a hidden one or one under a hidden ancestor.
    if (hiddenInWindow()) return;
    const std::optional<Rect> clip = ancestorClip();
    if (!clip) return window_->invalidate(windowRect);
    const Rect shown = windowRect.intersection(*clip);
    if (!shown.isEmpty()) window_->invalidate(shown);
}

void View::invalidateOnScreen() {
    if (!window_ || hiddenInWindow()) return;
    invalidateShownOnScreen();
}

void View::invalidateShownOnScreen() {
    // Where the view is and where it is shown (they differ while it animates), with its shadow,
    // less what its clipping ancestors cut away.
    const std::optional<Rect> clip = ancestorClip();
    if (!clip || !clip->isEmpty()) {
        AffineTransform model, presented;
        for (const View* v = this; v->superview_; v = v->superview_) {
            const AffineTransform toSuperview = v->transformToSuperview();
            model = model.concat(toSuperview);
            presented = presented.concat(v->animations_.empty() ? toSuperview : v->presentationToSuperview());
        }
        const Rect area = withShadow(bounds_.unionWith(presentationBounds()));
        const Rect shown = model.apply(area).unionWith(presented.apply(area));
        window_->invalidate(clip ? shown.intersection(*clip) : shown);
    }
    if (!clipsToBounds_) {
        for (auto& s : subviews_)
            if (!s->hidden_) s->invalidateShownOnScreen();
    }
}

void View::markNeedsDisplay() {
    needsDisplay_ = true;
    if (window_) window_->viewNeedsDisplay();
}

void View::setNeedsDisplay() {
    if (window_ && !needsDisplay_ && backing_ && backingWhole_ && backingSize_ == bounds_.size && !drawingWouldChange()) {
        return;
    }
    // Asked again before it showed (it is out of sight): its place was invalidated already.
    if (window_ && needsDisplay_ && !displayRect_) return;
    markNeedsDisplay();
    displayRect_.reset();
    if (!window_) return;
    invalidateInWindow(transformToRoot().apply(bounds_));
}

void View::setNeedsDisplayInRect(const Rect& rect) {
    if (!finite(rect)) return setNeedsDisplay();
    const Rect r = rect.standardized().intersection(bounds_);
    if (r.isEmpty()) return;
    if (!needsDisplay_) displayRect_ = r;
    else if (displayRect_) displayRect_ = displayRect_->unionWith(r);
    markNeedsDisplay();
    if (!window_) return;
    invalidateInWindow(transformToRoot().apply(r));
}

Rect View::pendingDisplayRect() const {
    if (!needsDisplay_) return {};
    return displayRect_.value_or(bounds_);
}

void View::setContentMode(ContentMode mode) {
    if (mode == contentMode_) return;
    contentMode_ = mode;
    if (backingSize_ != bounds_.size) invalidateOnScreen();
}

void View::draw(DrawingContext&, const Rect&) { baseDrawReached_ = true; }

void View::setNeedsLayout() {
    needsLayout_ = true;
    if (window_) window_->viewNeedsLayout();
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        needsLayout_ = false;
        if (host_) host_->hostedViewWillLayoutSubviews();
        layoutSubviews();
        if (host_) host_->hostedViewDidLayoutSubviews();
    }
    auto subs = subviews_;
    for (auto& s : subs) s->layoutIfNeeded();
}

void View::sizeToFit() {
    const Size s = sizeThatFits(bounds_.size);
    const Rect f = frame();
    setFrame({f.origin, s});
}

void View::updateBacking() {
    if (!needsDisplay_) return;
    needsDisplay_ = false;
    const std::optional<Rect> part = std::exchange(displayRect_, std::nullopt);
    const double scale = contentScaleFactor();
    const int w = static_cast<int>(std::ceil(bounds_.width() * scale - 1e-6));
    const int h = static_cast<int>(std::ceil(bounds_.height() * scale - 1e-6));
    if (w <= 0 || h <= 0) {
        backing_ = {};
        return;
    }
    if (!drawsContent_ || !backing_) {
        // Find out whether the view draws anything before giving it a bitmap.
        RecordingContext probe(bounds_.size, 1.0);
        probe.translate(-bounds_.x(), -bounds_.y());
        baseDrawReached_ = false;
        draw(probe, bounds_);
        drawsContent_ = !(baseDrawReached_ && probe.operations().empty());
        if (!drawsContent_) {
            backing_ = {};
            return;
        }
    }
    const bool reuse = backing_ && backing_.pixelWidth() == w && backing_.pixelHeight() == h &&
                       backing_.scale() == scale && backingSize_ == bounds_.size;
    if (!reuse) backing_ = Image::blank(bounds_.size, scale);
    backingSize_ = bounds_.size;
    CairoContext ctx(backing_);
    Rect area{0, 0, bounds_.width(), bounds_.height()};
    if (reuse && part) {
        // Only the pixels under the asked part, widened to whole pixels.
        const Rect r = part->offsetBy(-bounds_.x(), -bounds_.y());
        const double x0 = std::floor(r.x() * scale + 1e-6) / scale, y0 = std::floor(r.y() * scale + 1e-6) / scale;
        const double x1 = std::ceil(r.maxX() * scale - 1e-6) / scale, y1 = std::ceil(r.maxY() * scale - 1e-6) / scale;
        // Up to the bitmap's last pixels: a size that ends inside a pixel leaves nothing of the
        // last drawing there.
        const Rect pixels{0, 0, w / scale, h / scale};
        const Rect cleared = Rect{x0, y0, x1 - x0, y1 - y0}.intersection(pixels);
        ctx.clipToRect(cleared);
        ctx.clearRect(cleared);
        area = cleared.intersection(area);
    } else if (reuse) {
        // A whole drawing starts from a transparent bitmap, as a new bitmap does.
        ctx.clearTarget();
    }
    ctx.translate(-bounds_.x(), -bounds_.y());
    // A part drawn leaves the rest as it was: only a whole drawing is one a view may keep track of.
    backingWhole_ = !(reuse && part);
    drawingBacking_ = backingWhole_;
    draw(ctx, area.offsetBy(bounds_.x(), bounds_.y()));
    drawingBacking_ = false;
    ctx.flush();
    if (window_) window_->countDraw();
}

namespace {

bool meetsAny(const Rect& r, const std::vector<Rect>& dirty) {
    for (const Rect& d : dirty) {
        if (r.intersects(d)) return true;
    }
    return false;
}

// Whether extent (bounds coordinates, mapped to the root by toRoot) meets the region within clip;
// widened a little, so that rounding in the mapping never leaves out a view the walk would paint.
bool meetsRegion(const AffineTransform& toRoot, const Rect& extent, const Rect& clip, const std::vector<Rect>& dirty) {
    constexpr double kSlack = 1e-6;
    return meetsAny(toRoot.apply(extent.insetBy(-kSlack, -kSlack)).intersection(clip), dirty);
}

// The parts of r outside the first n rectangles of cover, in out, at most kMaxPieces of them;
// false when there would be more (out is then left empty).
constexpr std::size_t kMaxPieces = 24;
bool uncoveredParts(const Rect& r, const std::vector<Rect>& cover, std::size_t n, std::vector<Rect>& out,
                    std::vector<Rect>& scratch) {
    out.assign(1, r);
    for (std::size_t i = n; i-- > 0 && !out.empty();) {
        const Rect& c = cover[i];
        scratch.clear();
        for (const Rect& p : out) {
            const Rect in = p.intersection(c);
            if (in.isEmpty()) {
                scratch.push_back(p);
                continue;
            }
            if (in.minY() > p.minY()) scratch.push_back({p.minX(), p.minY(), p.width(), in.minY() - p.minY()});
            if (in.maxY() < p.maxY()) scratch.push_back({p.minX(), in.maxY(), p.width(), p.maxY() - in.maxY()});
            if (in.minX() > p.minX()) scratch.push_back({p.minX(), in.minY(), in.minX() - p.minX(), in.height()});
            if (in.maxX() < p.maxX()) scratch.push_back({in.maxX(), in.minY(), p.maxX() - in.maxX(), in.height()});
        }
        out.swap(scratch);
        if (out.size() > kMaxPieces) {
            out.clear();
            return false;
        }
    }
    return true;
}

double areaOf(const std::vector<Rect>& rects) {
    double a = 0.0;
    for (const Rect& r : rects) a += r.width() * r.height();
    return a;
}

bool axisAligned(const AffineTransform& t) { return t.b == 0.0 && t.c == 0.0 && t.a > 0.0 && t.d > 0.0; }

// The whole device pixels inside r (root space at scale).
Rect wholePixelsInside(const Rect& r, double scale) {
    const double x0 = std::ceil(r.minX() * scale - 1e-6), y0 = std::ceil(r.minY() * scale - 1e-6);
    const double x1 = std::floor(r.maxX() * scale + 1e-6), y1 = std::floor(r.maxY() * scale + 1e-6);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0 / scale, y0 / scale, (x1 - x0) / scale, (y1 - y0) / scale};
}

}  // namespace

bool View::findCovered(const AffineTransform& toRoot, const Rect& clip, const Rect& coverClip,
                       const std::vector<Rect>& dirty, std::vector<Rect>& cover, bool addsCover, std::uint64_t pass,
                       double deviceScale) {
    const double a = presentationAlpha();
    if (hidden_ || a <= 0.001) return true;
    const AffineTransform mine = presentationToSuperview().concat(toRoot);
    // A subtree outside the region paints nothing there and hides nothing.
    if (!meetsRegion(mine, paintedExtent(), clip, dirty)) return true;
    const Rect pb = presentationBounds();
    // Inside a transparency group nothing is opaque to what lies outside it.
    const bool adds = addsCover && a >= 0.999 && axisAligned(mine);
    Rect innerClip = clip, innerCoverClip = coverClip;
    if (clipsToBounds_) {
        const Rect mineRect = mine.apply(pb);
        innerClip = clip.intersection(mineRect);
        // The composite leaves it out as a whole.
        if (!meetsAny(innerClip, dirty)) return true;
        // The rectangle inside the rounded clip, corners and all.
        const double inset = layer_.cornerRadius * 0.3;
        innerCoverClip = coverClip.intersection(mine.apply(pb.insetBy(inset, inset)));
    }
    // Rectangles from here on come from this view's own subtree, painted above it.
    const std::size_t outer = cover.size();
    bool allCovered = true;
    for (std::size_t i = subviews_.size(); i-- > 0;) {
        View* const s = subviews_[i].get();
        allCovered = s->findCovered(mine, innerClip, innerCoverClip, dirty, cover, adds, pass, deviceScale) && allCovered;
    }
    const Rect area = withShadow(pb);
    const Rect painted = mine.apply(area).intersection(clip);
    // Outside the region the composite paints nothing of the view and needs no cover from it.
    if (!meetsAny(painted, dirty)) return allCovered;
    // A border is drawn over the subviews: only views in front of the whole subtree hide it.
    const std::size_t hiding = layer_.borderWidth > 0.0 ? outer : cover.size();
    bool selfCovered = false;
    if (!painted.isEmpty() && hiding > 0) {
        static std::vector<Rect> scratch;
        // A bitmap lands on the nearest whole pixels, up to a pixel past the view's own edges.
        const Rect reach = painted.insetBy(-1.0 / deviceScale, -1.0 / deviceScale);
        if (uncoveredParts(reach, cover, hiding, uncovered_, scratch)) {
            selfCovered = uncovered_.empty();
            // Worth a clip where a good part is hidden; the parts widened to whole device pixels
            // (the edges of cover are whole already), as the bitmap lands on whole pixels.
            if (!selfCovered && axisAligned(mine) && areaOf(uncovered_) < 0.8 * painted.width() * painted.height()) {
                for (Rect& r : uncovered_) {
                    const double x0 = std::floor(r.minX() * deviceScale + 1e-6), y0 = std::floor(r.minY() * deviceScale + 1e-6);
                    const double x1 = std::ceil(r.maxX() * deviceScale - 1e-6), y1 = std::ceil(r.maxY() * deviceScale - 1e-6);
                    r = mine.inverted().apply(Rect{x0 / deviceScale, y0 / deviceScale, (x1 - x0) / deviceScale,
                                                   (y1 - y0) / deviceScale});
                }
                partsPass_ = pass;
            }
        }
    }
    if (selfCovered) selfCoveredPass_ = pass;
    const bool treeCovered = allCovered && (painted.isEmpty() || selfCovered);
    if (treeCovered) treeCoveredPass_ = pass;
    if (adds && !selfCovered) {
        // Whole pixels only, and a pixel in from the edges: a bitmap may land up to half a pixel
        // off the view's own place.
        auto add = [&](const Rect& r) {
            const double pixel = 1.0 / deviceScale;
            const Rect c = wholePixelsInside(mine.apply(r).insetBy(pixel, pixel).intersection(coverClip), deviceScale);
            if (!c.isEmpty()) cover.push_back(c);
        };
        const auto bg = presentationBackgroundColor();
        if (bg && bg->alpha >= 1.0 && layer_.cornerRadius <= 0.0) add(pb);
        // The content covers what it promises when drawn for the bounds shown, or drawn now.
        if (backingSize_ == pb.size || drawsInPlace_ || (needsDisplay_ && bounds_.size == pb.size)) {
            const Rect content = opaqueContentRect().intersection(pb);
            if (!content.isEmpty()) add(content);
        }
    }
    return treeCovered;
}

void View::composite(DrawingContext& ctx, const AffineTransform& toRoot, const AffineTransform& pending,
                     const std::vector<Rect>& dirty, const Rect& clip, bool useBacking) {
    if (hidden_) return;
    const std::uint64_t pass = useBacking && window_ ? window_->renderPass() : 0;
    if (pass != 0 && treeCoveredPass_ == pass) return;
    const bool selfCovered = pass != 0 && selfCoveredPass_ == pass;
    const double a = presentationAlpha();
    if (a <= 0.001) return;
    const AffineTransform local = presentationToSuperview();
    const AffineTransform mine = local.concat(toRoot);
    // Nothing of the subtree reaches the region: it is not walked.
    if (pass != 0) {
        if (!meetsRegion(mine, paintedExtent(), clip, dirty)) return;
        ++window_->lastVisitCount_;
    }
    const Rect pb = presentationBounds();
    const Rect area = withShadow(pb);
    const bool inDirty = meetsAny(mine.apply(area).intersection(clip), dirty);
    if (clipsToBounds_ && !inDirty) return;
    const bool selfVisible = inDirty && !selfCovered;
    const bool fadesInOnePaint = a < 0.999 && subviews_.empty() && layer_.borderWidth <= 0.0 && !clipsToBounds_ &&
                                 !presentationBackgroundColor() && drawsInOnePaint();
    const bool group = a < 0.999 && !fadesInOnePaint;
    // What an ancestor clips away never shows, however far the subviews reach.
    const Rect innerClip = clipsToBounds_ ? clip.intersection(mine.apply(pb)) : clip;
    // draw() may change the hierarchy. In the window's pass a view about to draw holds itself and
    // its ancestors until the pass ends, and a walk that draws nothing takes no references; any
    // other pass holds each subview while it composites.
    auto compositeSubviews = [&](const AffineTransform& here) {
        for (std::size_t i = 0; i < subviews_.size(); ++i) {
            if (pass != 0) {
                subviews_[i]->composite(ctx, mine, here, dirty, innerClip, useBacking);
            } else {
                const std::shared_ptr<View> s = subviews_[i];
                s->composite(ctx, mine, here, dirty, innerClip, useBacking);
            }
        }
    };
    if (!selfVisible && !group && !clipsToBounds_) {
        // Nothing of this view shows in the dirty region: only its subviews may, and they take
        // this view's place in the context's space along.
        if (!subviews_.empty()) compositeSubviews(local.concat(pending));
        return;
    }

    ctx.saveGState();
    ctx.concat(local.concat(pending));
    if (group) {
        // The layer's bitmap covers what the subtree paints, not the whole region.
        ctx.clipToRect(paintedExtent());
        ctx.setAlpha(a);
        ctx.beginTransparencyLayer();
    } else if (fadesInOnePaint) {
        ctx.setAlpha(ctx.state().alpha * a);
    }
    const double radius = layer_.cornerRadius;
    // Only the parts not hidden by opaque views in front get the view's own painting.
    const bool inParts = selfVisible && pass != 0 && partsPass_ == pass;
    auto clipToParts = [&] {
        ctx.saveGState();
        ctx.beginPath();
        for (const Rect& r : uncovered_) ctx.addRect(r);
        ctx.clip();
    };
    if (selfVisible) {
        if (inParts) clipToParts();
        const auto bg = presentationBackgroundColor();
        if (layer_.shadowOpacity > 0.0 && bg && bg->alpha > 0.0) {
            ctx.saveGState();
            ctx.setShadow(layer_.shadowOffset, layer_.shadowRadius * 2.0,
                          layer_.shadowColor.withAlpha(layer_.shadowColor.alpha * layer_.shadowOpacity));
            ctx.setFillColor(*bg);
            ctx.beginPath();
            ctx.addRoundedRect(pb, radius);
            ctx.fillPath();
            ctx.restoreGState();
        } else if (bg && bg->alpha > 0.0) {
            ctx.setFillColor(*bg);
            ctx.beginPath();
            ctx.addRoundedRect(pb, radius);
            ctx.fillPath();
        }
        if (inParts) ctx.restoreGState();
    }
    if (clipsToBounds_) {
        ctx.beginPath();
        ctx.addRoundedRect(pb, radius);
        ctx.clip();
    }
    if (selfVisible) {
        if (inParts) clipToParts();
        if (useBacking && drawsInPlace(ctx)) {
            // No bitmap: the drawing goes straight into the window.
            holdForPass(pass);
            drawsInPlace_ = true;
            needsDisplay_ = false;
            displayRect_.reset();
            backing_ = {};
            ctx.saveGState();
            drawingInPlace_ = true;
            draw(ctx, bounds_);
            drawingInPlace_ = false;
            ctx.restoreGState();
            if (window_) window_->countDraw();
        } else if (useBacking) {
            drawsInPlace_ = false;
            // A bitmap drawn for another density (the view moved under a scaled ancestor) is
            // drawn again; the rest of the view outside the region follows in the next pass.
            if (backing_ && std::fabs(backing_.scale() - contentScaleFactor()) > 1e-6 && !needsDisplay_) {
                needsDisplay_ = true;
                displayRect_.reset();
                window_->invalidate(mine.apply(pb));
            }
            if (needsDisplay_) holdForPass(pass);
            updateBacking();
            // Pixel for pixel when the bounds keep the size drawn for; else by the content mode.
            if (backing_ && backingSize_ == pb.size) {
                ctx.drawImage(backing_, {pb.origin, backing_.size()});
            } else if (backing_ && backingSize_.width > 0.0 && backingSize_.height > 0.0) {
                // The bitmap's last pixels may reach past the size drawn for: scale them alike.
                Rect r = contentRect(contentMode_, backingSize_, pb);
                r.size.width *= backing_.size().width / backingSize_.width;
                r.size.height *= backing_.size().height / backingSize_.height;
                ctx.drawImage(backing_, r);
            }
        } else {
            ctx.saveGState();
            draw(ctx, bounds_);
            ctx.restoreGState();
        }
        if (inParts) ctx.restoreGState();
    }
    compositeSubviews(AffineTransform{});
    if (selfVisible && layer_.borderWidth > 0.0) {
        ctx.setStrokeColor(layer_.borderColor);
        ctx.setLineWidth(layer_.borderWidth);
        ctx.beginPath();
        ctx.addRoundedRect(pb.insetBy(layer_.borderWidth / 2.0, layer_.borderWidth / 2.0),
                           std::max(0.0, radius - layer_.borderWidth / 2.0));
        ctx.strokePath();
    }
    if (group) ctx.endTransparencyLayer();
    ctx.restoreGState();
}

void View::holdForPass(std::uint64_t pass) {
    if (pass == 0 || !window_) return;
    // Up to the first view held already: its ancestors are held with it.
    for (View* v = this; v && v != window_ && v->heldPass_ != pass; v = v->superview_) {
        v->heldPass_ = pass;
        if (auto held = v->shared()) window_->passHolds_.push_back(std::move(held));
    }
}

Rect View::paintedExtent() const {
    bool keep = false;
    return subtreeExtent(keep);
}

Rect View::subtreeExtent(bool& keep) const {
    keep = true;
    if (extentKnown_) return extent_;
    keep = animations_.empty();
    Rect area = withShadow(presentationBounds());
    if (!clipsToBounds_) {
        for (const auto& s : subviews_) {
            if (s->hidden_) continue;
            bool kept = false;
            const Rect e = s->subtreeExtent(kept);
            keep = keep && kept;
            area = area.unionWith(s->presentationToSuperview().apply(e));
        }
    }
    if (keep) {
        extent_ = area;
        extentKnown_ = true;
    }
    return area;
}

void View::extentChanged() {
    // Up to the root: a hidden or clipped-away ancestor may hold no extent while its own do.
    for (View* v = this; v; v = v->superview_) v->extentKnown_ = false;
}

void View::drawHierarchy(DrawingContext& context) {
    layoutIfNeeded();
    const Rect everywhere{-1e9, -1e9, 2e9, 2e9};
    composite(context, AffineTransform{}, AffineTransform{}, {everywhere}, everywhere, false);
}

// --- Hit testing and coordinates -----------------------------------------------------------

View* View::hitTest(Point point, const Event* event) {
    if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
    if (!pointInside(point, event)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const Point local = (*it)->transformToSuperview().inverted().apply(point);
        if (View* hit = (*it)->hitTest(local, event)) return hit;
    }
    return this;
}

bool View::pointInside(Point point, const Event*) const { return bounds_.contains(point); }

Point View::convertPoint(Point point, const View* to) const {
    const Point root = transformToRoot().apply(point);
    return to ? to->transformToRoot().inverted().apply(root) : root;
}

Point View::convertPointFrom(Point point, const View* from) const {
    const Point root = from ? from->transformToRoot().apply(point) : point;
    return transformToRoot().inverted().apply(root);
}

Rect View::convertRect(const Rect& rect, const View* to) const {
    const AffineTransform t = to ? transformToRoot().concat(to->transformToRoot().inverted()) : transformToRoot();
    return t.apply(rect);
}

Rect View::convertRectFrom(const Rect& rect, const View* from) const {
    const AffineTransform t =
        from ? from->transformToRoot().concat(transformToRoot().inverted()) : transformToRoot().inverted();
    return t.apply(rect);
}

Point View::convertPointFromWindow(Point windowPoint) const { return transformToRoot().inverted().apply(windowPoint); }

// --- Touches and other input -----------------------------------------------------------------

void View::touchesBegan(const TouchSet& touches, const Event* event) {
    if (superview_) superview_->touchesBegan(touches, event);
}
void View::touchesMoved(const TouchSet& touches, const Event* event) {
    if (superview_) superview_->touchesMoved(touches, event);
}
void View::touchesEnded(const TouchSet& touches, const Event* event) {
    if (superview_) superview_->touchesEnded(touches, event);
}
void View::touchesCancelled(const TouchSet& touches, const Event* event) {
    if (superview_) superview_->touchesCancelled(touches, event);
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    if (recognizer->view_ && recognizer->view_ != this) recognizer->view_->removeGestureRecognizer(recognizer.get());
    if (recognizer->view_ == this) return;
    recognizer->view_ = this;
    recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& r) { return r.get() == recognizer; });
    if (it == recognizers_.end()) return;
    auto keep = *it;
    recognizers_.erase(it);
    if (window_) window_->forgetRecognizer(keep.get());
    keep->reset();
    keep->view_ = nullptr;
}

bool View::secondaryClick(Point point) {
    if (secondaryClick_) {
        secondaryClick_(*this, point);
        return true;
    }
    return superview_ ? superview_->secondaryClick(transformToSuperview().apply(point)) : false;
}

bool View::scrollWheel(Point point, double dx, double dy) {
    return superview_ ? superview_->scrollWheel(transformToSuperview().apply(point), dx, dy) : false;
}

// --- Animation -------------------------------------------------------------------------------

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
    ViewAnimation::run(duration, 0.0, {}, animations, std::move(completion));
}

void View::animate(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    ViewAnimation::run(duration, delay, options, animations, std::move(completion));
}

void View::removeAllAnimations() {
    auto animations = animations_;
    for (auto& [property, animation] : animations) ViewAnimation::interrupt(animation);
}

double View::presentationAlpha() const {
    auto it = animations_.find(Property::alpha);
    return it == animations_.end() ? alpha_ : std::get<double>(it->second->valueAt(MainQueue::main().now()));
}

Point View::presentationCenter() const {
    auto it = animations_.find(Property::center);
    return it == animations_.end() ? center_ : std::get<Point>(it->second->valueAt(MainQueue::main().now()));
}

Rect View::presentationBounds() const {
    auto it = animations_.find(Property::bounds);
    return it == animations_.end() ? bounds_ : std::get<Rect>(it->second->valueAt(MainQueue::main().now()));
}

AffineTransform View::presentationTransform() const {
    auto it = animations_.find(Property::transform);
    return it == animations_.end() ? transform_
                                   : std::get<AffineTransform>(it->second->valueAt(MainQueue::main().now()));
}

std::optional<Color> View::presentationBackgroundColor() const {
    auto it = animations_.find(Property::backgroundColor);
    return it == animations_.end()
               ? backgroundColor_
               : std::get<std::optional<Color>>(it->second->valueAt(MainQueue::main().now()));
}

void View::animateOrSet(Property p, const std::function<void()>& set) {
    auto model = [this](Property q) -> ViewAnimation::Value {
        switch (q) {
            case Property::center: return center_;
            case Property::bounds: return bounds_;
            case Property::transform: return transform_;
            case Property::alpha: return alpha_;
            default: return backgroundColor_;
        }
    };
    auto shown = [this](Property q) -> ViewAnimation::Value {
        switch (q) {
            case Property::center: return presentationCenter();
            case Property::bounds: return presentationBounds();
            case Property::transform: return presentationTransform();
            case Property::alpha: return presentationAlpha();
            default: return presentationBackgroundColor();
        }
    };
    // The alpha leaves where the view paints as it was: one invalidation serves, and the painted
    // extents up to the root stay known.
    const bool moves = p != Property::alpha;
    invalidateOnScreen();
    if (ViewAnimation::Group* group = ViewAnimation::openGroup()) {
        ViewAnimation::Value from = group->options.beginFromCurrentState ? shown(p) : model(p);
        set();
        if (moves) extentChanged();
        ViewAnimation::Value to = model(p);
        if (from != to) ViewAnimation::begin(*this, p, std::move(from), std::move(to));
    } else {
        set();
        if (moves) extentChanged();
        if (auto it = animations_.find(p); it != animations_.end()) {
            auto animation = it->second;
            ViewAnimation::interrupt(animation);
        }
    }
    if (moves) invalidateOnScreen();
}

}  // namespace plat

#include "platform/ui/view/Window.h"

#include "platform/ui/graphics/CairoContext.h"
#include "platform/ui/view/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

constexpr double kMultiTapInterval = 0.35;  // seconds between taps that count as one multi-tap
constexpr double kMultiTapSlop = 20.0;      // points a later tap may land from the first
constexpr std::size_t kMaxDirtyRects = 8;

bool terminal(GestureState s) {
    return s == GestureState::ended || s == GestureState::cancelled || s == GestureState::failed;
}

void collectRecognizers(View& view, std::vector<std::shared_ptr<GestureRecognizer>>& out) {
    out.insert(out.end(), view.gestureRecognizers().begin(), view.gestureRecognizers().end());
    for (const auto& s : view.subviews()) collectRecognizers(*s, out);
}

// The parts of r outside every rectangle of cover, in out; false when there would be more than
// a few (out is then to be ignored).
bool outsideCover(const Rect& r, const std::vector<Rect>& cover, std::vector<Rect>& out) {
    constexpr std::size_t kMaxParts = 128;
    out.assign(1, r);
    std::vector<Rect> next;
    for (const Rect& c : cover) {
        next.clear();
        for (const Rect& p : out) {
            const Rect in = p.intersection(c);
            if (in.isEmpty()) {
                next.push_back(p);
                continue;
            }
            if (in.minY() > p.minY()) next.push_back({p.minX(), p.minY(), p.width(), in.minY() - p.minY()});
            if (in.maxY() < p.maxY()) next.push_back({p.minX(), in.maxY(), p.width(), p.maxY() - in.maxY()});
            if (in.minX() > p.minX()) next.push_back({p.minX(), in.minY(), in.minX() - p.minX(), in.height()});
            if (in.maxX() < p.maxX()) next.push_back({in.maxX(), in.minY(), p.maxX() - in.maxX(), in.height()});
        }
        out.swap(next);
        if (out.size() > kMaxParts) return false;
        if (out.empty()) break;
    }
    return true;
}

}  // namespace

Window::Window(Rect frame, double scale) : View(frame), scale_(std::isfinite(scale) && scale > 0 ? scale : 1.0) {
    window_ = this;
    allocateFramebuffer();
}

void Window::allocateFramebuffer() {
    framebuffer_ = Image::blank(bounds().size, scale_);
    dirty_.clear();
    invalidate(bounds());
    // Every backing bitmap follows the new scale.
    std::function<void(View&)> mark = [&](View& v) {
        v.needsDisplay_ = true;
        for (auto& s : v.subviews_) mark(*s);
    };
    mark(*this);
    needsDisplayPass_ = true;
}

void Window::setScale(double scale) {
    if (!(std::isfinite(scale) && scale > 0.0) || scale == scale_) return;
    scale_ = scale;
    allocateFramebuffer();
}

void Window::resize(Size size) {
    if (!(size.width >= 0 && size.height >= 0) || size == bounds().size) return;
    if (fixedSize_ && size != *fixedSize_) return;
    setBounds({0, 0, size.width, size.height});
    setCenter({size.width / 2.0, size.height / 2.0});
    allocateFramebuffer();
}

// --- Input -----------------------------------------------------------------------------------

void Window::receiveTouches(const std::vector<TouchInput>& changes, double timestamp) {
    received_.push_back({changes, timestamp});
}

void Window::deliverReceived() {
    while (!received_.empty()) {
        const ReceivedTouches next = std::move(received_.front());
        received_.pop_front();
        handleTouches(next.changes, next.timestamp);
    }
}

void Window::pumpInput() {
    if (pumping_) return;
    pumping_ = true;
    if (inputPump_) inputPump_();
    deliverReceived();
    pumping_ = false;
}

void Window::sendTouches(const std::vector<TouchInput>& changes, double timestamp) {
    deliverReceived();
    handleTouches(changes, timestamp);
}

void Window::handleTouches(const std::vector<TouchInput>& changes, double timestamp) {
    TouchSet began, moved, ended, cancelled;
    for (const TouchInput& in : changes) {
        if (!std::isfinite(in.location.x) || !std::isfinite(in.location.y)) continue;
        auto it = touches_.find(in.identifier);
        if (in.phase == TouchPhase::began) {
            if (it != touches_.end()) continue;  // a second begin of a touch in progress is ignored
            auto touch = std::make_shared<Touch>();
            touch->identifier_ = in.identifier;
            touch->location_ = touch->previousLocation_ = in.location;
            touch->timestamp_ = timestamp;
            touch->force_ = in.force;
            touch->maximumForce_ = in.maximumForce;
            touch->window_ = this;
            const bool again = lastTapTime_ >= 0 && timestamp - lastTapTime_ <= kMultiTapInterval &&
                               std::hypot(in.location.x - lastTapPoint_.x, in.location.y - lastTapPoint_.y) <= kMultiTapSlop;
            touch->tapCount_ = again ? lastTapCount_ + 1 : 1;
            // A real touch is hit-tested with its event: a view may answer a query made without one
            // (as a key's own look-up of its neighbour) differently.
            const Event beganEvent(timestamp, {touch});
            View* hit = hitTest(in.location, &beganEvent);
            if (hit)
                if (View* instead = hit->handOnTouch(in.location)) hit = instead;
            if (hit) touch->view_ = hit->shared();
            for (View* v = hit; v; v = v->superview()) {
                for (auto& r : v->recognizers_) {
                    if (!r->enabled_) continue;
                    if (r->delegate_ && !r->delegate_->gestureRecognizerShouldReceiveTouch(*r, *touch)) continue;
                    if (terminal(r->state_) && r->touches_.empty()) r->reset();
                    touch->recognizers_.push_back(r.get());
                }
            }
            touches_[in.identifier] = touch;
            began.push_back(touch);
            continue;
        }
        if (it == touches_.end()) continue;
        auto touch = it->second;
        touch->previousLocation_ = touch->location_;
        touch->location_ = in.location;
        touch->timestamp_ = timestamp;
        touch->force_ = in.force;
        touch->phase_ = in.phase;
        if (in.phase == TouchPhase::moved || in.phase == TouchPhase::stationary) {
            moved.push_back(touch);
        } else {
            (in.phase == TouchPhase::ended ? ended : cancelled).push_back(touch);
            if (in.phase == TouchPhase::ended) {
                lastTapTime_ = timestamp;
                lastTapPoint_ = in.location;
                lastTapCount_ = touch->tapCount_;
            }
        }
    }
    TouchSet all;
    for (auto& [id, t] : touches_) all.push_back(t);
    const Event event(timestamp, all);
    if (!began.empty()) deliver(TouchPhase::began, began, event);
    if (!moved.empty()) deliver(TouchPhase::moved, moved, event);
    if (!ended.empty()) deliver(TouchPhase::ended, ended, event);
    if (!cancelled.empty()) deliver(TouchPhase::cancelled, cancelled, event);
    for (const auto& t : ended) touches_.erase(t->identifier_);
    for (const auto& t : cancelled) touches_.erase(t->identifier_);
}

void Window::cancelAllTouches(double timestamp) {
    std::vector<TouchInput> changes;
    for (auto& [id, t] : touches_) changes.push_back({id, TouchPhase::cancelled, t->location_, 0.0, t->maximumForce_});
    sendTouches(changes, timestamp);
}

bool Window::holdsBegan(const Touch& t) {
    return std::any_of(t.recognizers_.begin(), t.recognizers_.end(),
                       [](GestureRecognizer* r) { return r->view_ && r->enabled_ && r->blocksBegan(); });
}

bool Window::holdsEnd(const Touch& t) {
    if (!t.deliveredBegan_ && holdsBegan(t)) return true;
    return std::any_of(t.recognizers_.begin(), t.recognizers_.end(),
                       [](GestureRecognizer* r) { return r->view_ && r->enabled_ && r->blocksEnd(); });
}

std::vector<std::shared_ptr<GestureRecognizer>> Window::allRecognizers() {
    std::vector<std::shared_ptr<GestureRecognizer>> all;
    collectRecognizers(*this, all);
    return all;
}

void Window::deliver(TouchPhase phase, const TouchSet& touches, const Event& event) {
    // Recognisers see the touches first, each with the touches that concern it.
    std::vector<std::pair<GestureRecognizer*, TouchSet>> groups;
    for (const auto& t : touches) {
        for (GestureRecognizer* r : t->recognizers_) {
            auto it = std::find_if(groups.begin(), groups.end(), [r](const auto& g) { return g.first == r; });
            if (it == groups.end()) groups.push_back({r, {t}});
            else it->second.push_back(t);
        }
    }
    for (auto& [r, set] : groups) {
        if (!r->view_ || !r->enabled_) continue;
        if (phase == TouchPhase::began) {
            for (auto& t : set) r->touches_.push_back(t);
            r->engaged_ = true;
        }
        if (terminal(r->state_) && phase != TouchPhase::ended && phase != TouchPhase::cancelled) continue;
        switch (phase) {
            case TouchPhase::began: r->touchesBegan(set, event); break;
            case TouchPhase::moved:
            case TouchPhase::stationary: r->touchesMoved(set, event); break;
            case TouchPhase::ended: r->touchesEnded(set, event); break;
            case TouchPhase::cancelled: r->touchesCancelled(set, event); break;
        }
    }
    // Then the views, in one call per view.
    std::vector<std::pair<std::shared_ptr<View>, TouchSet>> perView;
    for (const auto& t : touches) {
        auto view = t->view();
        if (!view || t->cancelledForView_) continue;
        if (phase == TouchPhase::began && !t->deliveredBegan_ && holdsBegan(*t)) {
            t->beganDelayed_ = true;
            continue;
        }
        if (phase == TouchPhase::ended && holdsEnd(*t)) {
            t->endPending_ = true;
            pending_.push_back(t);
            continue;
        }
        if (phase != TouchPhase::began && !t->deliveredBegan_) continue;
        if (phase == TouchPhase::began) {
            if (t->deliveredBegan_) continue;  // released early by a recogniser that failed at once
            t->deliveredBegan_ = true;
        }
        auto it = std::find_if(perView.begin(), perView.end(), [&](const auto& p) { return p.first == view; });
        if (it == perView.end()) perView.push_back({view, {t}});
        else it->second.push_back(t);
    }
    for (auto& [view, set] : perView) {
        switch (phase) {
            case TouchPhase::began: view->touchesBegan(set, &event); break;
            case TouchPhase::moved:
            case TouchPhase::stationary: view->touchesMoved(set, &event); break;
            case TouchPhase::ended: view->touchesEnded(set, &event); break;
            case TouchPhase::cancelled: view->touchesCancelled(set, &event); break;
        }
    }
    if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) {
        for (auto& [r, set] : groups) {
            r->forget(set);
            if (r->touches_.empty() && terminal(r->state_)) r->reset();
        }
    }
}

void Window::recognizerRecognized(GestureRecognizer& recognizer) {
    TouchSet all;
    for (auto& [id, t] : touches_) all.push_back(t);
    const Event event(0.0, all);
    TouchSet mine = recognizer.touches_;
    for (const auto& t : pending_) {
        if (std::find(t->recognizers_.begin(), t->recognizers_.end(), &recognizer) != t->recognizers_.end() &&
            std::find(mine.begin(), mine.end(), t) == mine.end()) {
            mine.push_back(t);
        }
    }
    // Other recognisers of these touches give way unless either may recognise alongside.
    for (const auto& t : mine) {
        for (GestureRecognizer* other : t->recognizers_) {
            if (other == &recognizer || terminal(other->state_)) continue;
            const bool together =
                (recognizer.delegate_ && recognizer.delegate_->gestureRecognizerShouldRecognizeSimultaneously(recognizer, *other)) ||
                (other->delegate_ && other->delegate_->gestureRecognizerShouldRecognizeSimultaneously(*other, recognizer));
            if (together) continue;
            other->setState(other->state_ == GestureState::possible ? GestureState::failed : GestureState::cancelled);
        }
    }
    // Recognisers that wait for this one to fail fail instead.
    for (auto& r : allRecognizers()) {
        if (r.get() != &recognizer && r->dependsOn(&recognizer)) r->requirementRecognized();
    }
    if (recognizer.cancelsTouchesInView_) {
        for (const auto& t : mine) {
            if (t->cancelledForView_) continue;
            t->cancelledForView_ = true;
            auto view = t->view();
            if (view && t->deliveredBegan_) view->touchesCancelled({t}, &event);
        }
    }
    releaseHeldTouches();
}

void Window::recognizerFailed(GestureRecognizer& recognizer) {
    if (recognizer.state_ == GestureState::failed || recognizer.state_ == GestureState::cancelled) {
        for (auto& r : allRecognizers()) {
            if (r.get() != &recognizer && r->dependsOn(&recognizer)) r->requirementFailed();
        }
    }
    releaseHeldTouches();
}

void Window::releaseHeldTouches() {
    TouchSet all;
    for (auto& [id, other] : touches_) all.push_back(other);
    // Beginnings first (a touch may have ended while its beginning was held), then ends.
    TouchSet candidates = all;
    for (const auto& t : pending_) {
        if (std::find(candidates.begin(), candidates.end(), t) == candidates.end()) candidates.push_back(t);
    }
    for (const auto& t : candidates) {
        if (!t->beganDelayed_ || t->deliveredBegan_ || t->cancelledForView_ || t->phase_ == TouchPhase::cancelled ||
            holdsBegan(*t)) {
            continue;
        }
        t->deliveredBegan_ = true;
        if (auto view = t->view()) {
            const Event event(t->timestamp_, all);
            view->touchesBegan({t}, &event);
        }
    }
    auto waiting = pending_;
    for (const auto& t : waiting) {
        if (!t->cancelledForView_ && holdsEnd(*t)) continue;
        pending_.erase(std::remove(pending_.begin(), pending_.end(), t), pending_.end());
        t->endPending_ = false;
        auto view = t->view();
        if (!t->cancelledForView_ && view && t->deliveredBegan_) {
            const Event event(t->timestamp_, all);
            view->touchesEnded({t}, &event);
        }
    }
}

void Window::forgetRecognizer(const GestureRecognizer* recognizer) {
    auto drop = [recognizer](const std::shared_ptr<Touch>& t) {
        auto& rs = t->recognizers_;
        rs.erase(std::remove(rs.begin(), rs.end(), recognizer), rs.end());
    };
    for (auto& [id, t] : touches_) drop(t);
    for (auto& t : pending_) drop(t);
}

bool Window::sendSecondaryClick(Point windowPoint) {
    View* hit = hitTest(windowPoint, nullptr);
    return hit ? hit->secondaryClick(hit->convertPointFromWindow(windowPoint)) : false;
}

bool Window::sendScroll(Point windowPoint, double dx, double dy, bool fine) {
    View* hit = hitTest(windowPoint, nullptr);
    fineScroll_ = fine;
    const bool handled = hit ? hit->scrollWheel(hit->convertPointFromWindow(windowPoint), dx, dy) : false;
    fineScroll_ = false;
    return handled;
}

// --- Display -----------------------------------------------------------------------------------

void Window::invalidate(const Rect& windowRect) {
    Rect r = windowRect.standardized().intersection(bounds());
    if (r.isEmpty()) return;
    r = r.integral();
    for (Rect& d : dirty_) {
        if (d.contains(r)) return;
        if (d.intersects(r)) {
            d = d.unionWith(r);
            return;
        }
    }
    dirty_.push_back(r);
    if (dirty_.size() > kMaxDirtyRects) {
        Rect all;
        for (const Rect& d : dirty_) all = all.unionWith(d);
        dirty_ = {all};
    }
}

std::vector<Rect> Window::render() {
    lastDrawCount_ = 0;
    lastVisitCount_ = 0;
    if (needsLayoutPass_) {
        needsLayoutPass_ = false;
        layoutIfNeeded();
    }
    // Views due for draw() are drawn as the pass below reaches them.
    needsDisplayPass_ = false;
    std::vector<Rect> changed = std::move(dirty_);
    dirty_.clear();
    if (changed.empty()) return changed;
    // One pass over the tree for the whole region, clipped to its rectangles.
    CairoContext ctx(framebuffer_);
    ctx.saveGState();
    ctx.beginPath();
    for (const Rect& r : changed) ctx.addRect(r);
    ctx.clip();
    // The window is the root: its own frame does not move it on its surface.
    const Rect b = bounds();
    // What lies under opaque views painted after it is left out of this pass, once the region is
    // large enough for that to pay for the walk.
    // Numbered across windows: a view moved from another window keeps no mark of its passes.
    static std::uint64_t passes = 0;
    renderPass_ = ++passes;
    const AffineTransform rootTransform = transformToSuperview().inverted();
    double area = 0.0;
    for (const Rect& r : changed) area += r.width() * r.height();
    std::vector<Rect> cover;
    auto coverUnderOpaque = [&] {
        if (hidden_ || presentationAlpha() < 1.0 || layer_.cornerRadius > 0.0) return;
        // Only a region on whole device pixels: a pixel the clip cuts through takes part of what lies under.
        Rect region;
        for (const Rect& r : changed) {
            const Rect px{r.x() * scale_, r.y() * scale_, r.width() * scale_, r.height() * scale_};
            if (!(px.integral() == px)) return;
            region = region.unionWith(r);
        }
        // The last view in the pass with an opaque square background that holds the whole region (the
        // floor) paints over all that was painted before it. Looked for among the views that hold the region, shown
        // whole (not in a transparency group), the front ones first; path holds its ancestors.
        std::vector<std::pair<View*, View*>> path;
        Rect floorRect;
        auto find = [&](auto& self, View* v, const AffineTransform& toRoot) -> bool {
            for (std::size_t i = v->subviews_.size(); i-- > 0;) {
                View* const s = v->subviews_[i].get();
                if (s->hidden_ || s->presentationAlpha() < 1.0) continue;
                const AffineTransform mine = s->presentationToSuperview().concat(toRoot);
                if (mine.b != 0.0 || mine.c != 0.0 || mine.a <= 0.0 || mine.d <= 0.0) continue;
                const Rect pb = s->presentationBounds();
                const double inset = s->clipsToBounds_ ? s->layer_.cornerRadius : 0.0;
                if (!mine.apply(pb.insetBy(inset, inset)).contains(region)) continue;
                path.emplace_back(v, s);
                if (self(self, s, mine)) return true;
                const auto bg = s->presentationBackgroundColor();
                if (bg && bg->alpha >= 1.0 && s->layer_.cornerRadius <= 0.0) {
                    floorRect = mine.apply(pb);
                    return true;
                }
                path.pop_back();
            }
            return false;
        };
        if (!find(find, this, rootTransform)) return;
        // The whole device pixels of the floor: those its background paints to the last bit.
        const double x0 = std::ceil(floorRect.minX() * scale_ - 1e-6), y0 = std::ceil(floorRect.minY() * scale_ - 1e-6);
        const double x1 = std::floor(floorRect.maxX() * scale_ + 1e-6);
        const double y1 = std::floor(floorRect.maxY() * scale_ + 1e-6);
        const Rect whole{x0 / scale_, y0 / scale_, (x1 - x0) / scale_, (y1 - y0) / scale_};
        if (!(x1 > x0 && y1 > y0) || !whole.contains(region)) return;
        // Everything before the floor in the pass: its ancestors' own painting (a border is drawn over
        // the subviews: that view paints as ever) and the subtrees of the siblings under each.
        for (std::size_t k = 0; k < path.size(); ++k) {
            View* const parent = path[k].first;
            if (parent->layer_.borderWidth <= 0.0) parent->selfCoveredPass_ = renderPass_;
            for (const auto& s : parent->subviews_) {
                if (s.get() == path[k].second) break;
                s->treeCoveredPass_ = renderPass_;
            }
        }
        cover.push_back(whole);
    };
    if (area > 0.05 * b.width() * b.height()) findCovered(rootTransform, b, b, changed, cover, true, renderPass_, scale_);
    else coverUnderOpaque();
    // An opaque window background covers the region; otherwise start from transparent, except
    // where opaque views paint every pixel anyway.
    const auto background = presentationBackgroundColor();
    if (!background || background->alpha < 1.0 || layer().cornerRadius > 0.0 || isHidden()) {
        for (const Rect& r : changed) {
            std::vector<Rect> parts;
            if (!outsideCover(r, cover, parts)) parts.assign(1, r);
            for (const Rect& p : parts) ctx.clearRect(p);
        }
    }
    ctx.translate(-(center().x - b.width() / 2.0), -(center().y - b.height() / 2.0));
    composite(ctx, rootTransform, AffineTransform{}, changed, b, true);
    ctx.restoreGState();
    ctx.flush();
    // Released after the pass: a view freed here runs no composite any more.
    const auto held = std::move(passHolds_);
    passHolds_.clear();
    return changed;
}

}  // namespace plat

// A rectangle of the screen that draws itself, lays out its subviews and takes touches: the
// base of every control and panel. Views are shared (a touch or a dictionary may keep one alive
// after it left its superview); a superview owns its subviews, a subview points back without
// owning. Geometry is y-down: the frame in the superview, the bounds in the view's own
// coordinates, the centre and a transform about the centre. Drawing happens in draw() into a
// backing bitmap that the window composites; setNeedsDisplay() asks for draw() again.
// Main thread only.
#pragma once

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/DrawingContext.h"
#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/ContentMode.h"
#include "platform/ui/view/Touch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class GestureRecognizer;
class Window;
class ViewAnimation;

// The layer properties a view draws with.
struct LayerStyle {
    double cornerRadius = 0.0;
    double borderWidth = 0.0;
    Color borderColor = Color::black();
    Color shadowColor = Color::black();
    double shadowOpacity = 0.0;
    Size shadowOffset{0.0, -3.0};
    double shadowRadius = 3.0;
};

enum class AnimationCurve { easeInOut, easeIn, easeOut, linear };

// What owns a view and hears its layout passes and window moves (a view controller).
class ViewHost {
public:
    virtual void hostedViewWillLayoutSubviews() {}
    virtual void hostedViewDidLayoutSubviews() {}
    virtual void hostedViewDidMoveToWindow(Window*) {}

protected:
    ~ViewHost() = default;
};

struct AnimationOptions {
    bool beginFromCurrentState = false;
    bool allowUserInteraction = false;
    AnimationCurve curve = AnimationCurve::easeInOut;
};

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View();

    // --- Geometry ---------------------------------------------------------------------
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point center);
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t);

    // --- Hierarchy --------------------------------------------------------------------
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    Window* window() const { return window_; }
    // Adding a view that has a superview moves it; adding a view to itself or to one of its
    // own descendants does nothing.
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void exchangeSubviews(std::size_t a, std::size_t b);
    bool isDescendantOf(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    View* viewWithTag(int tag);
    // The shared pointer of this view (null while it is being constructed or destroyed).
    std::shared_ptr<View> shared() { return weak_from_this().lock(); }

    // --- Flags --------------------------------------------------------------------------
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // Pixels per point of the backing bitmap: unless set, the window's scale times the scale the
    // view's ancestors show it at (when they scale alike on both axes).
    double contentScaleFactor() const;
    void setContentScaleFactor(double scale);

    // --- Colours ------------------------------------------------------------------------
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    // The view's own tint, else its superview's, else the accent colour of the look.
    Color tintColor() const;
    std::optional<Color> ownTintColor() const { return tintColor_; }
    // Setting a tint (or clearing it) tells this view and every descendant that inherits it.
    void setTintColor(std::optional<Color> color);
    virtual void tintColorDidChange() {}

    // --- Layer --------------------------------------------------------------------------
    const LayerStyle& layer() const { return layer_; }
    void setCornerRadius(double radius);
    void setBorder(double width, const Color& color);
    void setShadow(const Color& color, double opacity, Size offset, double radius);

    // --- Drawing and layout ---------------------------------------------------------------
    // Asks for draw() of the whole bounds; nothing happens when the last drawing is on hand, drawn
    // for the bounds as they are, and drawingWouldChange() says it would come out the same.
    void setNeedsDisplay();
    // Asks for draw() of a part of the bounds only: the next draw gets that rectangle (widened
    // to whole pixels, and the union when asked several times), clipped to it, and only it is
    // composited again.
    void setNeedsDisplayInRect(const Rect& rect);
    bool needsDisplay() const { return needsDisplay_; }
    // The part of the bounds the next draw repaints (the whole bounds unless only parts were
    // asked for); empty when no draw is pending.
    Rect pendingDisplayRect() const;
    // Paints the view's content in its bounds coordinates; the default draws nothing. Drawing
    // outside dirtyRect is clipped away.
    virtual void draw(DrawingContext& context, const Rect& dirtyRect);
    // How the drawn content shows when the bounds change size: redraw draws again; the other
    // modes keep the last drawing and scale or place it in the new bounds until the next
    // setNeedsDisplay. Image-showing views place their image by it. Default scaleToFill.
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Runs layoutSubviews() where it was asked for, from this view down.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size) const { return bounds_.size; }
    void sizeToFit();
    // Draws this view and its subviews straight into a context (no backing bitmaps), in the
    // context's current coordinates taken as this view's superview's.
    void drawHierarchy(DrawingContext& context);

    // --- Hit testing and coordinates --------------------------------------------------------
    // The deepest visible, interactive view under point (in this view's coordinates), front
    // subviews first; null when the point is outside or the view takes no touches.
    virtual View* hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    Point convertPoint(Point point, const View* to) const;
    Point convertPointFrom(Point point, const View* from) const;
    Rect convertRect(const Rect& rect, const View* to) const;
    Rect convertRectFrom(const Rect& rect, const View* from) const;
    Point convertPointFromWindow(Point windowPoint) const;
    // Maps this view's bounds coordinates into its superview's.
    AffineTransform transformToSuperview() const;
    // Maps this view's bounds coordinates into its root's (the window's when in one).
    AffineTransform transformToRoot() const;

    // --- Touches, gestures, clicks, scrolling ---------------------------------------------
    // The default passes touches on to the superview, as a responder chain does.
    virtual void touchesBegan(const TouchSet& touches, const Event* event);
    virtual void touchesMoved(const TouchSet& touches, const Event* event);
    virtual void touchesEnded(const TouchSet& touches, const Event* event);
    virtual void touchesCancelled(const TouchSet& touches, const Event* event);
    // Asked when a touch begins on this view: a view that only notes where a touch lands (the
    // outside of a popover) may hand the touch on to the view to take it instead (null: keep it).
    virtual View* handOnTouch(Point windowPoint) {
        (void)windowPoint;
        return nullptr;
    }
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // A secondary click (right click, or a press that asks for a context menu) at a point in
    // this view; return true when handled. The default asks the handler, else the superview.
    virtual bool secondaryClick(Point point);
    void setSecondaryClickHandler(std::function<void(View&, Point)> handler) { secondaryClick_ = std::move(handler); }
    // Wheel or trackpad scrolling by (dx, dy) points; return true when handled. The default
    // passes it to the superview.
    virtual bool scrollWheel(Point point, double dx, double dy);
    // Asked, for a recogniser of this view or of an ancestor, when a touch that began on this
    // view is about to make it begin; false makes it fail (a control keeps a drag to itself).
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }

    // --- Life cycle hooks -------------------------------------------------------------------
    virtual void willMoveToSuperview(View*) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window*) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View*) {}
    virtual void willRemoveSubview(View*) {}
    // A subview was hidden or shown (a stack view arranges its views again).
    virtual void subviewHiddenDidChange(View*) {}
    // The owner told around layoutSubviews() and after window moves (non-owning; null for none).
    ViewHost* host() const { return host_; }
    void setHost(ViewHost* host) { host_ = host; }

    // --- Animation -------------------------------------------------------------------------
    // Changes of frame, bounds, centre, transform, alpha and background colour made inside
    // animations run over duration seconds on the main queue's clock; completion is told
    // whether every one of them ran to its end (false when one was replaced or set again).
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, double delay, AnimationOptions options,
                        const std::function<void()>& animations, std::function<void(bool finished)> completion = {});
    // Ends the view's animations where they are set to go, telling them they did not finish.
    void removeAllAnimations();
    bool hasAnimations() const { return !animations_.empty(); }
    // What is on screen while animations run.
    double presentationAlpha() const;
    Point presentationCenter() const;
    Rect presentationBounds() const;
    AffineTransform presentationTransform() const;
    std::optional<Color> presentationBackgroundColor() const;

protected:
    // A subclass whose drawing depends on the tint redraws on this; the default redraws.
    void notifyTintChange();
    // Asked by setNeedsDisplay() while the last drawing is current: a view that keeps what it
    // drew last (values shown, colours, size, scale) answers false when draw() would give the same
    // pixels, and is neither drawn nor composited again. The default answers true.
    virtual bool drawingWouldChange() { return true; }
    // True while draw() paints the view's own bitmap (not a probe, a snapshot or another context).
    bool isDrawingBacking() const { return drawingBacking_; }
    // True while draw() paints straight into the window (drawsInPlace said so), at the density
    // its bitmap would have had (contentScaleFactor()).
    bool isDrawingInPlace() const { return drawingInPlace_; }
    // The part of the bounds draw() always paints fully opaque (empty: none). What lies under it
    // in the window is not composited there. An opaque background colour without rounded corners
    // counts without it.
    virtual Rect opaqueContentRect() const { return {}; }
    // True when draw() costs less than a bitmap of its own would (blits of cached pictures) in the
    // window's context, and paints only within the bounds (on the whole pixels they touch): the view
    // then keeps no bitmap and paints straight into the window at each composite that reaches it.
    virtual bool drawsInPlace(const DrawingContext&) const { return false; }
    // draw() paints once (a single image): faded, such a view with no subviews, background or
    // border takes the alpha in that paint, where a layer of its own would hold the same pixels.
    virtual bool drawsInOnePaint() const { return false; }

private:
    friend class Window;
    friend class ViewAnimation;

    enum class Property { center, bounds, transform, alpha, backgroundColor };
    void setWindowRecursively(Window* window);
    void detach();
    // Dirties where the view and its unclipped subviews show (nothing while it or an ancestor is
    // hidden); the second form for a view known to show.
    void invalidateOnScreen();
    void invalidateShownOnScreen();
    bool hiddenInWindow() const;
    // Marks a window rectangle dirty, less what the clipping ancestors cut away.
    void invalidateInWindow(const Rect& windowRect);
    // The clipping ancestors' bounds in window coordinates; none when no ancestor clips.
    std::optional<Rect> ancestorClip() const;
    void animateOrSet(Property p, const std::function<void()>& set);
    AffineTransform presentationToSuperview() const;
    // Compositing by the window: backing bitmaps where useBacking, drawn on the way when they
    // are due, culling against the dirty rectangles and the ancestors' clip (clip) in root
    // space. toRoot maps the superview to the root; pending maps it to the context's current
    // user space (views that draw nothing leave the context alone).
    void composite(DrawingContext& ctx, const AffineTransform& toRoot, const AffineTransform& pending,
                   const std::vector<Rect>& dirty, const Rect& clip, bool useBacking);
    void updateBacking();
    // The product of the uniform scales of this view's ancestors up to its root.
    double uniformScaleToRoot() const;
    // Asks every view of the subtree for a whole draw().
    void redrawSubtree();
    // The layer's shadow is cast by the painted background only (its model or shown colour).
    bool castsShadow() const;
    // area (bounds coordinates) grown by the reach of the shadow the view casts.
    Rect withShadow(const Rect& area) const;
    // Where this view and its subviews may paint, shadows included, in bounds coordinates.
    Rect paintedExtent() const;
    // paintedExtent(), found again only after geometry in the subtree changed; keep says whether
    // it may be kept (no animation of the subtree moves it meanwhile).
    Rect subtreeExtent(bool& keep) const;
    // This view's painted extent and its ancestors' are to be found again.
    void extentChanged();
    // Before draw() in the window's pass: keeps this view and its ancestors alive until the pass
    // ends, whatever draw() does to the hierarchy.
    void holdForPass(std::uint64_t pass);
    // Walks the tree front to back before a composite: marks, for that pass, the views whose own
    // painting lies under opaque views painted after them, and those whose whole subtree does.
    // cover holds the opaque rectangles met so far (root space, whole device pixels); clip is the
    // ancestors' clip and coverClip the part of it where ancestors let opaque pixels through
    // whole. Returns whether nothing of the subtree would show.
    bool findCovered(const AffineTransform& toRoot, const Rect& clip, const Rect& coverClip,
                     const std::vector<Rect>& dirty, std::vector<Rect>& cover, bool addsCover, std::uint64_t pass,
                     double deviceScale);
    // Marks this view for draw(); the window draws it when it next composites it, so a view
    // that does not show (hidden, transparent, scrolled or clipped away) waits until it does.
    void markNeedsDisplay();

    Rect bounds_;
    Point center_;
    AffineTransform transform_;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    bool hidden_ = false;
    double alpha_ = 1.0;
    bool opaque_ = true;
    bool clipsToBounds_ = false;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    int tag_ = 0;
    double contentScale_ = 0.0;
    std::optional<Color> backgroundColor_;
    std::optional<Color> tintColor_;
    LayerStyle layer_;
    bool needsDisplay_ = true;
    std::optional<Rect> displayRect_;  // the part to redraw; none: the whole bounds
    bool needsLayout_ = true;
    ContentMode contentMode_ = ContentMode::scaleToFill;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::function<void(View&, Point)> secondaryClick_;
    ViewHost* host_ = nullptr;

    // Backing bitmap: none until the view is seen to draw something.
    Image backing_;
    Size backingSize_;  // the bounds size the backing was drawn for
    bool drawsContent_ = true;
    bool drawingBacking_ = false;
    bool drawingInPlace_ = false;
    bool backingWhole_ = false;  // the backing holds one whole drawing
    bool baseDrawReached_ = false;
    bool drawsInPlace_ = false;  // the last composite drew the view straight into the window
    std::uint64_t heldPass_ = 0;  // the window pass that holds this view (see holdForPass)
    // The composite passes (Window::renderPass()) in which this view's own painting, or its whole
    // subtree, was found covered.
    std::uint64_t selfCoveredPass_ = 0;
    std::uint64_t treeCoveredPass_ = 0;
    // The pass in which only uncovered_ (bounds coordinates) of the view's own painting shows.
    std::uint64_t partsPass_ = 0;
    std::vector<Rect> uncovered_;
    // paintedExtent() as last found, while extentKnown_.
    mutable Rect extent_;
    mutable bool extentKnown_ = false;

    std::map<Property, std::shared_ptr<ViewAnimation>> animations_;
};

}  // namespace plat

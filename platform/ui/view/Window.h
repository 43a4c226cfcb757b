// The root of a view tree on one screen surface: it routes touches to the views and
// recognisers under them, collects the dirty region that views invalidate, and composites the
// tree into its framebuffer (an image at the window's scale), redrawing only dirty regions and
// views that asked for it. Back ends (SDL2, offscreen) feed it input and show the framebuffer.
#pragma once

#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Touch.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace plat {

class GestureRecognizer;

// One touch as a device reports it, in window coordinates.
struct TouchInput {
    std::int64_t identifier = 0;
    TouchPhase phase = TouchPhase::began;
    Point location;
    double force = 0.0;
    double maximumForce = 0.0;
};

class Window : public View {
public:
    explicit Window(Rect frame, double scale = 1.0);

    double scale() const { return scale_; }
    // Changes the scale; everything is drawn again.
    void setScale(double scale);
    // A new size; with a fixed size, any other size is refused (the window keeps its size).
    void resize(Size size);
    // Fixes the size (nothing: resizable again). The back end restores it when something outside
    // (a window manager) changed it.
    void setFixedSize(std::optional<Size> size) { fixedSize_ = size; }
    const std::optional<Size>& fixedSize() const { return fixedSize_; }

    // --- Input ---------------------------------------------------------------------------
    // One event: touches that changed together (others on the window stay stationary).
    void sendTouches(const std::vector<TouchInput>& changes, double timestamp);
    // Input the window has received but not yet handled, as it waits while the main loop is busy:
    // it goes out in order before any later input, or when something asks for the input so far.
    void receiveTouches(const std::vector<TouchInput>& changes, double timestamp);
    // A back end that queues its input itself hands it on through this pump.
    void setInputPump(std::function<void()> pump) { inputPump_ = std::move(pump); }
    // Handles every input received so far (a timed decision about touches asks for it first).
    void pumpInput();
    // Cancels every touch in progress (the window lost focus, a system gesture took over).
    void cancelAllTouches(double timestamp);
    bool sendSecondaryClick(Point windowPoint);
    // fine: a modifier key was held; views that step by the wheel may take smaller steps.
    bool sendScroll(Point windowPoint, double dx, double dy, bool fine = false);
    // Points scrolled per wheel notch: controls that step by the wheel count notches by it.
    static constexpr double kWheelNotch = 24.0;
    // True while a scroll sent with fine is being handled.
    bool isFineScroll() const { return fineScroll_; }
    std::size_t activeTouchCount() const { return touches_.size(); }

    // --- Display -----------------------------------------------------------------------------
    // Adds a rectangle in window coordinates to what the next render draws.
    void invalidate(const Rect& windowRect);
    bool needsRender() const { return !dirty_.empty() || needsDisplayPass_; }
    const std::vector<Rect>& dirtyRegion() const { return dirty_; }
    // Lays out, redraws views that asked for it and composites the dirty region into the
    // framebuffer; returns the window rectangles that changed.
    std::vector<Rect> render();
    const Image& framebuffer() const { return framebuffer_; }
    // How many views ran draw() in the last render (for tests and benchmarks).
    int lastDrawCount() const { return lastDrawCount_; }
    // How many views the last render's pass reached (those whose subtree meets the region).
    int lastVisitCount() const { return lastVisitCount_; }

    // Called by views.
    void viewNeedsDisplay() { needsDisplayPass_ = true; }
    void viewNeedsLayout() { needsLayoutPass_ = true; }
    void countDraw() { ++lastDrawCount_; }
    // The number of the composite pass running or last run (views mark what it may skip by it).
    std::uint64_t renderPass() const { return renderPass_; }
    void forgetRecognizer(const GestureRecognizer* recognizer);

private:
    friend class GestureRecognizer;
    friend class View;  // holds views for the pass
    bool fineScroll_ = false;
    std::optional<Size> fixedSize_;
    void deliver(TouchPhase phase, const TouchSet& touches, const Event& event);
    void deliverToView(TouchPhase phase, const std::shared_ptr<Touch>& touch, const Event& event);
    // A recogniser recognised: cancel its touches in their views.
    void recognizerRecognized(GestureRecognizer& recognizer);
    // A recogniser failed or finished: recognisers waiting for it may recognise, and touches it
    // held back go out now.
    void recognizerFailed(GestureRecognizer& recognizer);
    // Beginnings and ends that no recogniser holds back any more go to their views.
    void releaseHeldTouches();
    static bool holdsBegan(const Touch& touch);
    static bool holdsEnd(const Touch& touch);
    std::vector<std::shared_ptr<GestureRecognizer>> allRecognizers();
    void allocateFramebuffer();

    double scale_;
    Image framebuffer_;
    std::vector<Rect> dirty_;
    bool needsDisplayPass_ = true;
    bool needsLayoutPass_ = true;
    int lastDrawCount_ = 0;
    int lastVisitCount_ = 0;
    std::uint64_t renderPass_ = 0;
    std::vector<std::shared_ptr<View>> passHolds_;  // views that drew in this pass, and their ancestors
    std::map<std::int64_t, std::shared_ptr<Touch>> touches_;
    TouchSet pending_;  // ended touches whose end a recogniser holds back
    struct ReceivedTouches {
        std::vector<TouchInput> changes;
        double timestamp;
    };
    std::deque<ReceivedTouches> received_;
    std::function<void()> inputPump_;
    bool pumping_ = false;
    void deliverReceived();
    void handleTouches(const std::vector<TouchInput>& changes, double timestamp);
    double lastTapTime_ = -1.0;
    Point lastTapPoint_;
    int lastTapCount_ = 0;
};

}  // namespace plat

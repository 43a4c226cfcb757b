// The oscilloscope: a ring of samples drawn as one stroked trace, newest at the right. The ring
// is filled from the render thread (or the main thread) without locks; at each lap the writer
// publishes a copy through a triple buffer that drawing picks up, so drawing never reads a ring
// that is being written, and a resize swaps the whole storage only once no writer is inside it.
// Redraws come once per lap (mode 0) or from a timer of ten periods of the played frequency.
#pragma once

#include "platform/audio/BufferList.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/View.h"
#include "ui/controls/QXMainThreadHop.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {
class GestureRecognizer;
class PinchGestureRecognizer;
}  // namespace plat
class QXScopeView;

// Every method is optional.
class QXScopeViewDelegate {
public:
    virtual ~QXScopeViewDelegate() = default;
    virtual void scopeDidReceiveTap(QXScopeView&) {}
    virtual void scopeDidZoom(QXScopeView&, float /*zoomFactor*/) {}
};

class QXScopeView : public plat::View {
public:
    static constexpr int kDefaultBufferLength = 2048;
    static constexpr int kFallbackWindow = 256;
    static constexpr int kSpectrumBands = 256;
    static constexpr double kStartInterval = 0.04;
    // A full-scale sample lands this far plus the line width inside the top or bottom edge, so
    // the stroke at the peaks shows whole.
    static constexpr double kTraceMargin = 2.0;

    explicit QXScopeView(plat::Rect frame = {});
    QXScopeView(int bufferLength, plat::Rect frame);
    ~QXScopeView() override;

    // --- Feeding: one producer at a time, on any thread ------------------------------------
    // The first buffer of the list (the left channel); never allocates, locks or waits.
    void setBuffer(const plat::BufferList* buffers, int numFrames) noexcept;
    void setRawBuffer(const float* samples, int numFrames) noexcept;
    // Main thread: the ring becomes this one block (decimated when longer than the ring).
    void setStaticBuffer(const float* samples, int numFrames);
    // Main thread: the ring becomes the block resampled linearly to its length (the flag is kept
    // for callers and has no effect).
    void setStaticBuffer(const float* samples, int numFrames, bool resample);
    // Main thread: a new zeroed ring; the write position starts over.
    void setBufferSize(int length);
    int bufferLen() const;

    // --- Redraws ---------------------------------------------------------------------------
    // Any thread. Ignored in mode 0 and for a frequency of 0, below 0 or not finite.
    void setHz(float hz) noexcept;
    float hz() const { return hz_; }
    bool hasDisplayTimer() const { return displayTimer_.active(); }
    void start();
    void display() { setNeedsDisplay(); }

    // --- Properties (main thread but mode, which the feed reads) ---------------------------
    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool supportsZoom() const { return supportsZoom_; }
    void setSupportsZoom(bool on) { supportsZoom_ = on; }
    int mode() const { return mode_.load(std::memory_order_relaxed); }
    void setMode(int mode) { mode_.store(mode, std::memory_order_relaxed); }
    std::int64_t displayMode() const { return displayMode_; }
    void setDisplayMode(std::int64_t mode) { displayMode_ = mode; }
    const plat::Color& lineColor() const { return lineColor_; }
    void setLineColor(const plat::Color& color);
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }
    int framesToSkip() const { return framesToSkip_; }
    void setFramesToSkip(int frames) { framesToSkip_ = frames; }
    float zoom() const { return zoom_; }
    void setZoom(float zoom) { zoom_ = zoom > 0 ? zoom : 0; }
    float scroll() const { return scroll_; }
    void setScroll(float scroll) { scroll_ = scroll > 0 ? scroll : 0; }
    QXScopeViewDelegate* delegate() const { return delegate_; }
    // Not owned; nullable.
    void setDelegate(QXScopeViewDelegate* delegate) { delegate_ = delegate; }

    // --- What drawing sees (main thread) -----------------------------------------------------
    // The last published ring and its write position.
    const std::vector<double>& samples();
    int publishedHead();
    // The writer's position (for tests; the writer may move it at any time).
    int bufferHead() const;
    const std::vector<float>& spectrum() const { return spectrum_; }

    // --- Gestures, touches, drawing ----------------------------------------------------------
    void didTapScope();
    void didPinch(plat::PinchGestureRecognizer& pinch);
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void draw(plat::DrawingContext& ctx, const plat::Rect& dirty) override;
    void drawInContext(plat::DrawingContext& ctx);
    void drawSpectrumInContext(plat::DrawingContext& ctx);

protected:
    // False while the waveform's trace and look are those of the last drawing: a flat line
    // published lap after lap draws once.
    bool drawingWouldChange() override;

private:
    // The look one waveform drawing has besides its trace.
    struct Look {
        plat::Rect bounds;
        double scale = 0;
        bool enabled = true;
        std::int64_t displayMode = 0;
        plat::Color lineColor;
        float lineWidth = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look lookNow() const;
    // Fills traceX_ and traceY_ from the picked-up copy; the number of points (under 2: none).
    int computeTrace();
    struct Storage;
    class RedrawHop : public QXMainThreadHop::Target {
    public:
        explicit RedrawHop(QXScopeView& scope) : scope_(scope) {}
        void mainThreadHopDidFire(float) override;

    private:
        QXScopeView& scope_;
    };
    class HzHop : public QXMainThreadHop::Target {
    public:
        explicit HzHop(QXScopeView& scope) : scope_(scope) {}
        void mainThreadHopDidFire(float hz) override;

    private:
        QXScopeView& scope_;
    };

    void setUp(int bufferLength);
    void append(const float* samples, int numFrames) noexcept;
    void publish(Storage& s) noexcept;
    void replaceStorage(std::unique_ptr<Storage> storage);
    Storage& pickUpPublished();
    void applyHz(float hz);

    std::unique_ptr<Storage> storage_;
    std::atomic<Storage*> live_{nullptr};
    std::atomic<bool> writing_{false};

    bool enabled_ = true;
    bool supportsZoom_ = false;
    std::atomic<int> mode_{0};
    std::int64_t displayMode_ = 0;
    plat::Color lineColor_ = plat::Color::black();
    float lineWidth_ = 0.0f;
    int framesToSkip_ = 16;
    float hz_ = 0.0f;
    float zoom_ = 1.0f;
    float scroll_ = 0.0f;
    QXScopeViewDelegate* delegate_ = nullptr;
    std::vector<float> spectrum_;
    std::vector<double> traceX_;
    std::vector<double> traceY_;
    // The last waveform drawn: its look and points.
    std::optional<Look> drawnLook_;
    std::vector<double> drawnX_;
    std::vector<double> drawnY_;

    RedrawHop redrawTarget_{*this};
    HzHop hzTarget_{*this};
    QXMainThreadHop redrawHop_{redrawTarget_};
    QXMainThreadHop hzHop_{hzTarget_};
    plat::RegistrationToken displayTimer_;
    plat::RegistrationToken startTimer_;
    plat::RegistrationToken tapTarget_;
    plat::RegistrationToken pinchTarget_;
};

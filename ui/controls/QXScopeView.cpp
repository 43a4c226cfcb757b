/*
 * Shows incoming samples as an oscilloscope trace, or a set of band levels as a spectrum. A writer
 * appends samples to a ring; each time it reaches the ring's end it publishes a whole copy and
 * posts a redraw to the main thread. Drawing picks up the newest copy, computeTrace turns it into
 * points, and drawInContext strokes them and remembers them so that drawingWouldChange can tell
 * whether another drawing is needed. The copies change hands by atomic exchange, so neither side
 * waits for the other there. Resizing and static buffers swap the whole storage through
 * replaceStorage, which does wait for a running append.
 */
#include "ui/controls/QXScopeView.h"

#include "platform/dsp/VectorOps.h"
#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/view/PinchGestureRecognizer.h"
#include "platform/ui/view/TapGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {
// The two low bits of middle hold a copy's index, 0 to 2, and this bit marks it unseen: a value of
// 6 means copy 2, not yet drawn.
constexpr int kScopeFreshBit = 4;
constexpr int kScopeIndexMask = 3;
}  // namespace

// The writer's ring and three published copies. The writer owns ring, head and back; drawing
// owns front; middle hands a copy over (kScopeFreshBit marks one drawing has not seen).
struct QXScopeView::Storage {
    explicit Storage(int length) : len(length), ring(static_cast<std::size_t>(length), 0.0) {
        for (auto& copy : copies) copy.samples.assign(static_cast<std::size_t>(length), 0.0);
    }
    struct Copy {
        std::vector<double> samples;
        int head = 0;
    };
    const int len;
    std::vector<double> ring;
    // Index of the next slot to write, hence of the oldest sample once the ring is full. Atomic
    // because bufferHead may read it while the writer moves it.
    std::atomic<int> head{0};
    Copy copies[3];
    // back, middle and front start as 2, 1 and 0 and are only ever swapped, so they always name
    // three different copies and the writer never fills the one being drawn.
    int back = 2;
    std::atomic<int> middle{1};
    int front = 0;
};

QXScopeView::QXScopeView(plat::Rect frame) : View(frame) { setUp(kDefaultBufferLength); }

QXScopeView::QXScopeView(int bufferLength, plat::Rect frame) : View(frame) { setUp(bufferLength); }

QXScopeView::~QXScopeView() {
    // A writer still inside the storage finishes before it goes.
    replaceStorage(nullptr);
}

void QXScopeView::setUp(int bufferLength) {
    setLineColor(plat::Color::black());
    framesToSkip_ = 16;
    enabled_ = true;
    setClipsToBounds(false);
    // A length below 1 falls back to the default. setBufferSize refuses such lengths as well, so
    // bufferLen is at least 1 wherever it serves as a divisor.
    replaceStorage(std::make_unique<Storage>(bufferLength < 1 ? kDefaultBufferLength : bufferLength));
    zoom_ = 1.0f;
    spectrum_.assign(kSpectrumBands, 0.0f);
    auto tap = std::make_shared<plat::TapGestureRecognizer>();
    tap->setNumberOfTapsRequired(1);
    tap->setNumberOfTouchesRequired(1);
    tapTarget_ = tap->addTarget([this](plat::GestureRecognizer& r) {
        if (r.state() == plat::GestureState::ended) didTapScope();
    });
    addGestureRecognizer(tap);
    auto pinch = std::make_shared<plat::PinchGestureRecognizer>();
    pinchTarget_ = pinch->addTarget([this](plat::GestureRecognizer& r) {
        if (r.state() == plat::GestureState::began || r.state() == plat::GestureState::changed)
            didPinch(static_cast<plat::PinchGestureRecognizer&>(r));
    });
    addGestureRecognizer(pinch);
}

// --- Feeding ------------------------------------------------------------------------------

void QXScopeView::setBuffer(const plat::BufferList* buffers, int numFrames) noexcept {
    if (!buffers || buffers->size() == 0) return;
    // Only the first buffer of the list feeds the scope.
    append(buffers->samples(0), numFrames);
}

void QXScopeView::setRawBuffer(const float* samples, int numFrames) noexcept { append(samples, numFrames); }

// Expects one writer at a time: the ring, back and the writing_ flag are not guarded between two.
// It neither allocates nor locks.
void QXScopeView::append(const float* samples, int numFrames) noexcept {
    if (!samples || numFrames <= 0) return;
    // Announce the writer before reading the storage: a resize that swaps it then waits for us.
    writing_.store(true, std::memory_order_seq_cst);
    // Null once the destructor has taken the storage away; the block is then dropped and the flag
    // below is still cleared.
    Storage* s = live_.load(std::memory_order_seq_cst);
    if (s) {
        const int len = s->len;
        int head = s->head.load(std::memory_order_relaxed);
        if (head < 0 || head >= len) head = 0;
        // A block longer than the ring leaves only its newest len samples, where a sample-by-
        // sample write would have left them.
        int n = numFrames;
        // Taken before head and n are adjusted: true when this block reaches or passes the ring's
        // end. With len 512 and head 500, 12 frames publish and 11 do not.
        const bool lapped = static_cast<long>(head) + numFrames >= len;
        if (n > len) {
            // With len 8, head 6 and 20 frames, the first 12 are skipped and head moves to (6 +
            // 12) % 8 = 2, the slot the 13th sample would have had.
            head = static_cast<int>((head + static_cast<long>(n - len)) % len);
            samples += n - len;
            n = len;
        }
        // Up to the ring's end first, then the rest from index 0. In the example above that is 6
        // samples and then 2.
        const int first = std::min(n, len - head);
        plat::vspdp(samples, s->ring.data() + head, first);
        plat::vspdp(samples + first, s->ring.data(), n - first);
        head = (head + n) % len;
        s->head.store(head, std::memory_order_relaxed);
        if (lapped) {
            publish(*s);
            redrawHop_.post(0.0f);
        }
    }
    // Release order makes the writes to the storage visible to replaceStorage before it sees the
    // flag down and frees that storage.
    writing_.store(false, std::memory_order_release);
}

// Copies the whole ring on the writer's thread, then trades the filled copy for the one in middle.
// From the start values middle becomes 2 | 4 = 6 and back becomes 1. If drawing has not collected
// the earlier copy, that one comes back to be overwritten, so drawing gets the latest.
void QXScopeView::publish(Storage& s) noexcept {
    Storage::Copy& copy = s.copies[s.back];
    std::copy(s.ring.begin(), s.ring.end(), copy.samples.begin());
    copy.head = s.head.load(std::memory_order_relaxed);
    s.back = s.middle.exchange(s.back | kScopeFreshBit, std::memory_order_acq_rel) & kScopeIndexMask;
}

// Trades front for middle only when the fresh bit is set; otherwise the copy already held is shown
// again. The old front goes back without the bit, so it is not taken for new data. The writer
// leaves the front copy alone until the next trade.
QXScopeView::Storage& QXScopeView::pickUpPublished() {
    Storage& s = *storage_;
    if (s.middle.load(std::memory_order_acquire) & kScopeFreshBit)
        s.front = s.middle.exchange(s.front, std::memory_order_acq_rel) & kScopeIndexMask;
    return s;
}

void QXScopeView::replaceStorage(std::unique_ptr<Storage> storage) {
    // The order matters: swap the pointer, wait for the flag, then free. With both sides
    // sequentially consistent, a writer either loads the new pointer or has its flag seen by the
    // loop below. The old storage is freed on this thread, not the writer's.
    live_.exchange(storage.get(), std::memory_order_seq_cst);
    // The writer's append is short; it never waits for us.
    while (writing_.load(std::memory_order_seq_cst)) std::this_thread::yield();
    storage_ = std::move(storage);
}

void QXScopeView::setStaticBuffer(const float* samples, int numFrames) {
    if (!samples || numFrames <= 0) return;
    const int len = bufferLen();
    std::vector<float> block(static_cast<std::size_t>(len), 0.0f);
    if (numFrames <= len) {
        // A short block keeps its samples one to one, and the zeros already in block fill the
        // rest.
        std::copy(samples, samples + numFrames, block.begin());
    } else {
        // A long block is thinned by picking samples, without averaging: 10 frames into a ring of
        // 4 give r = 2.5 and pick samples 0, 2, 5 and 7. The min keeps a rounded-up index inside
        // the input.
        const float r = static_cast<float>(numFrames) / static_cast<float>(len);
        for (int i = 0; i < len; ++i) block[i] = samples[std::min(numFrames - 1, static_cast<int>(i * r))];
    }
    auto fresh = std::make_unique<Storage>(len);
    plat::vspdp(block.data(), fresh->ring.data(), len);
    // Published before the swap, because drawing reads the copies and not the ring.
    publish(*fresh);
    replaceStorage(std::move(fresh));
    // The spectrum does not read the storage, so only the trace needs a redraw.
    if (mode() == 0) setNeedsDisplay();
}

void QXScopeView::setStaticBuffer(const float* samples, int numFrames, bool) {
    // Resampling nothing is ignored.
    if (!samples || numFrames <= 0) return;
    const int len = bufferLen();
    // Input sample i is placed at ring position i * s: 3 samples for a ring of 12 give s = 4 and
    // sit at 0, 4 and 8, and vgenp interpolates between them.
    const float s = 1.0f / (static_cast<float>(numFrames) / static_cast<float>(len));
    std::vector<float> positions(static_cast<std::size_t>(numFrames));
    plat::vramp(0.0f, s, positions.data(), numFrames);
    std::vector<float> block(static_cast<std::size_t>(len));
    plat::vgenp(samples, positions.data(), numFrames, block.data(), len);
    auto fresh = std::make_unique<Storage>(len);
    plat::vspdp(block.data(), fresh->ring.data(), len);
    publish(*fresh);
    replaceStorage(std::move(fresh));
    if (mode() == 0) setNeedsDisplay();
}

void QXScopeView::setBufferSize(int length) {
    if (length < 1) return;
    // The new storage holds zeros, so the trace is a flat line until the writer next reaches the
    // ring's end.
    replaceStorage(std::make_unique<Storage>(length));
    setNeedsDisplay();
}

int QXScopeView::bufferLen() const { return storage_ ? storage_->len : 0; }

int QXScopeView::bufferHead() const { return storage_ ? storage_->head.load(std::memory_order_relaxed) : 0; }

// The reference points into the front copy: a later pick-up may hand that copy back to the writer,
// and replacing the storage frees it.
const std::vector<double>& QXScopeView::samples() {
    Storage& s = pickUpPublished();
    return s.copies[s.front].samples;
}

int QXScopeView::publishedHead() {
    Storage& s = pickUpPublished();
    return s.copies[s.front].head;
}

void QXScopeView::RedrawHop::mainThreadHopDidFire(float) {
    // The mode is checked again here because it may have changed while the hop was under way.
    if (scope_.mode() == 0) scope_.setNeedsDisplay();
}

// --- Redraw timers --------------------------------------------------------------------------

void QXScopeView::setHz(float hz) noexcept {
    if (mode() == 0) return;
    // A frequency of 0, below 0 or not finite would schedule an endless timer.
    if (!std::isfinite(hz) || hz <= 0.0f) return;
    hzHop_.post(hz);
}

void QXScopeView::HzHop::mainThreadHopDidFire(float hz) { scope_.applyHz(hz); }

void QXScopeView::applyHz(float hz) {
    // An unchanged frequency keeps the running timer, so repeated calls do not restart its
    // interval.
    if (hz == hz_) return;
    hz_ = hz;
    plat::diag("oct: %i", 1 + static_cast<int>(std::floor(std::log2(hz / 27.5))));
    // Redraws at a tenth of the frequency: 440 Hz gives 44 calls a second, one about every 0.023
    // s. The octave logged above is 1 + log2(440 / 27.5) = 5.
    displayTimer_ = plat::MainQueue::main().scheduleTimer(1.0 / (hz / 10.0), true, [this] { display(); });
}

void QXScopeView::start() {
    // Held apart from displayTimer_, so a change of frequency leaves this timer running.
    startTimer_ = plat::MainQueue::main().scheduleTimer(kStartInterval, true, [this] { display(); });
}

void QXScopeView::setLineColor(const plat::Color& color) {
    lineColor_ = color;
    setShadow(color, 0.75, {0, 0}, 4.0);
}

// --- Gestures and touches -----------------------------------------------------------------

void QXScopeView::didTapScope() {
    enabled_ = !enabled_;
    if (delegate_) delegate_->scopeDidReceiveTap(*this);
}

void QXScopeView::didPinch(plat::PinchGestureRecognizer& pinch) {
    const float sign = std::signbit(pinch.velocity()) ? -1.0f : 1.0f;
    // Each pinch event adds or subtracts a third of the recognizer's scale: from zoom 1, an
    // opening pinch at scale 1.2 gives 1.4. The floor is 0, which computeTrace treats as zoom 1.
    zoom_ = std::max(0.0f, zoom_ + sign * static_cast<float>(pinch.scale() / 3.0));
    if (delegate_) delegate_->scopeDidZoom(*this, zoom_);
    setNeedsDisplay();
}

void QXScopeView::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) {
    View::touchesMoved(touches, event);
    if (!supportsZoom_) return;
    if (zoom_ > 0 && !touches.empty() && frame().width() > 0) {
        const double x = touches.back()->locationIn(this).x;
        // The touch's place as a fraction of the width: x = 50 in a view 200 wide gives 0.25. Only
        // the lower end is limited.
        scroll_ = std::max(0.0f, static_cast<float>(x / frame().width()));
    }
    setNeedsDisplay();
}

// --- Drawing --------------------------------------------------------------------------------

void QXScopeView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    // The spectrum replaces the trace in the view's bitmap, so the remembered look no longer
    // describes what is there.
    if (displayMode_ != 0 && isDrawingBacking()) drawnLook_.reset();
    if (displayMode_ == 0) drawInContext(ctx);
    else if (displayMode_ == 1) drawSpectrumInContext(ctx);
}

QXScopeView::Look QXScopeView::lookNow() const {
    // A line width of 0 is reported as 1, the value drawInContext puts in its place, so that
    // replacement does not count as a change.
    return {bounds(), contentScaleFactor(), enabled_, displayMode_, lineColor_, lineWidth_ == 0.0f ? 1.0f : lineWidth_};
}

bool QXScopeView::drawingWouldChange() {
    // The spectrum is drawn whenever asked; the paused text depends on the look alone.
    if (!drawnLook_ || displayMode_ != 0 || !(*drawnLook_ == lookNow())) return true;
    if (!enabled_) return false;
    // Recomputes the trace, picking up a fresh copy if there is one, and compares it point for
    // point with the last one drawn. An empty trace matches an empty drawn one.
    const int count = computeTrace();
    const auto n = static_cast<std::ptrdiff_t>(std::max(count, 0));
    if (static_cast<std::size_t>(n) != drawnX_.size()) return true;
    return !std::equal(traceX_.begin(), traceX_.begin() + n, drawnX_.begin()) ||
           !std::equal(traceY_.begin(), traceY_.begin() + n, drawnY_.begin());
}

// Fills traceX_ and traceY_ and returns how many points are valid, or 0 when there is no line to
// draw. The vectors keep the ring's length, so callers must go by the count.
int QXScopeView::computeTrace() {
    const plat::Rect b = bounds();
    Storage& s = pickUpPublished();
    const Storage::Copy& copy = s.copies[s.front];
    const int len = s.len;
    const float z = zoom_ > 0 ? zoom_ : 1.0f;
    // Zoom narrows the window: a ring of 512 at zoom 2 shows 256 samples, and scroll 0.25 shifts
    // the start by 64. At zoom 0.5 the window would be 1024 and is cut to 512 below.
    int N = static_cast<int>(static_cast<float>(len) / z);
    const int offset = static_cast<int>(scroll_ * static_cast<float>(N));
    N = std::min(N, len);
    // The fallback window never reaches past a shorter ring.
    if (N <= 0) N = std::min(kFallbackWindow, len);
    // Two points or fewer make no trace (and N - 2 would divide by zero).
    if (N <= 2) return 0;
    const int skip = std::max(1, framesToSkip_);
    if (offset < 0) return 0;
    int remaining = N - 1;
    // At zoom 1 without scroll this skips the oldest sample and runs to the newest: with N = 8 and
    // head 2 it reads 3 to 7, then 0 and 1.
    int idx = static_cast<int>((copy.head + 1 + static_cast<long>(offset)) % N);
    double x = 0;
    // N - 1 samples have N - 2 gaps between them, and each point covers skip samples: width 510, N
    // = 512 and skip 16 put the points 16 apart.
    const double xStep = b.width() / static_cast<float>(N - 2) * skip;
    // Keeps full-scale samples off the edges, while the cap of a quarter of the height leaves a
    // small view room for its trace.
    const double margin = std::min(kTraceMargin + std::max(1.0, static_cast<double>(lineWidth_)), b.height() / 4);
    // Negative because y grows downwards: once the middle is added, a sample of 1 lands margin
    // below the top and -1 lands margin above the bottom.
    const double yScale = -(b.height() / 2 - margin);
    traceX_.resize(static_cast<std::size_t>(len));
    traceY_.resize(static_cast<std::size_t>(len));
    int count = 0;
    while (remaining > 0) {
        // Runs at most twice: up to the window's end, then from index 0 for what is left.
        const int chunk = std::min(remaining, N - idx);
        const int steps = chunk / skip;
        plat::vrampD(x, xStep, traceX_.data() + count, steps);
        plat::vsmulD(copy.samples.data() + idx, skip, yScale, traceY_.data() + count, 1, steps);
        count += steps;
        if (steps > 0) x += (steps - 1) * xStep;
        idx += chunk;
        if (idx == N) idx = 0;
        remaining -= chunk;
    }
    if (count < 2) return 0;
    plat::vsaddD(traceY_.data(), 1, b.height() / 2, traceY_.data(), 1, count);
    return count;
}

void QXScopeView::drawInContext(plat::DrawingContext& ctx) {
    const plat::Rect b = bounds();
    // Only what the view's own bitmap shows counts as drawn.
    const bool kept = isDrawingBacking();
    // Recorded and cleared before the early returns, so a paused or empty drawing is remembered as
    // one without points.
    if (kept) {
        drawnLook_ = lookNow();
        drawnX_.clear();
        drawnY_.clear();
    }
    if (!enabled_) {
        plat::TextAttributes a;
        a.font = plat::Font::named("Dot Matrix", 12);
        a.color = lineColor_;
        a.backgroundColor = plat::Color::white(1, 0);
        a.paragraph = plat::ParagraphStyle{plat::TextAlignment::right};
        const plat::AttributedString text("- Paused -", a);
        const plat::Size size = text.size();
        text.drawInRect(ctx, {b.midX() - size.width / 2, b.midY() - size.height / 2, size.width, size.height});
        return;
    }
    if (lineWidth_ == 0.0f) lineWidth_ = 1.0f;
    ctx.clearRect(b);
    const int count = computeTrace();
    if (count < 2) return;
    if (kept) drawnX_.assign(traceX_.begin(), traceX_.begin() + count);
    if (kept) drawnY_.assign(traceY_.begin(), traceY_.begin() + count);
    ctx.saveGState();
    ctx.setShouldAntialias(false);
    ctx.setLineWidth(lineWidth_);
    ctx.setStrokeColor(lineColor_);
    ctx.beginPath();
    ctx.moveTo({traceX_[0], traceY_[0]});
    for (int i = 1; i < count; ++i) ctx.addLineTo({traceX_[i], traceY_[i]});
    ctx.strokePath();
    ctx.restoreGState();
}

void QXScopeView::drawSpectrumInContext(plat::DrawingContext& ctx) {
    const double h = bounds().height();
    ctx.saveGState();
    // Moves the origin to the bottom left with y upwards, so levels grow from the lower edge.
    ctx.translate(0, h);
    ctx.scaleBy(1, -1);
    plat::Path low, high;
    low.moveTo({0, 0});
    high.moveTo({0, 0});
    for (int i = 0; i < kSpectrumBands; ++i) {
        const double m = spectrum_[static_cast<std::size_t>(i)];
        // Each band takes one unit of x whatever the view's width. With h = 100 and m = 0.0625 in
        // band 20, low is trunc(64.5) = 64 and high is 127: high weights by band number, so it
        // rises above low past band 10.
        low.lineTo({static_cast<double>(i), std::trunc(h * 10 * m + 2)});
        high.lineTo({static_cast<double>(i), std::trunc(h * i * m + 2)});
    }
    low.lineTo({static_cast<double>(kSpectrumBands), 0});
    high.lineTo({static_cast<double>(kSpectrumBands), 0});
    low.closePath();
    high.closePath();
    ctx.beginPath();
    ctx.addPath(high);
    ctx.setFillColor(plat::Color::rgb(1, 0, 0, 0.7));
    ctx.fillPath();
    ctx.beginPath();
    // Filled after high, so low stays on top where the two overlap.
    ctx.addPath(low);
    ctx.setFillColor(tintColor());
    ctx.fillPath();
    ctx.restoreGState();
}

// A stereo level meter: the left channel's bar in the top half, the right's in the bottom half,
// each a level over a faint peak, linear in amplitude over a drawn scale. Levels come in as
// decibels from the owner (setValues) or from a mono buffer feed on any thread; the fields the
// feed writes are relaxed atomics, and its redraw goes through the main queue.
#pragma once

#include "platform/audio/BufferList.h"
#include "platform/ui/view/View.h"
#include "ui/controls/QXMainThreadHop.h"

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QXLevelMeterBackgroundView;

class QXLevelMeterView : public plat::View, private QXMainThreadHop::Target {
public:
    static constexpr int kBufferSize = 2048;
    static constexpr double kChannelGap = 10;

    explicit QXLevelMeterView(plat::Rect frame = {});
    ~QXLevelMeterView() override;

    // Adds the scale with the meter's text colour and mirroring as they are now: set those first.
    void awakeFromNib();
    QXLevelMeterBackgroundView* backgroundView() const { return backgroundView_.get(); }

    // Main thread: levels and peaks in decibels, [levelL, levelR, peakL, peakR]. Fewer than four
    // numbers are ignored. No redraw: the owner asks for one.
    void setValues(std::span<const float> decibels);
    // Any thread (one at a time): the first buffer of the list feeds both channels' level.
    void setBuffer(const plat::BufferList* buffers, int numFrames) noexcept;

    float levelL() const { return levelL_.load(std::memory_order_relaxed); }
    float levelR() const { return levelR_.load(std::memory_order_relaxed); }
    float peakL() const { return peakL_.load(std::memory_order_relaxed); }
    float peakR() const { return peakR_.load(std::memory_order_relaxed); }
    float maxValue() const { return maxValue_; }
    void setMaxValue(float v) { maxValue_ = v; }
    float minValue() const { return minValue_; }
    void setMinValue(float v) { minValue_ = v; }
    bool mirror() const { return mirror_; }
    void setMirror(bool on) { mirror_ = on; }
    int orientation() const { return orientation_; }
    void setOrientation(int o) { orientation_ = o; }
    const std::optional<plat::Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<plat::Color> color);

    // Fraction of full scale a level shows: 0 when maxValue is 0 or the result is not finite.
    float fraction(float level) const;
    // The rectangle a bar fills for fraction f in base rectangle base.
    plat::Rect barRect(float f, const plat::Rect& base, int orientation) const;
    void drawBar(float f, const plat::Rect& base, const plat::Color& color, int orientation, plat::DrawingContext& ctx);

    void layoutSubviews() override;
    void tintColorDidChange() override;
    void draw(plat::DrawingContext& ctx, const plat::Rect& dirty) override;

protected:
    // False while the bars, colours, size and scale are those of the last drawing.
    bool drawingWouldChange() override;

private:
    // What one drawing shows: a meter redrawn each display frame at -inf draws once.
    struct Shown {
        float peakL = 0, peakR = 0, levelL = 0, levelR = 0;
        plat::Color tint;
        plat::Rect bounds;
        double scale = 0;
        bool mirror = false;
        int orientation = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shownNow() const;
    void mainThreadHopDidFire(float) override;

    std::atomic<float> levelL_{0}, levelR_{0}, peakL_{0}, peakR_{0};
    float maxValue_ = 0;
    float minValue_ = 0;
    bool mirror_ = false;
    int orientation_ = 0;
    std::optional<plat::Color> textColor_;
    std::shared_ptr<QXLevelMeterBackgroundView> backgroundView_;
    std::optional<Shown> drawn_;

    // Buffer feed: the feeding thread only.
    std::vector<float> buffer_;
    int bufferHead_ = 0;
    float rmsL_ = 0;
    float smoothingCoeff_;
    QXMainThreadHop hop_;
};

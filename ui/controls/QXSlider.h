// The vertical fader: a knob with the knob's value model, binding, modes and delegates that
// draws a track with tick marks and a sliding handle, shows its name and value in a label at
// its bottom edge, may follow the finger's height, and can carry a level meter fed with audio
// buffers from the audio thread.
#pragma once

#include "platform/audio/BufferList.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXMainThreadHop.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QXSlider : public QXKnob, private QXMainThreadHop::Target {
public:
    static constexpr int kBufferSize = 2048;
    static constexpr int kBufferCapacity = 4 * kBufferSize;
    static constexpr double kHandleHeight = 44;
    static constexpr double kHandleTextureHeight = 42;
    static constexpr double kMeterPad = 12;
    static constexpr double kValueTextSeconds = 0.5;

    // A fader in the drawn look with its label, handle and (for styles 1 to 3) meter.
    explicit QXSlider(plat::Rect frame = {}, int sliderStyle = 0, int trackingMode = 0);
    ~QXSlider() override;

    int sliderStyle() const { return sliderStyle_; }
    int trackingMode() const { return trackingMode_; }
    void setTrackingMode(int mode) { trackingMode_ = mode; }
    int orientation() const { return orientation_; }
    void setOrientation(int o) { orientation_ = o; }
    double tickMarkLineWidth() const { return tickMarkLineWidth_; }
    void setTickMarkLineWidth(double w);
    const std::optional<plat::Color>& titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<plat::Color> color);
    bool titleIsAllCaps() const { return titleIsAllCaps_; }
    void setTitleIsAllCaps(bool on);
    const std::optional<plat::Color>& levelMeterColor() const { return levelMeterColor_; }
    void setLevelMeterColor(std::optional<plat::Color> c) { levelMeterColor_ = c; }
    int levelMeterDirection() const { return levelMeterDirection_; }
    void setLevelMeterDirection(int d) { levelMeterDirection_ = d; }
    bool levelMeterInverted() const { return levelMeterInverted_.load(std::memory_order_relaxed); }
    void setLevelMeterInverted(bool on) { levelMeterInverted_.store(on, std::memory_order_relaxed); }
    float meterLevel() const { return meterLevel_.load(std::memory_order_relaxed); }
    QXLabel* textLabel() const { return textLabel_.get(); }
    plat::View* meterView() const { return meterView_.get(); }
    plat::View* handleView() const;
    bool hasHandleTexture() const { return static_cast<bool>(handleTexture_); }
    plat::Color handleStripeColor() const;

    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    using QXKnob::setAuParameter;
    void setInfoModeEnabled(bool enabled) override;
    void setRoutingModeEnabled(bool enabled) override;
    void setMappingModeEnabled(bool enabled) override;
    void setLabel(std::string label) override;
    void setLabelFont(std::optional<plat::Font> font) override;

    // Any thread (the audio thread): feeds the meter from the first buffer; never allocates or
    // locks; the view follows on the main queue.
    void setBuffer(const plat::BufferList& buffers, int frames) noexcept;

    // Meter frame for a level (the meter geometry).
    plat::Rect meterFrameForLevel(double level) const;
    plat::Rect handleFrame() const;

    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    // The label stays pinned to the bottom edge, the meter and handle follow the height.
    void layoutSubviews() override;
    void drawTickMarks(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobBase(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobHandle(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobValue(plat::DrawingContext&) override {}
    void drawKnobSuffix(plat::DrawingContext&) override {}
    void drawKnobTitle(plat::DrawingContext&) override {}
    static plat::Gradient shadowGradient();
    static plat::Gradient highlightGradient();

protected:
    void updateLabel() override;
    void positionDidChange() override;

private:
    void mainThreadHopDidFire(float level) override;
    double meterWidth() const;
    double labelBand() const;
    void renderHandleTexture();
    void dropHandleTexture();

    int sliderStyle_ = 0;
    int trackingMode_ = 0;
    int orientation_ = 0;
    double tickMarkLineWidth_ = 0.0;
    std::optional<plat::Color> titleColor_;
    bool titleIsAllCaps_ = false;
    std::optional<plat::Color> levelMeterColor_;
    int levelMeterDirection_ = 0;
    std::atomic<bool> levelMeterInverted_{false};
    std::shared_ptr<QXLabel> textLabel_;
    std::shared_ptr<plat::View> meterView_;
    std::shared_ptr<QXPictureView> handleImageView_;
    plat::Image handleTexture_;

    // Meter feed: written on the audio thread, read on the main thread.
    std::vector<float> buffer_;
    std::atomic<int> bufferHead_{0};
    std::atomic<float> rmsL_{0.0f};
    std::atomic<float> meterLevel_{0.0f};
    // Main thread: the level the meter view shows (log scale, 0 to 1).
    double meterDisplayLevel_ = 0.0;
    float smoothingCoeff_;
    QXMainThreadHop meterHop_;
};

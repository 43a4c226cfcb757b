// A two-axis touch surface: reports a point as two values from 0 to 1 with cross-hair lines
// through it, latches back to a point on release, and records the finger's path into a loop of
// a musical length that plays back continuously or once on a trigger. The owner steps the loop
// once per audio block with runAutomation (on the main thread: it moves views and tells the
// delegate). The pad owns its loops.
#pragma once

#include "platform/ui/view/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {
class ImageView;
}
class QXXYPad;

// Sent without asking: a delegate answers all three.
class QXXYPadDelegate {
public:
    virtual ~QXXYPadDelegate() = default;
    virtual void xyPadDidDetectTouch(QXXYPad&) = 0;
    virtual void xyPadDidMoveTouch(QXXYPad&) = 0;
    virtual void xyPadDidEndTouch(QXXYPad&) = 0;
};

class QXXYPad : public plat::View {
public:
    enum Scaling : unsigned { kLinear = 0, kQuadratic = 1, kStepped = 2 };
    static constexpr double kMargin = 5;
    static constexpr double kCancelFadeSeconds = 0.25;

    explicit QXXYPad(plat::Rect frame = {});
    ~QXXYPad() override;

    // --- Values ----------------------------------------------------------------------------
    float xVal() const { return xVal_; }
    float yVal() const { return yVal_; }
    plat::Point trackingPoint() const { return trackingPoint_; }
    unsigned xScaling() const { return xScaling_; }
    void setXScaling(unsigned s) { xScaling_ = s; }
    unsigned yScaling() const { return yScaling_; }
    void setYScaling(unsigned s) { yScaling_ = s; }
    bool isTracking() const { return tracking_; }
    bool isLatched() const { return latched_; }
    plat::Point lockPoint() const { return lockPoint_; }
    bool linesArePersistent() const { return linesArePersistent_; }
    void setLinesArePersistent(bool on);
    // Not owned; nullable.
    void setDelegate(QXXYPadDelegate* delegate) { delegate_ = delegate; }

    void setValues(float x, float y);
    void updateValueForPoint(plat::Point p);
    void updateLines();

    // Actions.
    void center();
    void toggleLatch();
    void clearAutomation();
    void toggleAutomation() { automationEnabled_ = !automationEnabled_; }
    void toggleAutomationPlayback() { automationPlaybackEnabled_ = !automationPlaybackEnabled_; }
    void triggerAutomation();

    // --- Automation loop ---------------------------------------------------------------------
    void initAutomationBuffers();
    void resetAutomationTimeline();
    void setAutomationLength(int lengthIndex);
    int automationLengthInBars() const { return automationLengthInBars_; }
    // Two blobs of length x 8 bytes: the x and the y loop as native doubles.
    std::vector<std::vector<std::uint8_t>> getAutomationBuffers() const;
    // Takes exactly two equal, non-empty blobs of whole, finite doubles; anything else is
    // rejected whole (false) and the loop stays.
    bool setAutomationBuffers(const std::vector<std::vector<std::uint8_t>>& blobs);
    // One step of the loop: record, play back, move the progress bar.
    void runAutomation();

    int automationLoopLength() const { return static_cast<int>(loopX_.size()); }
    int automationStep() const { return step_; }
    float automationTimeNormalized() const { return timeNormalized_; }
    const std::vector<double>& automationX() const { return loopX_; }
    const std::vector<double>& automationY() const { return loopY_; }
    bool automationEnabled() const { return automationEnabled_; }
    bool automationPlaybackEnabled() const { return automationPlaybackEnabled_; }
    bool automationTriggered() const { return automationTriggered_; }
    bool isRecordingAutomation() const { return recording_; }
    bool smoothAutomationLoop() const { return smoothAutomationLoop_; }
    void setSmoothAutomationLoop(bool on) { smoothAutomationLoop_ = on; }
    float automationSampleRate() const { return sampleRate_; }
    void setAutomationSampleRate(float v) { sampleRate_ = v; }
    float automationTempo() const { return tempo_; }
    void setAutomationTempo(float v) { tempo_ = v; }
    float automationBlocksize() const { return blockSize_; }
    void setAutomationBlocksize(float v) { blockSize_ = v; }
    void setAutomationPreviewColor(std::optional<plat::Color> c) { previewColor_ = std::move(c); }
    void setAutomationTimelineColor(std::optional<plat::Color> c);

    plat::View* horizontalLine() const { return horizontalLine_.get(); }
    plat::View* verticalLine() const { return verticalLine_.get(); }
    plat::View* automationLine() const { return automationLine_.get(); }
    plat::ImageView* automationImageView() const { return automationImageView_.get(); }
    // Rebuilds the strip that shows where the loop holds touches.
    void makeAutomationPreview();

    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;
    void layoutSubviews() override;
    void tintColorDidChange() override;

private:
    void updateAutomationLoopLength();
    void smoothLoop(std::vector<double>& b) const;
    void endTouch();
    static float scaled(float v, unsigned scaling);

    float xVal_ = 0, yVal_ = 0;
    plat::Point trackingPoint_;
    unsigned xScaling_ = 0, yScaling_ = 0;
    bool tracking_ = false;
    bool latched_ = false;
    plat::Point lockPoint_;
    bool linesArePersistent_ = false;
    std::optional<plat::Color> savedBackground_;
    QXXYPadDelegate* delegate_ = nullptr;

    std::vector<double> loopX_, loopY_;
    int step_ = 0;
    float timeNormalized_ = 0;
    int automationLengthInBars_ = 2;
    bool automationEnabled_ = false;
    bool automationPlaybackEnabled_ = false;
    bool automationTriggered_ = false;
    bool recording_ = false;
    float lastValue_ = 0;
    bool smoothAutomationLoop_ = false;
    float sampleRate_ = 0, tempo_ = 0, blockSize_ = 0;
    std::optional<plat::Color> previewColor_;
    std::optional<plat::Color> timelineColor_;

    std::shared_ptr<plat::View> horizontalLine_, verticalLine_, automationLine_;
    std::shared_ptr<plat::ImageView> automationImageView_;
};

// The launch screen: covers the main screen until the engine is up, then fades its overlay in
// and itself out and leaves. No intro video is played on this platform, so the still scene
// stays until the main screen lets it go.
#pragma once

#include "platform/ui/controller/ViewController.h"

namespace plat {
class ImageView;
}

class QXLaunchViewController : public plat::ViewController {
public:
    static constexpr double kOverlayFadeDuration = 1.5;
    static constexpr double kFadeOutDuration = 0.25;

    void loadView() override;
    void viewDidLayoutSubviews() override;

    plat::ImageView* overlay() const { return overlay_; }
    plat::ImageView* imageView() const { return imageView_; }

    // The player's rate changed (the video stopped when 0): the fade-out starts.
    void playerRateChanged(double newRate);
    void animateOutWhenFinished() { animateOutImmediately(); }
    void animateOutImmediately() { animateOut(); }
    void finish() {}
    // Number of fade-out chains that ran to their end (tests).
    int completedFadeOuts() const { return completedFadeOuts_; }

private:
    void animateOut();
    plat::ImageView* overlay_ = nullptr;
    plat::ImageView* imageView_ = nullptr;
    plat::View* title_ = nullptr;
    plat::View* subtitle_ = nullptr;
    bool observingRate_ = true;
    int completedFadeOuts_ = 0;
};

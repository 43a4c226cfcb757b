/*
 * Builds a still scene in code and takes it off the screen with two chained animations. loadView
 * hands the views to the view tree and keeps plain pointers to them, which the layout and fade
 * steps use afterwards. A player rate of zero, or a direct call from the owner, starts the fade:
 * the overlay covers the scene, then the root view turns transparent and leaves its superview.
 */
#include "app/QXLaunchViewController.h"

#include "platform/runtime/Diagnostics.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"

#include <memory>

namespace {

const plat::Color kLaunchBackground = plat::Color::hex(0x16181C);
const plat::Color kLaunchAccent = plat::Color::hex(0xE8A33D);
const plat::Color kLaunchDim = plat::Color::hex(0x7C828C);

}  // namespace

void QXLaunchViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 1100, 900});
    root->setBackgroundColor(kLaunchBackground);

    auto image = std::make_shared<plat::ImageView>(root->bounds());
    auto title = std::make_shared<plat::Label>(plat::Rect{0, 400, 1100, 48});
    title->setText("TESSARYN");
    title->setTextAlignment(plat::TextAlignment::center);
    title->setTextColor(kLaunchAccent);
    title->setFont(plat::Font::systemFont(40, plat::FontWeight::semibold));
    image->addSubview(title);
    auto subtitle = std::make_shared<plat::Label>(plat::Rect{0, 452, 1100, 20});
    subtitle->setText("starting the audio engine");
    subtitle->setTextAlignment(plat::TextAlignment::center);
    subtitle->setTextColor(kLaunchDim);
    subtitle->setFont(plat::Font::systemFont(13));
    image->addSubview(subtitle);

    // The overlay the fade-out brings up before the scene itself fades.
    auto overlay = std::make_shared<plat::ImageView>(root->bounds());
    overlay->setBackgroundColor(kLaunchBackground);
    overlay->setAlpha(0.0);

    root->addSubview(image);
    // Added after the image, so it lies above both labels and can hide them.
    root->addSubview(overlay);
    imageView_ = image.get();
    title_ = title.get();
    subtitle_ = subtitle.get();
    overlay_ = overlay.get();
    setView(root);
}

// Replaces the fixed frames of loadView: at a height of 900 the title sits at 410 and the subtitle
// at 462.
void QXLaunchViewController::viewDidLayoutSubviews() {
    const plat::Rect b = view().bounds();
    if (imageView_) imageView_->setFrame(b);
    if (overlay_) overlay_->setFrame(b);
    if (title_) title_->setFrame({0, b.size.height / 2.0 - 40.0, b.size.width, 48});
    if (subtitle_) subtitle_->setFrame({0, b.size.height / 2.0 + 12.0, b.size.width, 20});
}

void QXLaunchViewController::playerRateChanged(double newRate) {
    plat::diag("{ new = %g }", newRate);
    // The cast drops the fraction, so 0.5 counts as zero while 1.0 returns here.
    if (!observingRate_ || static_cast<long>(newRate) != 0) return;
    // Cleared first, so a second zero rate cannot start another chain.
    observingRate_ = false;
    animateOutImmediately();
}

void QXLaunchViewController::animateOut() {
    plat::View& root = view();
    std::weak_ptr<plat::View> weakRoot = root.weak_from_this();
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    plat::AnimationOptions easeIn;
    easeIn.curve = plat::AnimationCurve::easeIn;
    plat::View::animate(kOverlayFadeDuration, 0.0, easeIn,
        [this] { if (overlay_) overlay_->setAlpha(1.0); },
        [weakRoot, weakSelf, easeIn](bool finished) {
            // An interrupted first stage or a root already gone ends the chain, leaving the
            // counter untouched.
            auto rootView = weakRoot.lock();
            if (!finished || !rootView) return;
            plat::View::animate(kFadeOutDuration, 0.0, easeIn, [rootView] { rootView->setAlpha(0.0); },
                [weakRoot, weakSelf](bool done) {
                    auto self = std::static_pointer_cast<QXLaunchViewController>(weakSelf.lock());
                    auto v = weakRoot.lock();
                    // The locked pointers keep controller and view alive through the removal,
                    // which may drop the last other reference, so the counter can still be written
                    // after it.
                    if (!done || !self || !v) return;
                    self->finish();
                    v->removeFromSuperview();
                    ++self->completedFadeOuts_;
                });
        });
}

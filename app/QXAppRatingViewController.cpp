#include "app/QXAppRatingViewController.h"

#include "app/QXDevice.h"

QXAppRatingViewController::QXAppRatingViewController() {
    registerAction("done:", [this](plat::Sender s) { done(s); });
    registerAction("rate:", [this](plat::Sender s) { rate(s); });
    registerAction("writeReview:", [this](plat::Sender s) { writeReview(s); });
}

void QXAppRatingViewController::done(plat::Sender) { dismiss(true); }

void QXAppRatingViewController::rate(plat::Sender) { QXDevice::current().requestReview(); }

void QXAppRatingViewController::writeReview(plat::Sender sender) {
    // Kept: with a store identifier set there is nothing to do.
    if (appID.empty()) rate(sender);
}

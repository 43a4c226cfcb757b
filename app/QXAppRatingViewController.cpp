/*
 * Lays out a short invitation with three buttons and turns them into calls on the device object or
 * a dismissal. The buttons are connected by selector name, so the action table filled in the
 * constructor must hold each name used in loadView. Once loaded, the screen also watches for links
 * that fail to open, through the helper it shares with the about screen.
 */
#include "app/QXAppRatingViewController.h"

#include "app/QXAboutViewController.h"
#include "app/QXDevice.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXSceneColors.h"

#include <memory>

QXAppRatingViewController::QXAppRatingViewController() {
    registerActionTable(this, {
        {"done:", &QXAppRatingViewController::done},
        {"rate:", &QXAppRatingViewController::rate},
        {"writeReview:", &QXAppRatingViewController::writeReview},
    });
}

void QXAppRatingViewController::loadView() {
    constexpr double width = 340, height = 200;
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, width, height});
    root->setBackgroundColor(QXSceneColors::kPanel);
    auto title = std::make_shared<plat::Label>(plat::Rect{16, 20, width - 32, 24});
    title->setText("Enjoying Tessaryn?");
    title->setFont(plat::Font::systemFont(17, plat::FontWeight::semibold));
    title->setTextColor(QXSceneColors::kMain);
    title->setTextAlignment(plat::TextAlignment::center);
    root->addSubview(title);
    auto text = std::make_shared<plat::Label>(plat::Rect{16, 52, width - 32, 60});
    text->setText("A rating or a few words about what you play with it help others find it.");
    text->setNumberOfLines(0);
    text->setFont(plat::Font::systemFont(12));
    text->setTextColor(QXSceneColors::kLegend);
    text->setTextAlignment(plat::TextAlignment::center);
    root->addSubview(text);
    // The widths follow the titles, with gaps of 8 points: 16 + 88 = 104, then 112 + 120 = 232,
    // then 240 + 84 = 324, which leaves the same 16 points at the right edge as at the left.
    const struct {
        const char* title;
        const char* action;
        double x, w;
    } buttons[] = {{"RATE", "rate:", 16, 88}, {"WRITE A REVIEW", "writeReview:", 112, 120}, {"DONE", "done:", 240, 84}};
    for (const auto& b : buttons) {
        auto button = std::make_shared<QXButton>(plat::Rect{b.x, 148, b.w, 32});
        button->setTitle(b.title);
        connectAction(*button, plat::ControlEvent::touchUpInside, b.action);
        root->addSubview(button);
    }
    // Takes the same constants as the root view, so the two sizes stay equal when one is changed.
    setPreferredContentSize({width, height});
    setView(root);
}

void QXAppRatingViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Held in a member, so that the watch, which keeps a bare pointer to this controller, ends
    // with it.
    linkFailures_ = QXAboutViewController::watchLinkFailures(*this);
}

void QXAppRatingViewController::done(plat::Sender) { dismiss(true); }

void QXAppRatingViewController::rate(plat::Sender) { QXDevice::current().requestReview(); }

void QXAppRatingViewController::writeReview(plat::Sender sender) {
    // Kept: with a store identifier set there is nothing to do.
    if (appID.empty()) rate(sender);
}

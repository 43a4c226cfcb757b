/*
 * Builds a title, an amount knob, a hint label and a DONE button once in viewDidLoad, then
 * positions them from the view's bounds on each layout pass. The label and the knob take turns in
 * the middle of the view: setHint shows one and hides the other. A DONE tap runs done, which
 * dismisses without animation.
 */
#include "ui/panels/QXModRoutingPopoverViewController.h"

#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/panels/QXPopoverChrome.h"

namespace {

constexpr double kRoutingPopoverInset = 10.0;
constexpr double kRoutingPopoverTitleHeight = 20.0;
// A fixed x, not one worked out from the bounds: 62.5 + 100 / 2 = 112.5, so the button sits in the
// centre of a view 225 wide.
constexpr double kRoutingPopoverDoneX = 62.5;
// Measured from the bottom edge up to the button's top; less the height of 32 it leaves a margin
// of 10 below.
constexpr double kRoutingPopoverDoneBottom = 42.0;
constexpr double kRoutingPopoverDoneWidth = 100.0;
constexpr double kRoutingPopoverDoneHeight = 32.0;

}  // namespace

QXModRoutingPopoverViewController::QXModRoutingPopoverViewController() = default;
QXModRoutingPopoverViewController::~QXModRoutingPopoverViewController() = default;

void QXModRoutingPopoverViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    plat::View& root = view();
    titleLabel_ = QXPopoverChrome::makeTitleLabel(root.tintColor());

    doneButton_ = QXPopoverChrome::makeButton("DONE");
    doneButton_->setTitleColor(titleLabel_->textColor());
    doneAction_ = doneButton_->addTarget(plat::ControlEvent::touchUpInside,
                                         [this](plat::Control& c, const plat::Event*) { done(&c); });

    amountKnob_ = std::make_shared<QXKnob>(plat::Rect{}, 1);
    hintLabel_ = std::make_shared<plat::Label>();
    hintLabel_->setTextColor(titleLabel_->textColor());
    hintLabel_->setTextAlignment(plat::TextAlignment::center);
    hintLabel_->setNumberOfLines(0);
    hintLabel_->setHidden(true);

    root.addSubview(titleLabel_);
    root.addSubview(doneButton_);
    root.addSubview(amountKnob_);
    root.addSubview(hintLabel_);
    root.setNeedsLayout();
}

void QXModRoutingPopoverViewController::viewDidLayoutSubviews() {
    // Layout may run before viewDidLoad has made the subviews. All four are made there together,
    // so testing the title covers the others.
    if (!titleLabel_) return;
    const plat::Rect b = view().bounds();
    titleLabel_->setFrame({kRoutingPopoverInset, kRoutingPopoverInset, b.width() - 2 * kRoutingPopoverInset, kRoutingPopoverTitleHeight});
    doneButton_->setFrame({kRoutingPopoverDoneX, b.height() - kRoutingPopoverDoneBottom, kRoutingPopoverDoneWidth, kRoutingPopoverDoneHeight});
    // A width of 225 gives 225 * 0.7 + 1 = 158.5, and x = 112.5 - 79.25 = 33.25.
    const double w = b.width() * kKnobScale + 1, h = b.height() * kKnobScale + 1;
    amountKnob_->setFrame({b.width() / 2 - w / 2, b.height() / 2 - kKnobRaise - h / 2, w, h});
    // Starts right under the title and stops 10 above the DONE button.
    hintLabel_->setFrame({kRoutingPopoverInset, kRoutingPopoverInset + kRoutingPopoverTitleHeight, b.width() - 2 * kRoutingPopoverInset,
                          b.height() - kRoutingPopoverDoneBottom - 2 * kRoutingPopoverInset - kRoutingPopoverTitleHeight});
}

void QXModRoutingPopoverViewController::setHint(const std::string& text) {
    // Creates the label and the knob if need be, so a hint can be set before the popover is
    // presented.
    loadViewIfNeeded();
    hintLabel_->setText(text);
    hintLabel_->setHidden(text.empty());
    amountKnob_->setHidden(!text.empty());
}

void QXModRoutingPopoverViewController::done(plat::Sender) { dismiss(false); }

void QXModRoutingPopoverViewController::setTintColor(const plat::Color& color) {
    // view() comes first because it loads the view; until then there is no title or button to
    // tint.
    view().setTintColor(color);
    QXPopoverChrome::tintTitleAndButtons(view(), titleLabel_.get(), {doneButton_.get()});
}

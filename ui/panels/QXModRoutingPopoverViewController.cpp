#include "ui/panels/QXModRoutingPopoverViewController.h"

#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

namespace {

constexpr double kRoutingPopoverInset = 10.0;
constexpr double kRoutingPopoverTitleHeight = 20.0;
constexpr double kRoutingPopoverTitleFont = 14.0;
constexpr double kRoutingPopoverButtonFont = 10.0;
constexpr double kRoutingPopoverDoneX = 62.5;
constexpr double kRoutingPopoverDoneBottom = 42.0;
constexpr double kRoutingPopoverDoneWidth = 100.0;
constexpr double kRoutingPopoverDoneHeight = 32.0;

}  // namespace

QXModRoutingPopoverViewController::QXModRoutingPopoverViewController() = default;
QXModRoutingPopoverViewController::~QXModRoutingPopoverViewController() = default;

void QXModRoutingPopoverViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    plat::View& root = view();
    titleLabel_ = std::make_shared<plat::Label>();
    titleLabel_->setTextAlignment(plat::TextAlignment::center);
    titleLabel_->setFont(plat::Font::boldSystemFont(kRoutingPopoverTitleFont));
    titleLabel_->setTextColor(root.tintColor());
    titleLabel_->setBackgroundColor(plat::Color::white(0.1, 1.0));
    titleLabel_->setCornerRadius(10.0);
    titleLabel_->setClipsToBounds(true);

    doneButton_ = std::make_shared<QXButton>();
    doneButton_->setStyle(0);
    doneButton_->setTitle(std::string("DONE"));
    if (doneButton_->titleLabel()) doneButton_->titleLabel()->setFont(plat::Font::systemFont(kRoutingPopoverButtonFont));
    doneButton_->setTitleColor(titleLabel_->textColor());
    doneAction_ = doneButton_->addTarget(plat::ControlEvent::touchUpInside,
                                         [this](plat::Control& c, const plat::Event*) { done(&c); });

    amountKnob_ = std::make_shared<QXKnob>(plat::Rect{}, 1);

    root.addSubview(titleLabel_);
    root.addSubview(doneButton_);
    root.addSubview(amountKnob_);
    root.setNeedsLayout();
}

void QXModRoutingPopoverViewController::viewDidLayoutSubviews() {
    if (!titleLabel_) return;
    const plat::Rect b = view().bounds();
    titleLabel_->setFrame({kRoutingPopoverInset, kRoutingPopoverInset, b.width() - 2 * kRoutingPopoverInset, kRoutingPopoverTitleHeight});
    doneButton_->setFrame({kRoutingPopoverDoneX, b.height() - kRoutingPopoverDoneBottom, kRoutingPopoverDoneWidth, kRoutingPopoverDoneHeight});
    const double w = b.width() * kKnobScale + 1, h = b.height() * kKnobScale + 1;
    amountKnob_->setFrame({b.width() / 2 - w / 2, b.height() / 2 - kKnobRaise - h / 2, w, h});
}

void QXModRoutingPopoverViewController::done(plat::Sender) { dismiss(false); }

void QXModRoutingPopoverViewController::setTintColor(const plat::Color& color) {
    view().setTintColor(color);
    if (!titleLabel_) return;
    titleLabel_->setTextColor(view().tintColor());
    doneButton_->setTitleColor(titleLabel_->textColor());
}

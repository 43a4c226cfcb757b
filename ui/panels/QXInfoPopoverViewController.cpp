#include "ui/panels/QXInfoPopoverViewController.h"

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"

QXInfoPopoverViewController::QXInfoPopoverViewController() = default;
QXInfoPopoverViewController::~QXInfoPopoverViewController() = default;

void QXInfoPopoverViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 280, 220});
    titleLabel_ = std::make_shared<plat::Label>(plat::Rect{12, 12, 256, 20});
    contentLabel_ = std::make_shared<plat::Label>(plat::Rect{12, 40, 256, 136});
    doneButton_ = std::make_shared<plat::Button>(plat::Rect{200, 184, 68, 28});
    doneButton_->setTitle(std::string("Done"));
    doneDismissal_ = doneButton_->addTarget(plat::ControlEvent::touchUpInside,
                                            [this](plat::Control&, const plat::Event*) { dismiss(false); });
    root->addSubview(titleLabel_);
    root->addSubview(contentLabel_);
    root->addSubview(doneButton_);
    setView(root);
}

void QXInfoPopoverViewController::setTintColor(const plat::Color& color) {
    view().setTintColor(color);
    const plat::Color tint = view().tintColor();
    if (titleLabel_) titleLabel_->setTextColor(tint);
    if (doneButton_) doneButton_->setTitleColor(tint);
}

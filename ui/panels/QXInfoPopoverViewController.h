// The info popover: a title, a text and a Done button that dismisses it without animation.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"

#include <memory>

namespace plat {
class Button;
class Label;
}

class QXInfoPopoverViewController : public plat::ViewController {
public:
    QXInfoPopoverViewController();
    ~QXInfoPopoverViewController() override;

    void loadView() override;
    plat::Label* titleLabel() const { return titleLabel_.get(); }
    plat::Label* contentLabel() const { return contentLabel_.get(); }
    plat::Button* doneButton() const { return doneButton_.get(); }
    // Tints the view, the title text and the Done button's title.
    void setTintColor(const plat::Color& color);

private:
    std::shared_ptr<plat::Label> titleLabel_;
    std::shared_ptr<plat::Label> contentLabel_;
    std::shared_ptr<plat::Button> doneButton_;
    plat::RegistrationToken doneDismissal_;
};

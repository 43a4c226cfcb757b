// The routing popover: one amount knob for one source and destination pair, under a title and
// over a DONE button that closes it. The presenter fills the title and binds the knob.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"

#include <memory>
#include <string>

namespace plat {
class Label;
}
class QXButton;
class QXKnob;

class QXModRoutingPopoverViewController : public plat::ViewController {
public:
    static constexpr double kKnobScale = 0.7;
    static constexpr double kKnobRaise = 5.0;

    QXModRoutingPopoverViewController();
    ~QXModRoutingPopoverViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    plat::Label* titleLabel() const { return titleLabel_.get(); }
    QXButton* doneButton() const { return doneButton_.get(); }
    QXKnob* amountKnob() const { return amountKnob_.get(); }
    // Shown in the knob's place when there is no amount to set (hidden while empty).
    void setHint(const std::string& text);
    plat::Label* hintLabel() const { return hintLabel_.get(); }

    // Closes without animation.
    void done(plat::Sender);
    // Loads the view, tints it, and gives the title and the DONE title the tint.
    void setTintColor(const plat::Color& color);

private:
    std::shared_ptr<plat::Label> titleLabel_;
    std::shared_ptr<QXButton> doneButton_;
    std::shared_ptr<QXKnob> amountKnob_;
    std::shared_ptr<plat::Label> hintLabel_;
    plat::RegistrationToken doneAction_;
};

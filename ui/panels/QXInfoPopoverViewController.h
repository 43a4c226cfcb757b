// The info popover: a title over a short multi-line description, and a small close button at
// the title bar's right end that dismisses it without animation. The editor keeps one and
// refills its texts and tint before each presentation.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"

#include <memory>

namespace plat {
class Label;
}
class QXButton;

class QXInfoPopoverViewController : public plat::ViewController {
public:
    static constexpr double kInset = 10.0;
    static constexpr double kTitleHeight = 20.0;
    static constexpr double kGap = 5.0;
    static constexpr double kCloseSize = 18.0;
    static constexpr int kContentLines = 10;
    // The help text's margin inside its panel, so wrapped lines keep clear of its sides.
    static constexpr double kContentPadding = 8.0;

    QXInfoPopoverViewController();
    ~QXInfoPopoverViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // Null until the view has loaded.
    plat::Label* titleLabel() const { return titleLabel_.get(); }
    plat::Label* contentLabel() const { return contentLabel_.get(); }
    QXButton* doneButton() const { return doneButton_.get(); }
    // Tints the view; the title text and the close button's title take the tint.
    void setTintColor(const plat::Color& color);
    // Closes without animation.
    void done(plat::Sender);

private:
    std::shared_ptr<plat::Label> titleLabel_;
    std::shared_ptr<plat::View> contentPanel_;
    std::shared_ptr<plat::Label> contentLabel_;
    std::shared_ptr<QXButton> doneButton_;
    plat::RegistrationToken doneAction_;
};

// The MIDI-learn popover: a title, a knob that dials a control-change number, LEARN (arms the
// shared mapper for addressToMap) and SAVE (closes; the presenter stores the dialled number).
// A learn completed anywhere makes the popover re-read its own address from the mapper.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"

#include <cstdint>
#include <memory>

namespace plat {
class Label;
struct Notification;
}
class QXButton;
class QXKnob;

class QXMappingPopoverViewController : public plat::ViewController {
public:
    static constexpr double kInset = 10.0;
    static constexpr double kKnobSize = 150.0;
    static constexpr double kButtonWidth = 100.0;
    static constexpr double kButtonHeight = 32.0;
    // Room for the title, the dial and the buttons' row below it.
    static constexpr double kPreferredWidth = 225.0;
    static constexpr double kPreferredHeight = kInset + 20.0 + kInset + kKnobSize + 6.0 + kButtonHeight + kInset;

    QXMappingPopoverViewController();
    ~QXMappingPopoverViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // Null until the view has loaded.
    plat::Label* titleLabel() const { return titleLabel_.get(); }
    QXKnob* amountKnob() const { return amountKnob_.get(); }
    QXButton* learnButton() const { return learnButton_.get(); }
    QXButton* doneButton() const { return doneButton_.get(); }

    std::uint64_t addressToMap = 0;
    std::shared_ptr<plat::View> origin;

    // LEARN: arms the shared mapper for addressToMap.
    void learn(plat::Sender);
    // SAVE: closes without animation; the presenter's own action stores the number.
    void done(plat::Sender);
    // Continues on the main queue: shows the CC now mapped to addressToMap (CC 0 included) and
    // darkens LEARN; an address without a CC changes nothing.
    void midiMappingChanged(const plat::Notification&);
    // Tints the view; the title text and both button titles take the tint.
    void setTintColor(const plat::Color& color);

private:
    std::shared_ptr<plat::Label> titleLabel_;
    std::shared_ptr<QXKnob> amountKnob_;
    std::shared_ptr<QXButton> learnButton_, doneButton_;
    plat::RegistrationToken learnAction_, doneAction_, mappingObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

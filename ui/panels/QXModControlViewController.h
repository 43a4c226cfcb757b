// A panel for one modulation source: a titled box with an amount knob and a column of
// destination buttons, one per routing of that source. Touching a button binds the knob to that
// routing's amount; each button's LED follows its routing's amount.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {
class Parameter;
class StackView;
}
class QXAudioUnit;
class QXBoxView;
class QXLEDButton;
class QXModernKnob;

class QXModControlViewController : public plat::ViewController {
public:
    QXModControlViewController();
    ~QXModControlViewController() override;

    std::shared_ptr<QXAudioUnit> audioUnit;

    // Builds the box for the source (the source part of the routing names, e.g. "LFO"). A second
    // call replaces the panel's content rather than stacking another box.
    void loadUIForModSource(const std::string& source);
    void didSelectDestination(QXLEDButton& button);

    const std::vector<plat::Parameter*>& parameters() const { return parameters_; }
    QXBoxView* box() const { return box_.get(); }
    plat::StackView* modStack() const { return modStack_.get(); }
    QXModernKnob* amountKnob() const { return amountKnob_.get(); }

private:
    std::vector<plat::Parameter*> parameters_;
    std::shared_ptr<QXBoxView> box_;
    std::shared_ptr<plat::StackView> modStack_;
    std::shared_ptr<QXModernKnob> amountKnob_;
    std::vector<plat::RegistrationToken> buttonActions_;
};

// The user-scale editor of the note quantizer: a one-octave latching keyboard on which the notes
// of the scale are latched, controls bound by identifier (scale, root) and a done button that
// hands the latched notes to the unit as its custom scale. While open, a key press switches the
// quantizer to the user scale from C.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"
#include "ui/panels/QXPanelControlBinding.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {
class Control;
class Parameter;
}
class QXAudioUnit;

class QXQuantizerSettingsViewController : public plat::ViewController, public QXKeyboardViewDelegate {
public:
    QXQuantizerSettingsViewController();
    ~QXQuantizerSettingsViewController() override;

    void viewDidLoad() override;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    // Binds the controls by identifier and latches the stored custom scale on the keyboard.
    void connectAUParameters();
    std::vector<plat::Control*> controlsForIdentifier(const std::string& identifier) const;
    plat::Parameter* rootParameter() const { return rootParameter_; }
    plat::Parameter* scaleParameter() const { return scaleParameter_; }

    // Outlets, set by the scene: the latching one-octave keyboard, the bindable controls, and
    // the control whose value changes show the root on the keyboard.
    std::shared_ptr<QXSimpleKeyboardView> keyboardView;
    std::vector<std::shared_ptr<plat::Control>> controls;
    std::shared_ptr<plat::Control> doneButton;
    std::shared_ptr<plat::Control> rootControl;

    void rootNoteChanged(plat::Control& sender);
    void done(plat::Sender sender);

    // Keyboard delegate: a key down plays the user scale from C; the rest does nothing.
    void keyboardViewDidReceiveKeyDown(int note) override;
    void keyboardViewDidReceiveKeyUp(int) override {}
    void keyboardViewDidReceivePitchbend(float) override {}
    void keyboardViewDidReceiveModwheel(float) override {}
    void keyboardViewDidReceiveAftertouch(int, float) override {}
    void keyboardViewDidReceiveYSlide(int, float) override {}
    void keyboardViewDidReceiveXSlide(int, float) override {}

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPanelControlBinding::ValueLists valueLists_{*this};
    plat::Parameter* rootParameter_ = nullptr;
    plat::Parameter* scaleParameter_ = nullptr;
    std::vector<plat::RegistrationToken> actions_;
};

// A first-run choice: regular MIDI or MPE. The choice goes to the standard defaults ("midiMode") and
// to that parameter when the hosted unit has it; either way the screen moves on with "continue".
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>

class QXAudioUnit;

class QXMidiModeSelectorViewController : public plat::ViewController {
public:
    static constexpr const char* kContinueSegue = "continue";
    QXMidiModeSelectorViewController();
    void loadView() override;
    void viewDidAppear(bool animated) override;
    std::shared_ptr<QXAudioUnit> audioUnit;
    void selectMPE(plat::Sender);
    void selectRegular(plat::Sender);
    void _setMIDIMode(int mode);
};

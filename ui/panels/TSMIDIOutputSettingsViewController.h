// The panel for the MIDI the unit sends itself: note output from a note source at a trigger, and
// control changes driven by the envelopes and the LFO. Its controls carry the identifiers of the
// unit parameters they edit and are bound by identifier; the note-output button's LED flashes
// briefly whenever the unit sends a note.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "ui/panels/QXPanelControlBinding.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {
class Control;
}
class QXAudioUnit;
class QXLEDButton;

class TSMIDIOutputSettingsViewController : public plat::ViewController {
public:
    static constexpr float kIndicatorSeconds = 0.1f;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    // Stores the unit and binds the controls to its parameters.
    void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    void connectAUParameters();
    // Controls of `controls` carrying the identifier, in outlet order.
    std::vector<plat::Control*> controlsForIdentifier(const std::string& identifier) const;
    // Lights the note-output LED now and until 0.1 s after the last call.
    void triggerOutputIndicator();

    // Outlets, set by the scene.
    std::vector<std::shared_ptr<plat::Control>> controls;
    std::shared_ptr<QXLEDButton> noteOutputEnabledButton;

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPanelControlBinding::ValueLists valueLists_{*this};
};

/*
 * Binds a set of controls to a unit's parameters and flashes one button's LED on request. Setting
 * the unit runs the binding at once, so controls filled in later need another connectAUParameters
 * call.
 */
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/panels/QXPanelControlBinding.h"

void TSMIDIOutputSettingsViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    connectAUParameters();
}

void TSMIDIOutputSettingsViewController::connectAUParameters() {
    QXPanelControlBinding::bind(controls, audioUnit_.get());
    valueLists_.attach(controls);
}

std::vector<plat::Control*> TSMIDIOutputSettingsViewController::controlsForIdentifier(const std::string& identifier) const {
    return QXPanelControlBinding::controlsForIdentifier(controls, identifier);
}

void TSMIDIOutputSettingsViewController::triggerOutputIndicator() {
    // Without the button or its LED the call does nothing, so it may come before the outlets are
    // set.
    if (noteOutputEnabledButton && noteOutputEnabledButton->led()) {
        noteOutputEnabledButton->led()->triggerMomentaryHighlightWithDuration(kIndicatorSeconds);
    }
}

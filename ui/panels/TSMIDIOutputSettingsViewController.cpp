#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"

void TSMIDIOutputSettingsViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    connectAUParameters();
}

void TSMIDIOutputSettingsViewController::connectAUParameters() {
    if (!audioUnit_ || !audioUnit_->parameterTree()) return;
    for (plat::Parameter* p : audioUnit_->parameterTree()->allParameters()) {
        for (plat::Control* c : controlsForIdentifier(p->identifier())) {
            if (auto* bindable = dynamic_cast<QXParameterControl*>(c)) bindable->setAuParameter(p, true);
        }
    }
}

std::vector<plat::Control*> TSMIDIOutputSettingsViewController::controlsForIdentifier(const std::string& identifier) const {
    std::vector<plat::Control*> found;
    for (const auto& c : controls) {
        auto* bindable = dynamic_cast<QXParameterControl*>(c.get());
        if (bindable && bindable->parameterIdentifier() == identifier) found.push_back(c.get());
    }
    return found;
}

void TSMIDIOutputSettingsViewController::triggerOutputIndicator() {
    if (noteOutputEnabledButton && noteOutputEnabledButton->led()) {
        noteOutputEnabledButton->led()->triggerMomentaryHighlightWithDuration(kIndicatorSeconds);
    }
}

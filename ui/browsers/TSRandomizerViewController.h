// The product's randomizer: leaves out the MIDI and modulation-depth parameters too, and ticks
// the product's groups (oscillators, envelopes and LFOs, effects).
#pragma once

#include "ui/browsers/QXPresetRandomizerViewController.h"

class TSRandomizerViewController : public QXPresetRandomizerViewController {
public:
    void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) override;
    std::vector<std::string> groupForTag(int tag) const override;
    void reloadTableView() override;
};

// The preset browser as a split view: categories beside their presets. Only what the editor
// relies on so far: the unit and stepping through the presets.
#pragma once

#include "platform/ui/controller/SplitViewController.h"

#include <memory>

class QXAudioUnit;

class QXPresetSplitViewController : public plat::SplitViewController {
public:
    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }

    virtual void presetUp(plat::Sender) {}
    virtual void presetDown(plat::Sender) {}

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
};

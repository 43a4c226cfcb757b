// The instrument settings panel. Only what the editor relies on so far: the unit.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>

class QXAudioUnit;

class QXInstrumentSettingsViewController : public plat::ViewController {
public:
    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
};

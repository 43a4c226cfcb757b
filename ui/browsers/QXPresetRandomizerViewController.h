// The preset randomizer. Only what the editor relies on so far: the unit and the delegate.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>

class QXAudioUnit;

// Declares no methods: the editor is only registered as the randomizer's delegate.
class QXPresetRandomizerDelegate {
public:
    virtual ~QXPresetRandomizerDelegate() = default;
};

class QXPresetRandomizerViewController : public plat::ViewController {
public:
    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }
    QXPresetRandomizerDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetRandomizerDelegate* delegate) { delegate_ = delegate; }

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPresetRandomizerDelegate* delegate_ = nullptr;
};

// The sample browser. Only what the editor relies on so far: the unit and the delegate.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <string>

class QXAudioUnit;
class QXSampleTableViewController;

class QXSampleTableViewControllerDelegate {
public:
    virtual ~QXSampleTableViewControllerDelegate() = default;
    virtual void sampleTableViewControllerDidSelectSampleWithName(QXSampleTableViewController&,
                                                                  const std::string& /*name*/) {}
};

class QXSampleTableViewController : public plat::ViewController {
public:
    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }
    QXSampleTableViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(QXSampleTableViewControllerDelegate* delegate) { delegate_ = delegate; }

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXSampleTableViewControllerDelegate* delegate_ = nullptr;
};

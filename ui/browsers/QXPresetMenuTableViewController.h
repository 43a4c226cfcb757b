// The preset menu (save entries, new sample). Only what the editor relies on so far: the unit,
// the delegate and its table.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <memory>

class QXAudioUnit;

class QXPresetMenuDelegate {
public:
    virtual ~QXPresetMenuDelegate() = default;
    // 0 after a save entry, 2 after the new-sample entry.
    virtual void presetMenuDidFinishWithOption(int) {}
};

class QXPresetMenuTableViewController : public plat::ViewController {
public:
    QXPresetMenuTableViewController() : tableView_(std::make_shared<plat::TableView>()) {}

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }
    QXPresetMenuDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetMenuDelegate* delegate) { delegate_ = delegate; }
    plat::TableView* tableView() const { return tableView_.get(); }

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPresetMenuDelegate* delegate_ = nullptr;
    std::shared_ptr<plat::TableView> tableView_;
};

// The preset list: lists and loads the unit's presets. Only what the editor relies on so far:
// the unit, the delegate, the table and stepping through the list.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <memory>
#include <string>

class QXAudioUnit;
class QXPresetTableViewController;

class QXPresetTableViewControllerDelegate {
public:
    virtual ~QXPresetTableViewControllerDelegate() = default;
    virtual void presetTableViewControllerDidLoadPreset(const std::string& /*presetName*/,
                                                        const std::string& /*shortName*/,
                                                        QXPresetTableViewController&) {}
    virtual void presetTableViewControllerShouldClose() {}
    virtual void presetTableViewControllerDidSelectCategorie(const std::string&) {}
};

class QXPresetTableViewController : public plat::ViewController {
public:
    // Posted on a double tap of a row.
    static constexpr const char* kDidDoubleTapNotification = "presetTableViewDidDoubleTap";

    QXPresetTableViewController() : tableView_(std::make_shared<plat::TableView>()) {}

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }
    QXPresetTableViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetTableViewControllerDelegate* delegate) { delegate_ = delegate; }
    plat::TableView* tableView() const { return tableView_.get(); }

    virtual void presetUp(plat::Sender) {}
    virtual void presetDown(plat::Sender) {}

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPresetTableViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<plat::TableView> tableView_;
};

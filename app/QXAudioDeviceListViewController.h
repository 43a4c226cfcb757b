// The channels of the current input (type 0) or output device, one row each with "L" and "R"
// toggles that route the channel to the engine's left or right slot; a device without such
// channels is said to be missing.
#pragma once

#include "app/QXAudioDeviceListTableCell.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <cstdint>
#include <memory>
#include <string>

class QXAudioEngine;

class QXAudioDeviceListViewController final : public plat::ViewController,
                                              private plat::TableViewDataSource,
                                              private plat::TableViewDelegate,
                                              public QXAudioDeviceListDelegate {
public:
    static constexpr const char* kCellIdentifier = "deviceCell";

    explicit QXAudioDeviceListViewController(QXAudioEngine& engine);

    std::int32_t type() const noexcept { return type_; }
    void setType(std::int32_t type) noexcept { type_ = type; }
    plat::TableView* tableView() const noexcept { return table_.get(); }
    // What the list says when the device has no channels of its type.
    std::string emptyText() const;

    void loadView() override;
    void viewDidLoad() override;
    void channelsChangedForCell(QXAudioDeviceListTableCell& cell) override;

private:
    int numberOfRowsInSection(plat::TableView& table, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;

    QXAudioEngine& engine_;
    std::int32_t type_ = 0;
    std::shared_ptr<plat::TableView> table_;
};

// The routing table of one modulation destination: one row per source that can reach it, each
// with its amount slider. In parameter mode the rows are the routing-amount parameters given;
// with a matrix (matrix mode) they are the matrix rows of the destination, written directly.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class Parameter;
}
class QXDSPModMatrix;
class QXModRoutingSourceTableViewController;

class QXModRoutingSourceTableViewControllerDelegate {
public:
    virtual ~QXModRoutingSourceTableViewControllerDelegate() = default;
    virtual void sourceTableViewControllerDidSelectSourceWithName(const std::string& name,
                                                                  QXModRoutingSourceTableViewController& sender) = 0;
};

class QXModRoutingSourceTableViewController : public plat::ViewController,
                                              public plat::TableViewDataSource,
                                              public plat::TableViewDelegate {
public:
    static constexpr double kRowHeight = 32.0;
    static constexpr double kHeaderHeight = 33.0;
    static constexpr double kFontSize = 14.0;
    static constexpr const char* kHeaderTitle = "Modulation Sources";

    QXModRoutingSourceTableViewController();
    ~QXModRoutingSourceTableViewController() override;

    // The source part of a routing's display name as shown: the text before the first " > ",
    // with the abbreviations spelled out.
    static std::string sourceDisplayName(const std::string& routingDisplayName);

    void loadView() override;
    void viewDidLoad() override;
    // Rows are read again each time the table is about to show.
    void viewWillAppear(bool animated) override;
    plat::TableView* tableView() const { return tableView_.get(); }

    // Not owned, nullable.
    QXModRoutingSourceTableViewControllerDelegate* delegate = nullptr;
    std::string destinationString;
    // Kept; nothing reads it.
    std::int32_t destinationIndex = 0;
    std::vector<plat::Parameter*> parameters;
    // Not owned; set: matrix mode.
    QXDSPModMatrix* modMatrix = nullptr;

    // --- Table ----------------------------------------------------------------------------------
    int numberOfSectionsInTableView(plat::TableView&) override { return 1; }
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    // The section's title is kHeaderTitle, shown by the header view; answering it here would make
    // the table draw its own title header in place of that view.
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int) override { return std::nullopt; }
    std::optional<double> heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) override { return kRowHeight; }
    std::optional<double> heightForHeaderInSection(plat::TableView&, int) override { return kHeaderHeight; }
    std::shared_ptr<plat::View> viewForHeaderInSection(plat::TableView&, int) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

private:
    std::shared_ptr<plat::TableView> tableView_;
};

// The scope-source list: the five signals the editor's oscilloscope can show. A choice is
// reported to the delegate by row index, then the list closes.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <array>
#include <memory>

class ScopeSourceSelectTableViewControllerDelegate {
public:
    virtual ~ScopeSourceSelectTableViewControllerDelegate() = default;
    virtual void scopeSourceTableViewDidSelectSource(int row) = 0;
};

class ScopeSourceSelectTableViewController : public plat::ViewController,
                                             public plat::TableViewDataSource,
                                             public plat::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "defaultCell";
    static constexpr std::array<const char*, 5> kSourceNames = {"AUDIO OUT", "ENVELOPE I", "ENVELOPE II", "LFO 1", "LFO 2"};

    ScopeSourceSelectTableViewController();
    ~ScopeSourceSelectTableViewController() override;

    // A plain table unless the scene gave a view.
    void loadView() override;
    // The table the view is (null before it loads, or when the scene's view is none).
    plat::TableView* tableView() const;

    // Not owned, nullable.
    ScopeSourceSelectTableViewControllerDelegate* delegate = nullptr;

    int numberOfSectionsInTableView(plat::TableView&) override { return 1; }
    int numberOfRowsInSection(plat::TableView&, int) override { return static_cast<int>(kSourceNames.size()); }
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
};

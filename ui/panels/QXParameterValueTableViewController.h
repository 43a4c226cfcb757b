// The value list of one stepped parameter: one row per value (its value strings, or every whole
// number of its range), the current value highlighted; choosing a row writes that value and
// closes the list. Rows whose text is excluded show dimmed and cannot be chosen.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/TableView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Parameter;
class PopoverPresentationControllerDelegate;
}
class QXLCDControl;

class QXParameterValueTableViewController : public plat::ViewController,
                                            public plat::TableViewDataSource,
                                            public plat::TableViewDelegate {
public:
    static constexpr double kRowHeight = 32.0;
    static constexpr const char* kCellIdentifier = "defaultCell";

    struct Entry {
        std::string text;
        float value = 0.0f;
    };

    QXParameterValueTableViewController();
    ~QXParameterValueTableViewController() override;

    // The rows in the order shown.
    std::vector<Entry> entries() const;

    // The value list of an LCD's parameter in a popover beside it, presented by `presenter`
    // (nothing when the LCD has no parameter): 250 x 500 for named values, else 150 x 300.
    static void presentForLCD(plat::ViewController& presenter, QXLCDControl& lcd,
                              plat::PopoverPresentationControllerDelegate* delegate);

    void loadView() override;
    void viewDidLoad() override;
    // Reads the rows again and selects the current value's row.
    void viewWillAppear(bool animated) override;
    plat::TableView* tableView() const { return tableView_.get(); }
    // The row of the current value (both truncated), if one is listed.
    std::optional<int> currentRow() const;

    plat::Parameter* auParameter = nullptr;
    bool invertSorting = false;
    // Unset: white, the table's tint at alpha 0.75 and dark grey.
    std::optional<plat::Color> activeTextColor, enabledTextColor, disabledTextColor;
    std::vector<std::string> excludedParamters;
    plat::Image rowIcon;

    int numberOfSectionsInTableView(plat::TableView&) override { return 1; }
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) override { return kRowHeight; }
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

private:
    bool isExcluded(const std::string& text) const;

    std::shared_ptr<plat::TableView> tableView_;
};

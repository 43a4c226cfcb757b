// The small list an arpeggiator display, or a setting of the keyboard, opens in a popover: one
// row per value; choosing a row writes that value into the display's parameter (or tells the
// one that opened it) and closes the list. Rows are texts when the
// display has value names, else numbers (tens for a parameter whose maximum is exactly 100).
// Main thread only.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Parameter;
}

class QXValueSelectTableViewController : public plat::ViewController,
                                         private plat::TableViewDataSource,
                                         private plat::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "defaultCell";
    static constexpr double kRowHeight = 32.0;

    QXValueSelectTableViewController();
    ~QXValueSelectTableViewController() override;

    // Plain accessors (no reload).
    const std::optional<std::vector<std::string>>& valueStrings() const { return valueStrings_; }
    void setValueStrings(std::optional<std::vector<std::string>> values) { valueStrings_ = std::move(values); }
    plat::Parameter* parameter() const { return parameter_; }
    void setParameter(plat::Parameter* parameter) { parameter_ = parameter; }

    // Set and reload the table.
    void setValues(std::optional<std::vector<std::string>> values);
    void setAUParameter(plat::Parameter* parameter);

    plat::TableView& tableView();

    // Rows: the value texts, else 11 for a maximum of exactly 100, else the maximum truncated
    // (a maximum below 1 or not finite gives none); none without texts and parameter.
    int rowCount() const;
    // The text of row r and the value choosing it writes.
    std::string rowText(int row) const;
    float rowValue(int row) const;
    // Writes the row's value when there is a parameter, tells onChoose, then dismisses the list.
    void selectRow(int row);
    // Told the chosen row: a list of a display bound to no parameter sets the display itself.
    std::function<void(int row)> onChoose;
    // The row of the value in force, marked (tint, check) and scrolled into view; without one set,
    // the row of the parameter's value.
    void setCurrentRow(std::optional<int> row);
    std::optional<int> currentRow() const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) override { return kRowHeight; }
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    bool tensOfHundred() const;

    std::optional<std::vector<std::string>> valueStrings_;
    plat::Parameter* parameter_ = nullptr;  // not owned: the unit's tree owns it
    std::optional<int> currentRow_;
    std::shared_ptr<plat::TableView> tableView_;
};

// The value list: its rows from value names or a parameter's maximum, what a chosen row writes
// and tells, and the lists that offer nothing.
#include "ui/keyboard/QXValueSelectTableViewController.h"

#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using keyboard_test::KeyboardEnvironment;

TEST(QXValueSelectTableViewControllerTest, RowsAndWrittenValues) {
    KeyboardEnvironment env;
    using Names = std::optional<std::vector<std::string>>;
    struct Case {
        Names names;
        std::optional<float> maximum;  // none: no parameter
        std::vector<std::string> rows;
        int chosen;
        float written;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {Names{{"UP", "DOWN", "UP/DWN", "RND", "ORDER"}}, 4.0f, {"UP", "DOWN", "UP/DWN", "RND", "ORDER"}, 3, 3.0f},
        {std::nullopt, 100.0f, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}, 7, 70.0f},
        {std::nullopt, 4.5f, {"0", "1", "2", "3"}, 2, 2.0f},  // the maximum itself is not offered
        {std::nullopt, 0.5f, {}, -1, 0.0f},                   // a maximum below 1 offers nothing
        {std::nullopt, nan, {}, -1, 0.0f},
        {std::nullopt, std::nullopt, {}, -1, 0.0f},
        {Names{{"A", "B"}}, std::nullopt, {"A", "B"}, 1, 0.0f},  // no parameter: only dismisses
    };
    for (const Case& c : cases) {
        std::unique_ptr<plat::Parameter> p;
        if (c.maximum)
            p = plat::ParameterTree::createParameter("p", "P", 1, 0.0f, *c.maximum, plat::ParameterUnit::Generic);
        QXValueSelectTableViewController list;
        list.setAUParameter(p.get());
        list.setValues(c.names);
        plat::TableView& table = list.tableView();
        table.setFrame({0, 0, 180, 400});
        table.layoutIfNeeded();
        ASSERT_EQ(table.numberOfRowsInSection(0), static_cast<int>(c.rows.size()));
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(list.rowText(static_cast<int>(r)), c.rows[r]);
            EXPECT_DOUBLE_EQ(table.rectForRowAtIndexPath({0, static_cast<int>(r)}).size.height, 32.0);
        }
        if (auto cell = table.cellForRowAtIndexPath({0, 0})) {
            EXPECT_EQ(cell->textLabel()->text(), c.rows[0]);
            EXPECT_EQ(cell->selectionStyle(), plat::TableViewCellSelectionStyle::none);
        }
        std::vector<int> told;
        list.onChoose = [&told](int row) { told.push_back(row); };
        list.selectRow(static_cast<int>(c.rows.size()));  // past the last row: nothing chosen
        if (c.chosen >= 0) list.selectRow(c.chosen);
        if (p) {
            EXPECT_FLOAT_EQ(p->value(), c.written) << c.rows.size();
        }
        // The one told of the choice hears the row, with or without a parameter.
        EXPECT_EQ(told, c.chosen >= 0 ? std::vector<int>{c.chosen} : std::vector<int>{});
    }
}

}  // namespace

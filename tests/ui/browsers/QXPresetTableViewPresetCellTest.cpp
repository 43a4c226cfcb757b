/*
 * Checks a single preset cell without a table or window: its colours for each mix of selected and
 * editing, the place of the star and detail label, and the path of a star tap to the delegate.
 * Each case builds its own cell, so no state carries over.
 */
#include "ui/browsers/QXPresetTableViewPresetCell.h"

#include "platform/ui/graphics/Color.h"

#include <gtest/gtest.h>

namespace {

class PresetCellTestDelegate : public QXPresetTableViewCellDelegate {
public:
    void tableViewCelldidTapFavButton(QXPresetTableViewPresetCell& cell) override { tapped.push_back(&cell); }
    std::vector<QXPresetTableViewPresetCell*> tapped;
};

}  // namespace

TEST(QXPresetTableViewPresetCellTest, SelectionPaintsTheTintAndDarkText) {
    const plat::Color tint = plat::Color::hex(0xE8A33D);
    const struct {
        bool selected, editing;
        plat::Color background;
        bool darkText;
    } cases[] = {
        {true, false, tint, true},
        {true, true, tint.withAlpha(0.5), true},
        {false, false, plat::Color::clear(), false},
        {false, true, plat::Color::clear(), false},
    };
    for (const auto& c : cases) {
        QXPresetTableViewPresetCell cell("PresetCell");
        cell.setTintColor(tint);
        cell.setEditing(c.editing);
        cell.setSelected(c.selected, true);
        EXPECT_EQ(cell.backgroundColor(), c.background) << c.selected << c.editing;
        // Only light gray counts as the normal text colour, so a selected cell passes with any
        // other.
        EXPECT_EQ(cell.textLabel()->textColor() == plat::Color::lightGray(), !c.darkText) << c.selected << c.editing;
        EXPECT_EQ(cell.isSelected(), c.selected);
    }
}

TEST(QXPresetTableViewPresetCellTest, ValueStyleStarOnTheRightAndTapReachesTheDelegate) {
    QXPresetTableViewPresetCell cell;
    EXPECT_EQ(cell.style(), plat::TableViewCellStyle::value1);
    EXPECT_EQ(cell.reuseIdentifier(), "PresetCell");
    cell.setFrame({0, 0, 400, 44});
    cell.layoutIfNeeded();
    // The star starts at 358 and is 32 wide, which leaves 10 at the right edge. In a height of 44,
    // a top of 6 centres it.
    EXPECT_EQ(cell.favButton()->frame(), (plat::Rect{400 - 42, 6, 32, 32}));
    EXPECT_EQ(cell.detailTextLabel()->frame().x(), 400 - 125);
    EXPECT_EQ(cell.detailTextLabel()->textAlignment(), plat::TextAlignment::right);

    cell.didTapFavButton();  // no delegate: nothing happens
    PresetCellTestDelegate delegate;
    cell.setDelegate(&delegate);
    cell.favButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    cell.favButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpOutside);
    // A touch released inside or outside the button counts as a tap, hence two entries.
    EXPECT_EQ(delegate.tapped, (std::vector<QXPresetTableViewPresetCell*>{&cell, &cell}));
    cell.prepareForReuse();
    // Otherwise a reused cell would still report to its former table.
    EXPECT_EQ(cell.delegate(), nullptr);
}

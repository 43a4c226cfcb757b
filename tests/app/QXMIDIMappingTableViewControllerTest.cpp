// The MIDI mapping list over the product unit's tree: sections and rows, CC numbers shown and
// set, MAP starting a learn through the table's hit test, and the reload after a learn.
#include "app/QXMIDIMappingTableViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"

#include <gtest/gtest.h>

namespace {

// Puts the mapping screen in an offscreen window, so tests can send touches through real hit
// testing. The mapper starts without a parameter tree, which lets the empty state be tested; other
// tests call withTree first.
class QXMIDIMappingList : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription, 0);
        screen = std::make_shared<QXMIDIMappingTableViewController>(mapper);
        window = std::make_shared<plat::OffscreenWindow>(plat::Size{420, 560});
        screen->view().setFrame({0, 0, 420, 560});
        window->window().addSubview(screen->sharedView());
    }
    // The order matters: the table counts its rows from the mapper's tree, so the tree is set
    // before the reload, and the layout comes last so that rows have cells and frames to touch.
    void withTree() {
        mapper.setParameterTree(unit->parameterTree());
        screen->tableView()->reloadData();
        window->window().layoutIfNeeded();
    }
    // Gives null when the table has no cell for the row or the cell is of another class.
    std::shared_ptr<QXMIDIMappingCell> row(int r) {
        return std::dynamic_pointer_cast<QXMIDIMappingCell>(screen->tableView()->cellForRowAtIndexPath({0, r}));
    }

    foundation_test::TemporaryHome home;
    // Tests change the mapper after the screen was built on it and expect the screen to see the
    // change. It is declared before the screen so that it is destroyed after it.
    QXMidiMapper mapper;
    std::shared_ptr<TZ1Unit> unit;
    std::shared_ptr<QXMIDIMappingTableViewController> screen;
    std::shared_ptr<plat::OffscreenWindow> window;
};

TEST_F(QXMIDIMappingList, OneEmptySectionUntilTheMapperHasATree) {
    EXPECT_EQ(screen->title(), "Mapping");
    screen->tableView()->reloadData();
    EXPECT_EQ(screen->tableView()->numberOfSections(), 1);
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 0);
}

TEST_F(QXMIDIMappingList, OneSectionWithEveryParameterOfTheGroup) {
    withTree();
    const auto& params = unit->parameterTree()->allParameters();
    ASSERT_EQ(screen->tableView()->numberOfSections(), 1);
    // The row count is taken from the tree instead of a fixed number, so adding a parameter to the
    // unit does not break the test.
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), static_cast<int>(params.size()));
    auto first = row(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parameter(), params[0]);
    EXPECT_EQ(first->textLabel()->text(), params[0]->displayName());
    EXPECT_FALSE(first->button()->isSelected());
}

TEST_F(QXMIDIMappingList, RowsShowTheirCCIncluding127AndZeroWhenUnmapped) {
    withTree();
    const auto& params = unit->parameterTree()->allParameters();
    ASSERT_GE(params.size(), 3u);
    // 127 is the highest number a MIDI data byte can carry, so an upper limit set one too low
    // would show here.
    mapper.setMapping(127, params[0]->address());
    for (const auto& [cc, address] : *mapper.mapping())
        if (address == static_cast<std::int64_t>(params[1]->address())) mapper.setMapping(static_cast<std::int32_t>(cc), static_cast<std::uint64_t>(-1));
    screen->tableView()->reloadData();
    window->window().layoutIfNeeded();
    EXPECT_EQ(row(0)->ccControl()->value(), 127);
    // A reused row takes the new parameter's number, never the previous row's.
    auto cell = row(0);
    cell->setParameter(params[1]);
    EXPECT_EQ(cell->ccControl()->value(), QXMIDIMappingCell::ccForAddress(mapper, params[1]->address()));
    // An address that no CC maps to gives 0, the number an unmapped row shows.
    EXPECT_EQ(QXMIDIMappingCell::ccForAddress(mapper, 0x7FFFFFFF), 0);
}

// A drag on a row's CC display, slow or fast, edits that CC: the table stays put and the number
// the row shows is the one mapped.
TEST_F(QXMIDIMappingList, ADragOnTheCCDisplayMapsTheNumberItShows) {
    withTree();
    const auto& params = unit->parameterTree()->allParameters();
    // The fast drag covers 4 x 12 = 48 points with no time passing; the slow one covers 7 x 3 = 21
    // points over 0.35 seconds. Together they cover both a quick flick and a hesitant drag, either
    // of which the table could take for scrolling.
    const struct {
        double step, pause;  // points a move, seconds between moves
        int moves;
    } drags[] = {{12.0, 0.0, 4}, {3.0, 0.05, 7}};
    std::int64_t id = 1;
    for (const auto& d : drags) {
        SCOPED_TRACE(d.step);
        auto cell = row(2);
        QXLCDControl* cc = cell->ccControl();
        // Read again for each drag, because the second one starts from the number the first one
        // left.
        const double before = cc->value();
        const double offset = screen->tableView()->contentOffset().y;
        // Touches are given in window coordinates, so the centre of the display is converted from
        // its own.
        const plat::Point start = cc->convertPoint({cc->bounds().size.width / 2, cc->bounds().size.height / 2}, nullptr);
        window->touchDown(id, start);
        plat::Point p = start;
        for (int i = 0; i < d.moves; ++i) {
            if (d.pause > 0) window->advance(d.pause);
            // Moving up lowers y and must raise the value. It is also the direction that would
            // scroll the table if it took the touch.
            p.y -= d.step;
            window->touchMove(id, p);
        }
        window->touchUp(id, p);
        // Time passes after the finger lifts so that a scroll continuing after release would show
        // in the offset checked next.
        window->advance(0.5);
        ++id;
        EXPECT_EQ(screen->tableView()->contentOffset().y, offset);
        EXPECT_GT(cc->value(), before);
        const int shown = std::stoi(cc->valueText());
        // The mapping is checked both ways, from CC to address and from address to CC, against the
        // number parsed from the displayed text. A fractional control value therefore cannot hide
        // a mismatch between what is shown and what is stored.
        EXPECT_EQ(mapper.mappingForControl(shown), params[2]->address());
        EXPECT_EQ(QXMIDIMappingCell::ccForAddress(mapper, params[2]->address()), shown);
    }
}

TEST_F(QXMIDIMappingList, MapButtonGetsItsTouchAndALearnReloadsTheList) {
    withTree();
    const auto& params = unit->parameterTree()->allParameters();
    auto cell = row(1);
    QXButton* map = cell->button();
    const plat::Point centre = map->convertPoint({map->bounds().size.width / 2, map->bounds().size.height / 2}, nullptr);
    // The hit test must find the button itself. If the table or the cell were returned, the tap
    // below would not start a learn.
    EXPECT_EQ(window->window().hitTest(centre, nullptr), map);
    window->tap(centre);
    EXPECT_EQ(mapper.currentMappingParameter(), params[1]->address());
    EXPECT_TRUE(map->isSelected());

    // With a learn under way, the next CC is taken as the answer: 99 becomes the number for row 1,
    // and the call returns true.
    ASSERT_TRUE(mapper.handleMidiCC(99, 64, 0));
    // The reload after a learn waits on the main queue, so the queue is run and the window laid
    // out before the row is fetched again.
    plat::MainQueue::main().runPending();
    window->window().layoutIfNeeded();
    EXPECT_EQ(row(1)->ccControl()->value(), 99);
    EXPECT_FALSE(row(1)->button()->isSelected());  // a reload sets MAP dark

    // A touch on the row's text stays with the table.
    const plat::Point text = cell->textLabel()->convertPoint({2, 2}, nullptr);
    EXPECT_EQ(window->window().hitTest(text, nullptr), screen->tableView());
}

}  // namespace

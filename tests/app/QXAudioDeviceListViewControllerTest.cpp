/*
 * Runs the channel list against a real engine whose manual audio device has four outputs and no
 * inputs. The fixture builds the engine, opens the list for one direction in a test window, taps
 * slot buttons by coordinates and reads the marks back from the cells. The routing is compared in
 * three places that must agree: the marks in the rows, the engine's active channels and the
 * channel map of its output.
 */
#include "app/QXAudioDeviceListViewController.h"

#include "app/QXAudioEngine.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class DeviceListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::linkUseLocalSessions(true);
        // The factory must be in place before the engine is configured, so that the engine finds
        // this device and not one of the machine.
        session.setDeviceFactory([] { return std::make_unique<plat::ManualAudioDevice>("Interface", 4, 0); });
        midi = std::make_unique<QXMidiEngine>(std::make_unique<plat::InMemoryMIDIBackend>());
        mapper = std::make_unique<QXMidiMapper>();
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        engine->configureWithDelegate(nullptr);
    }
    void TearDown() override {
        // The controller was built on a reference to the engine, so it is released first; the
        // engine goes before local sessions are switched off.
        controller.reset();
        engine.reset();
        plat::linkUseLocalSessions(false);
    }
    void show(std::int32_t type) {
        controller = std::make_shared<QXAudioDeviceListViewController>(*engine);
        controller->setType(type);
        auto& view = controller->view();
        view.setFrame({0, 0, 300, 240});
        // The table view itself goes into the window, not the controller's view, so the window's
        // coordinates are those of the table.
        window.window().addSubview(std::static_pointer_cast<plat::View>(controller->tableView()->shared_from_this()));
        window.window().layoutIfNeeded();
    }
    // Which rows show "L" and "R" selected, as "LR" letters per row.
    std::vector<std::string> marks() {
        // A press may have changed the rows, so the layout is brought up to date before the cells
        // are read.
        window.window().layoutIfNeeded();
        std::vector<std::string> rows;
        const int count = controller->tableView()->numberOfRowsInSection(0);
        for (int r = 0; r < count; ++r) {
            auto cell = std::static_pointer_cast<QXAudioDeviceListTableCell>(
                controller->tableView()->cellForRowAtIndexPath({0, r}));
            std::string m;
            if (cell && cell->leftButton()->isSelected()) m += "L";
            if (cell && cell->rightButton()->isSelected()) m += "R";
            rows.push_back(m);
        }
        return rows;
    }
    void press(int row, int slot) {
        // The stack of buttons starts at 300 - 10 - 88 = 202; half a button further lies the
        // middle of slot 0, and one whole button beyond that the middle of slot 1.
        const double x = 300 - QXAudioDeviceListTableCell::kRightInset - QXAudioDeviceListTableCell::kStackWidth +
                         QXAudioDeviceListTableCell::kButtonSize * (slot + 0.5);
        window.tap({x, row * plat::TableView::kDefaultRowHeight + 22});
    }

    foundation_test::TemporaryHome home;
    plat::AudioSession session;
    plat::ComponentRegistry registry;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    std::unique_ptr<QXAudioEngine> engine;
    widgettest::WidgetTestWindow window{{300, 240}};
    std::shared_ptr<QXAudioDeviceListViewController> controller;
};

TEST_F(DeviceListFixture, RowsAreTheDeviceChannelsWithTheActiveSlotsMarked) {
    show(1);
    EXPECT_EQ(controller->title(), "OUTPUT");
    EXPECT_EQ(marks(), (std::vector<std::string>{"L", "R", "", ""}));
    // Channels count from 0 inside and from 1 on screen, so row 2 reads "Interface 3" while its
    // tag stays 2.
    auto cell = controller->tableView()->cellForRowAtIndexPath({0, 2});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), "Interface 3");
    EXPECT_EQ(cell->tag(), 2);
    auto* stack = std::static_pointer_cast<QXAudioDeviceListTableCell>(cell)->buttonStack();
    EXPECT_EQ(stack->frame().width(), 88.0);
    EXPECT_EQ(stack->frame().maxX(), cell->contentView()->bounds().width() - 10.0);

    show(0);
    EXPECT_EQ(controller->title(), "INPUT");
    EXPECT_EQ(controller->tableView()->numberOfRowsInSection(0), 0) << "a route without inputs gives an empty table";
}

TEST_F(DeviceListFixture, ButtonsRouteAndClearSlots) {
    show(1);
    struct Step {
        int row, slot;
        // Indexed by slot, left then right: the device channel it plays on, or -1 for none.
        std::array<std::int32_t, 2> active;
        std::vector<std::string> marks;
        // The other way round, indexed by device channel: the slot it carries, or -1 for silence.
        std::vector<std::int32_t> map;
    };
    // The steps build on each other, starting from left on channel 0 and right on channel 1. The
    // first moves left to channel 3, so the active channels become 3 and 1 and the map holds slot
    // 0 at index 3. The last clears left from channel 3, yet the map stays the same, because slot
    // 1 already held that channel.
    const Step steps[] = {
        {3, 0, {3, 1}, {"", "R", "", "L"}, {-1, 1, -1, 0}},
        {1, 1, {3, -1}, {"", "", "", "L"}, {-1, -1, -1, 0}},   // a selected "R" clears slot 1
        {3, 1, {3, 3}, {"", "", "", "LR"}, {-1, -1, -1, 1}},   // one channel for both: slot 1 wins
        {3, 0, {-1, 3}, {"", "", "", "R"}, {-1, -1, -1, 1}},
    };
    for (const Step& s : steps) {
        press(s.row, s.slot);
        EXPECT_EQ(engine->activeOutputChannels(), s.active) << "row " << s.row << " slot " << s.slot;
        EXPECT_EQ(marks(), s.marks) << "row " << s.row << " slot " << s.slot;
        EXPECT_EQ(engine->output()->channelMap(), s.map);
    }
}

}  // namespace

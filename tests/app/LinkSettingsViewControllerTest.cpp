/*
 * Plays the Link settings screen against a local session: the switch writes to the session, while
 * a change made elsewhere reaches the screen through a refresh that the virtual clock has to
 * trigger.
 */
#include "app/LinkSettingsViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/link/LinkSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(LinkSettingsViewController, SwitchTurnsTheSessionOnAndTheStatusFollowsIt) {
    plat::MainQueue::main().useVirtualClock();
    auto link = plat::LinkSession::makeLocal(120.0);
    LinkSettingsViewController controller(link.get());
    controller.view();
    EXPECT_EQ(controller.statusLabel()->text(), "Off");
    EXPECT_FALSE(controller.enabledSwitch()->isOn());

    controller.enabledSwitch()->setOn(true);
    // Setting the switch from code is followed by an explicit valueChanged, as a user's flip would
    // send it. The session and the status text must both be right at once, without advancing the
    // clock.
    controller.enabledSwitch()->sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    EXPECT_TRUE(link->isEnabled());
    EXPECT_EQ(controller.statusLabel()->text(), "On: no peers");

    link->setEnabled(false);  // switched off elsewhere: the next refresh shows it
    plat::MainQueue::main().advanceBy(LinkSettingsViewController::kRefreshInterval);
    EXPECT_FALSE(controller.enabledSwitch()->isOn());
    EXPECT_EQ(controller.statusLabel()->text(), "Off");

    struct Case {
        bool on;
        std::size_t peers;
        const char* text;
    };
    for (const Case c : {Case{true, 1, "On: 1 peer"}, Case{true, 3, "On: 3 peers"}, Case{false, 3, "Off"}})
        EXPECT_EQ(LinkSettingsViewController::statusText(c.on, c.peers), c.text);

    // A null session is an accepted argument: the view still loads, with its switch disabled.
    LinkSettingsViewController none(nullptr);
    none.view();
    EXPECT_FALSE(none.enabledSwitch()->isEnabled());
    EXPECT_EQ(none.statusLabel()->text(), "Off");
}

}  // namespace

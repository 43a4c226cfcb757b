/*
 * Registers, posts to and removes notification observers, using lambdas that capture locals by
 * reference and record what reached them. Each test builds its own center, so no registration
 * carries over to the next. A registration lasts as long as its token, which is why tokens are
 * kept in named variables. Two tests add a second thread: one to see where the handler runs, the
 * other to see that removal waits for it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::Notification;
using plat::NotificationCenter;
using plat::RegistrationToken;

TEST(NotificationCenterTest, DeliversByNameAndSenderInRegistrationOrder) {
    NotificationCenter center;
    // These two ints serve as distinct addresses to post from; their values are not read.
    int sender = 0, otherSender = 0;
    std::vector<std::string> calls;
    auto record = [&](const char* who) { return [&calls, who](const Notification&) { calls.push_back(who); }; };
    // A braced list is evaluated left to right, so the order here is the registration order the
    // expected lists depend on.
    RegistrationToken tokens[] = {
        center.addObserver("midiMappingChanged", nullptr, record("any sender")),
        center.addObserver("midiMappingChanged", &sender, record("this sender")),
        center.addObserver("", nullptr, record("every name")),
        center.addObserver("presetImportFailed", nullptr, record("other name")),
    };

    center.post("midiMappingChanged", &sender);
    EXPECT_EQ(calls, (std::vector<std::string>{"any sender", "this sender", "every name"}));
    calls.clear();
    center.post("midiMappingChanged", &otherSender);
    EXPECT_EQ(calls, (std::vector<std::string>{"any sender", "every name"}));
    calls.clear();
    center.post("midiMappingChanged");
    EXPECT_EQ(calls, (std::vector<std::string>{"any sender", "every name"}));
}

TEST(NotificationCenterTest, DeliversSynchronouslyOnThePostingThreadWithUserInfo) {
    NotificationCenter center;
    // Stays empty if the handler did not run, so the comparison below then fails instead of
    // matching a default id.
    std::optional<std::thread::id> deliveredOn;
    int cc = -1;
    auto token = center.addObserver("midiMappingChanged", nullptr, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        cc = std::any_cast<int>(n.userInfo.at("cc"));
    });
    std::thread poster([&] { center.post("midiMappingChanged", nullptr, {{"cc", 20}}); });
    // Taken before join, because a joined std::thread no longer reports the id it ran under.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(deliveredOn, posterId);
    EXPECT_EQ(cc, 20);
}

TEST(NotificationCenterTest, TokenRemovesOnDestructionAndMayOutliveItsCentre) {
    int calls = 0;
    RegistrationToken survivor;
    {
        NotificationCenter center;
        {
            auto token = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
            EXPECT_EQ(center.observerCount(), 1u);
            center.post("n");
        }
        EXPECT_EQ(center.observerCount(), 0u);
        center.post("n");
        EXPECT_EQ(calls, 1);

        survivor = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
        // Moving hands the registration over: the count then goes from 1 to exactly 2, so it was
        // neither dropped nor doubled.
        RegistrationToken moved = std::move(survivor);
        EXPECT_FALSE(survivor.active());
        center.post("n");
        EXPECT_EQ(calls, 2);
        survivor = std::move(moved);
    }
    survivor.cancel();  // the centre is gone: nothing to remove, no crash
    EXPECT_FALSE(survivor.active());
}

TEST(NotificationCenterTest, HandlersMayChangeRegistrationsDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared before the handlers that capture them by reference, since the first handler both
    // cancels and assigns these tokens.
    RegistrationToken self, late;
    self = center.addObserver("n", nullptr, [&](const Notification&) {
        calls.push_back("self");
        self.cancel();
        late = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("late"); });
    });
    auto second = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("second"); });

    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "second"}));
    calls.clear();
    // The observer added during the first post was left out of that delivery; it joins here,
    // behind the older one.
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "late"}));
}

TEST(NotificationCenterTest, RemovalWaitsForADeliveryUnderWayOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> entered{false}, finished{false};
    auto token = center.addObserver("n", nullptr, [&](const Notification&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread poster([&] { center.post("n"); });
    while (!entered) std::this_thread::yield();
    // The handler is now inside its 50 ms sleep, so a cancel that returned early would find
    // finished still false.
    token.cancel();
    EXPECT_TRUE(finished) << "the observer's owner could be destroyed while it still runs";
    poster.join();
}

}  // namespace

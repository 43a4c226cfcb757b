// Context-menu requests: secondary clicks and held touches ask the delegate; no configuration
// shows no menu; detaching or destroying the interaction stops the requests.
#include "platform/ui/view/ContextMenuInteraction.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace {

// Records each location it is asked about and replies with whatever the test has put in answer,
// which starts out empty and so means no menu.
class ContextMenuTestDelegate : public plat::ContextMenuInteractionDelegate {
public:
    std::optional<plat::ContextMenuConfiguration> configurationForMenuAtLocation(plat::ContextMenuInteraction&,
                                                                                 plat::Point location) override {
        asked.push_back(location);
        return answer;
    }
    std::vector<plat::Point> asked;
    std::optional<plat::ContextMenuConfiguration> answer;
};

TEST(ContextMenuInteractionTest, SecondaryClickAndHeldTouchAskTheDelegate) {
    // With the virtual clock, the hold below passes when the test advances time, without real
    // waiting.
    plat::MainQueue::main().useVirtualClock();
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 200, 200});
    auto view = std::make_shared<plat::View>(plat::Rect{50, 50, 100, 100});
    window->addSubview(view);
    // The same touch id ties began and ended together, and the timestamp comes from the same clock
    // that the hold runs on.
    auto touch = [&](plat::TouchPhase phase, plat::Point p) {
        window->sendTouches({{1, phase, p}}, plat::MainQueue::main().now());
    };
    // Declared outside the block so that it outlives the interaction, which is given a plain
    // pointer to it.
    ContextMenuTestDelegate delegate;
    {
        plat::ContextMenuInteraction interaction(&delegate);
        interaction.attach(*view, true);
        EXPECT_EQ(interaction.view(), view.get());
        EXPECT_TRUE(window->sendSecondaryClick({60, 70}));
        ASSERT_EQ(delegate.asked.size(), 1u);
        // The delegate gets the view's own coordinates: (60 - 50, 70 - 50).
        EXPECT_EQ(delegate.asked[0], (plat::Point{10, 20}));
        EXPECT_FALSE(interaction.presentedMenu());  // no configuration: no menu

        delegate.answer = plat::ContextMenuConfiguration{"Routing", {"LFO 1", "ENV 1"}};
        touch(plat::TouchPhase::began, {100, 100});
        // The finger stays still for 0.6 seconds, and the count below shows that the whole hold
        // asks just once.
        plat::MainQueue::main().advanceBy(0.6);
        touch(plat::TouchPhase::ended, {100, 100});
        ASSERT_EQ(delegate.asked.size(), 2u);
        ASSERT_TRUE(interaction.presentedMenu());
        EXPECT_EQ(interaction.presentedMenu()->title, "Routing");
        interaction.dismissMenu();
        EXPECT_FALSE(interaction.presentedMenu());

        interaction.detach();
        window->sendSecondaryClick({60, 70});
        EXPECT_EQ(delegate.asked.size(), 2u);
        // Attached again so that the end of the block, not the earlier detach, has to stop the
        // requests.
        interaction.attach(*view, false);
    }
    window->sendSecondaryClick({60, 70});  // the interaction is gone: nothing asks
    EXPECT_EQ(delegate.asked.size(), 2u);
    plat::ContextMenuInteraction silent(nullptr);
    silent.attach(*view, false);
    // Without a delegate there is nobody to supply a configuration, so the request reports
    // failure.
    EXPECT_FALSE(silent.requestMenu({1, 1}));
}

}  // namespace

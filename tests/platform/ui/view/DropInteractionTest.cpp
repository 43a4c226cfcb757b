#include "platform/ui/view/DropInteraction.h"

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/View.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Built before the first interaction of the process exists: its token unregisters while the
// process exits, after every static made on first use is gone.
struct DropInteractionTestExitHolder {
    std::shared_ptr<plat::View> view;
    plat::RegistrationToken token;
};
DropInteractionTestExitHolder gDropInteractionTestExitHolder;

}  // namespace

TEST(DropInteraction, TokenDetachesAlsoWhenHeldByAStaticAtExit) {
    auto view = std::make_shared<plat::View>(plat::Rect{0, 0, 100, 100});
    plat::RegistrationToken token = plat::DropInteraction::add(*view, nullptr);
    ASSERT_NE(plat::DropInteraction::on(*view), nullptr);
    EXPECT_EQ(&plat::DropInteraction::on(*view)->view(), view.get());
    token = {};
    EXPECT_EQ(plat::DropInteraction::on(*view), nullptr);

    // Released after main returns (the sanitizer fails the program if the registry is gone by then).
    gDropInteractionTestExitHolder.view = std::make_shared<plat::View>(plat::Rect{0, 0, 10, 10});
    gDropInteractionTestExitHolder.token = plat::DropInteraction::add(*gDropInteractionTestExitHolder.view, nullptr);
    EXPECT_NE(plat::DropInteraction::on(*gDropInteractionTestExitHolder.view), nullptr);
}

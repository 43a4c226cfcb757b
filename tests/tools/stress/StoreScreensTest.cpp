#include "tools/stress/StoreScreens.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr const char* kSuite = "group.halvarn.tessaryn";

std::shared_ptr<TZ1Unit> makeUnit() {
    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    return std::dynamic_pointer_cast<TZ1Unit>(registry.instantiate(TZ1Unit::kComponentDescription).unit);
}

// Another process stores presets under `names` in the shared suite, as a store of its own on the file.
void storeElsewhere(const std::vector<std::string>& names) {
    const auto other = plat::UserDefaults::openSuite(kSuite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->updateObject(QXAudioUnit::kPresetsKey, [&names](plat::PlistValue& presets) {
        if (!presets.asDictionary()) presets = plat::PlistValue(plat::PlistDictionary());
        for (const std::string& name : names) presets.asDictionary()->set(name, plat::PlistValue(plat::PlistDictionary()));
        return true;
    }));
}

// The writer swipes the row it stored while other processes store presets listed before it after
// the category's list was shown: the row is the one the table shows, and both actions reach it.
TEST(StoreScreens, SwipesItsRowWhileAnotherProcessStoresBeforeIt) {
    const auto unit = makeUnit();
    ASSERT_TRUE(unit);
    stress::StoreScreens screens(unit);
    std::string failure;
    ASSERT_TRUE(screens.newInBrowser("Bass", "store p2 n1", &failure)) << failure;
    const int tag = 0;
    struct Step {
        const char* action;
        std::vector<std::string> elsewhere;
    };
    const Step steps[] = {
        {"Update", {"[USER]_BS_store p0 n1", "[USER]_BS_store p1 n1"}},
        {"Delete", {"[USER]_BS_store p0 n3", "[USER]_BS_store p1 n3"}},
    };
    for (const Step& step : steps) {
        // after the category opened and its list was read, before the row is looked for
        plat::MainQueue::main().performAfter(0.9, &tag, "storeElsewhere", [&step] { storeElsewhere(step.elsewhere); });
        EXPECT_TRUE(screens.swipeInBrowser("Bass", "store p2 n1", step.action, &failure)) << step.action << ": " << failure;
        plat::MainQueue::main().cancelPerforms(&tag);
    }
    const auto presets = plat::UserDefaults::openSuite(kSuite)->dictionaryForKey(QXAudioUnit::kPresetsKey);
    ASSERT_TRUE(presets);
    EXPECT_FALSE(presets->contains("[USER]_BS_store p2 n1"));
    for (const Step& step : steps)
        for (const std::string& name : step.elsewhere) EXPECT_TRUE(presets->contains(name)) << name;
}

}  // namespace

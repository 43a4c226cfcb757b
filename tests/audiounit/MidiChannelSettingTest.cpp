/*
 * Checks how a stored preference value is decoded into a MIDI channel and a refused flag, by
 * writing each value to the defaults of a temporary home and reading the setting back.
 */
#include "audiounit/MidiChannelSetting.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using plat::PlistValue;

TEST(MidiChannelSettingTest, DecodesMinusOneAsOmniAndZeroToFifteenAsAChannel) {
    foundation_test::TemporaryHome home;
    plat::MainQueue::main().useVirtualClock();
    auto& defaults = plat::UserDefaults::standard();
    struct Case {
        std::optional<PlistValue> stored;
        int channel;
        bool refused;
    };
    // Absent, -1 and refused values all give channel -1, so only the flag tells a bad value from a
    // chosen omni. The numbers step over both limits, 15 to 16 and -1 to -2; 1e30 and NaN fit no
    // integer and must be refused.
    const Case cases[] = {
        {std::nullopt, -1, false},
        {PlistValue(-1), -1, false},
        {PlistValue(0), 0, false},
        {PlistValue(9), 9, false},
        {PlistValue(15), 15, false},
        {PlistValue(7.9), 7, false},  // a real truncates, as the platform's integer read does
        {PlistValue(16), -1, true},
        {PlistValue(-2), -1, true},
        {PlistValue(1e30), -1, true},
        {PlistValue(std::numeric_limits<double>::quiet_NaN()), -1, true},
        {PlistValue("3"), -1, true},
        {PlistValue(plat::PlistArray{3}), -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->description() : "absent");
        // An absent value is made by removing the key, so the rows don't depend on their order.
        if (c.stored) {
            ASSERT_TRUE(defaults.setObject(MidiChannelSetting::kKey, *c.stored));
        } else {
            defaults.removeObject(MidiChannelSetting::kKey);
        }
        const MidiChannelSetting setting = readMidiChannelSetting(defaults);
        EXPECT_EQ(setting.channel, c.channel);
        EXPECT_EQ(setting.refused, c.refused);
    }
}

}  // namespace

// The device services: links opened only for web and mail, and the battery unknown without one.
#include "app/QXDevice.h"

#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QXDevice, OnlyWebAndMailLinksReachTheOpener) {
    QXDevice& device = QXDevice::current();
    std::vector<std::string> opened;
    // The opener captures a local vector by reference while the device is shared, so it must not
    // stay installed once this test returns.
    device.setOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // The last case has a web scheme and is still refused because of its line break, so a check of
    // the scheme alone would not be enough.
    const struct {
        const char* url;
        bool opens;
    } cases[] = {{"https://halvarn.example/tessaryn", true},
                 {"mailto:support@halvarn.example?subject=Tessaryn", true},
                 {"file:///etc/passwd", false},
                 {"--help", false},
                 {"javascript:alert(1)", false},
                 {"https://a.example/\nrm -rf", false}};
    for (const auto& c : cases) EXPECT_EQ(device.openURL(c.url), c.opens) << c.url;
    // Comparing the whole list shows that refused links stayed away from the opener, which the
    // return values alone would not prove.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://halvarn.example/tessaryn",
                                                "mailto:support@halvarn.example?subject=Tessaryn"}));
    device.reset();
}

TEST(QXDevice, BatteryIsUnknownWithoutOneAndWhileNotMonitored) {
    foundation_test::TemporaryHome home;
    QXDevice& device = QXDevice::current();
    device.reset();
    device.setPowerSupplyRoot(home.path() + "/power");
    // The mains entry has no capacity file, so a reading of 0.8 below can come only from BAT1.
    foundation_test::writeFile(home.path() + "/power/AC/type", "Mains\n");
    foundation_test::writeFile(home.path() + "/power/BAT1/type", "Battery\n");
    foundation_test::writeFile(home.path() + "/power/BAT1/capacity", "80\n");
    foundation_test::writeFile(home.path() + "/power/BAT1/status", "Full\n");
    EXPECT_EQ(device.batteryLevel(), -1.0f);  // monitoring off
    device.setBatteryMonitoringEnabled(true);
    // Capacity is a percentage and the level a fraction: 80 becomes 0.8.
    EXPECT_FLOAT_EQ(device.batteryLevel(), 0.8f);
    EXPECT_EQ(device.batteryState(), QXDevice::BatteryState::full);
    // Monitoring stays on here, so -1 and unknown now come from the absent battery and not from
    // the switch checked earlier.
    device.setPowerSupplyRoot(home.path() + "/nowhere");
    EXPECT_EQ(device.batteryLevel(), -1.0f);
    EXPECT_EQ(device.batteryState(), QXDevice::BatteryState::unknown);
    device.reset();
}

}  // namespace

// The audio settings popover: a chosen back end, device and buffer size are stored and reach
// the engine, which rebuilds on the device made for them.
#include "tests/app/AppTestHarness.h"

#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

TEST(QXAudioSettingsViewController, ChoicesAreStoredAndTheEngineRestartsOnTheNewDevice) {
    app_test::AppHarness app;
    std::vector<std::pair<std::string, std::string>> made;
    // These hooks are shared beyond this test, so they are replaced before app.start(), which
    // already needs a device, and put back at the end.
    auto& devices = QXAudioSettingsViewController::devices();
    devices.backends = [] { return std::vector<std::string>{"jack", "alsa"}; };
    // Only alsa offers devices, so the device section fills up only once that back end is chosen.
    devices.outputDevices = [](const std::string& backend) {
        return backend == "alsa" ? std::vector<std::string>{"USB Interface", "Speakers"} : std::vector<std::string>{};
    };
    // Records each request through a reference to a local, one more reason to reset the hooks
    // before the test returns.
    devices.make = [&made](const std::string& b, const std::string& d) -> std::unique_ptr<plat::AudioDevice> {
        made.emplace_back(b, d);
        return std::make_unique<plat::ManualAudioDevice>(d.empty() ? "Default" : d, 2);
    };
    app.start();
    auto settings = std::make_shared<QXAudioSettingsViewController>(*app.session);
    settings->loadViewIfNeeded();
    plat::TableView& table = *settings->tableView();
    EXPECT_EQ(settings->numberOfRowsInSection(table, 0), 3);  // automatic + two back ends
    EXPECT_EQ(settings->numberOfRowsInSection(table, 2), 5);

    // Sections 0, 1 and 2 are back end, device and buffer size. The back end has to be chosen
    // first, because the device rows depend on it. Row 0 is the automatic choice, so alsa, second
    // in the list, is row 2.
    settings->didSelectRowAtIndexPath(table, {0, 2});  // alsa
    // Two devices and a leading default row, which puts the USB interface at row 1.
    EXPECT_EQ(settings->numberOfRowsInSection(table, 1), 3);
    settings->didSelectRowAtIndexPath(table, {1, 1});  // USB Interface
    settings->didSelectRowAtIndexPath(table, {2, 3});  // 512 frames
    EXPECT_EQ(plat::UserDefaults::standard().stringForKey(QXAudioSettingsViewController::kBackendKey), "alsa");
    EXPECT_EQ(plat::UserDefaults::standard().stringForKey(QXAudioSettingsViewController::kDeviceKey), "USB Interface");
    EXPECT_EQ(settings->bufferFrames(), 512);
    ASSERT_FALSE(made.empty());
    // Only the last request counts: earlier choices may have built devices of their own on the
    // way.
    EXPECT_EQ(made.back(), (std::pair<std::string, std::string>{"alsa", "USB Interface"}));
    EXPECT_EQ(app.session->device()->name(), "USB Interface");
    EXPECT_TRUE(app.engine->isRunning());
    EXPECT_EQ(settings->cellForRowAtIndexPath(table, {2, 3})->accessoryType(), plat::TableViewCellAccessory::checkmark);

    // A stored size outside the offered ones reads as the default.
    plat::UserDefaults::standard().setInteger(QXAudioSettingsViewController::kBufferFramesKey, 7);
    EXPECT_EQ(settings->bufferFrames(), 256);
    // The stored choices would otherwise carry over into later tests.
    for (const char* key : {QXAudioSettingsViewController::kBackendKey, QXAudioSettingsViewController::kDeviceKey,
                            QXAudioSettingsViewController::kBufferFramesKey})
        plat::UserDefaults::standard().removeObject(key);
    QXAudioSettingsViewController::resetDevices();
}

}  // namespace

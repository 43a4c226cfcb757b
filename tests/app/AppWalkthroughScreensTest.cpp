// The strip's smaller screens and switches, driven as a musician does: the first-run set-up after
// the what's-new sheet, the about and rating screens, the preset library beside the editor and
// its developer tools, and BYPASS, heard on a preset whose echo and reverb are up.
#include "tests/app/AppTestSupport.h"

#include "app/QXAboutViewController.h"
#include "app/QXAppViewController.h"
#include "app/QXDevice.h"
#include "app/QXPresetStorageSelectorViewController.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TextField.h"
#include "tests/support/SignalAnalysis.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXPresetBrowserScenes.h"
#include "ui/keyboard/QXKeyboardKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using app_test::walkScene;

class AppScreensWalk : public app_test::AppFixture {
protected:
    void TearDown() override {
        QXDevice::current().reset();
        QXPresetBrowserScenes::setDeveloperTools(false);
        AppFixture::TearDown();
    }
    // Links the application asks the desktop to open.
    std::vector<std::string> opened;
    void catchLinks() {
        QXDevice::current().setOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    plat::BarItemView* barItem(const std::string& title) const {
        const auto found = onScreen<plat::BarItemView>([&](plat::BarItemView& v) { return v.item().title() == title; });
        return found.empty() ? nullptr : found.back();
    }
    // A click on the library's tab of that title.
    void tapTab(TZ1AppViewController& screen, const std::string& title) {
        SCOPED_TRACE("tab " + title);
        ASSERT_TRUE(screen.presetTabbarController);
        plat::TabBar& bar = screen.presetTabbarController->tabBar();
        const auto& items = bar.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->title() != title) continue;
            const plat::Rect r = bar.convertRect(bar.tabRect(static_cast<int>(i)), nullptr);
            app.window->tap({r.midX(), r.midY()});
            wait(0.5);
            return;
        }
        FAIL() << "no tab";
    }
    // A key held, then released: what sounds from 0.3 s after the release on for a second (the
    // echo's repeats and the reverb's tail, or the end of the voice's own release).
    std::vector<float> tailAfterKey(TZ1AppViewController& screen) {
        QXKeyboardKey* key = middleKey(screen);
        if (!key) return {};
        const plat::Point p = centre(*key);
        app.window->touchDown(7, p);
        app.play(0.5);
        app.window->touchUp(7, p);
        app.play(0.3);
        const std::vector<float> tail = app.play(1.0);
        wait(3.0);  // the tails die away before the next key
        return tail;
    }
};

TEST_F(AppScreensWalk, WhatsNewLeadsToTheSetUpOnceAndItsChoicesHold) {
    TZ1AppViewController& screen = launch();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    waitForWhatsNew();
    tapButton("CLOSE");
    wait(0.5);  // the sheet closes, the set-up comes up
    // The MIDI mode choice, then the storage choice: the cloud folder is missing here, so its
    // button is off and the screen says why.
    shot("setup_1_mode");
    EXPECT_TRUE(showsText("How do you play?"));
    tapButton("MPE");
    EXPECT_EQ(plat::UserDefaults::standard().boolForKey("midiMode"), std::optional<bool>(true));
    shot("setup_2_storage");
    EXPECT_TRUE(showsText("It appears iCloud Drive is not configured"));
    ASSERT_NE(button("CLOUD"), nullptr);
    EXPECT_FALSE(button("CLOUD")->isEnabled());
    tapButton("CLOUD");  // off: stays
    EXPECT_TRUE(showsText("It appears iCloud Drive is not configured"));
    tapButton("THIS COMPUTER");
    EXPECT_EQ(unit->presetSource(), 0);
    EXPECT_TRUE(showsText("Ready to play"));
    tapButton("START PLAYING");
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
    EXPECT_GT(testing_signal::rms(holdKey(*middleKey(screen))), 0.01);

    // WHAT'S NEW shows the sheet again; its CLOSE no longer leads to the set-up.
    tapButton("WHAT'S NEW");
    EXPECT_TRUE(showsText("What's new"));
    tapButton("CLOSE");
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
    EXPECT_FALSE(showsText("How do you play?"));

    // A restart: neither the sheet nor the set-up comes up again.
    TZ1AppViewController& again = launch();
    waitForWhatsNew();
    EXPECT_EQ(walkScene(app)->topViewController(), &again);
}

TEST_F(AppScreensWalk, SkipOnTheStorageChoiceClosesTheSetUpAndKeepsTheStorage) {
    TZ1AppViewController& screen = launch();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    const std::int32_t before = unit->presetSource();
    waitForWhatsNew();
    tapButton("CLOSE");
    wait(0.5);
    tapButton("REGULAR MIDI");
    EXPECT_EQ(plat::UserDefaults::standard().boolForKey("midiMode"), std::optional<bool>(false));
    tapButton("SKIP");
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
    EXPECT_EQ(unit->presetSource(), before);
}

// Escape closes the first what's-new sheet as CLOSE does: the first-run set-up follows.
TEST_F(AppScreensWalk, EscapeOnTheWhatsNewSheetLeadsOnToTheSetUp) {
    TZ1AppViewController& screen = launch();
    waitForWhatsNew();
    EXPECT_TRUE(app.window->pressKey(plat::EditingKey::escape));
    wait(1.0);
    EXPECT_NE(walkScene(app)->topViewController(), &screen);
    EXPECT_TRUE(showsText("How do you play?"));
    tapButton("REGULAR MIDI");
    tapButton("THIS COMPUTER");
    tapButton("START PLAYING");
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
}

TEST_F(AppScreensWalk, AboutShowsTheVersionOpensItsLinksAndLeadsToTheRating) {
    catchLinks();
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("ABOUT");
    shot("about");
    // It leaves the buttons under and beside ABOUT clear.
    const plat::View& about = walkScene(app)->topViewController()->view();
    const plat::Rect shown = about.convertRect(about.bounds(), nullptr);
    for (const std::string title : {"WHAT'S NEW", "MIDI", "LIBRARY"}) {
        const auto named = AppDriver::find<plat::Button>(app.window->window(), [&](plat::Button& b) {
            return b.titleForState(plat::ControlState::normal).value_or("") == title;
        });
        ASSERT_FALSE(named.empty()) << title;
        for (plat::Button* b : named) EXPECT_FALSE(b->convertRect(b->bounds(), nullptr).intersects(shown)) << title;
    }
    const auto info = [](const char* key) { return std::string(plat::Bundle::main().infoValue(key).asString().value_or("")); };
    EXPECT_TRUE(showsText(info("CFBundleShortVersionString") + " (" + info("CFBundleVersion") + ")"));
    tapButton("WEBSITE");
    tapButton("CONTACT");
    tapButton("RATE");
    shot("rating");
    EXPECT_TRUE(showsText("Enjoying Tessaryn?"));
    tapButton("WRITE A REVIEW");  // no store identifier: the same as RATE
    tapButton("RATE");
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0], QXAboutViewController::kWebsiteURL);
    EXPECT_EQ(opened[1], QXAboutViewController::contactURL());
    EXPECT_EQ(opened[2], QXDevice::kReviewURL);
    EXPECT_EQ(opened[3], QXDevice::kReviewURL);
    // DONE closes the rating, then the about screen.
    tapButton("DONE");
    EXPECT_FALSE(showsText("Enjoying Tessaryn?"));
    EXPECT_TRUE(showsText("TESSARYN"));
    tapButton("DONE");
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
}

// With no browser or mail program to take a link, each link button says so on screen and holds
// the address in a field to copy; OK goes back to the screen it came from.
TEST_F(AppScreensWalk, LinksTheSystemCannotOpenAreShownWithTheirAddress) {
    QXDevice::current().setOpener([](const std::string&) { return false; });
    launchAndCloseWhatsNew();
    const auto fieldText = [&] {
        const auto fields = onScreen<plat::TextField>();
        return fields.empty() ? std::string() : fields.front()->text();
    };
    tapButton("ABOUT");
    const struct {
        const char* button;
        std::string address;
    } links[] = {{"WEBSITE", QXAboutViewController::kWebsiteURL}, {"CONTACT", QXAboutViewController::kContactAddress}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.button);
        tapButton(l.button);
        EXPECT_TRUE(showsText("Cannot open the link"));
        EXPECT_EQ(fieldText(), l.address);
        tapButton("OK");
        EXPECT_FALSE(showsText("Cannot open the link"));
        EXPECT_TRUE(showsText("TESSARYN"));
    }
    tapButton("RATE");
    for (const char* b : {"RATE", "WRITE A REVIEW"}) {
        SCOPED_TRACE(b);
        tapButton(b);
        EXPECT_TRUE(showsText("Cannot open the link"));
        EXPECT_EQ(fieldText(), QXDevice::kReviewURL);
        tapButton("OK");
        EXPECT_TRUE(showsText("Enjoying Tessaryn?"));
    }
}

TEST_F(AppScreensWalk, LibraryListsFactoryUserAndAllPresetsAndLoadsThem) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    EXPECT_EQ(cell("Athmo"), nullptr);
    tapButton("LIBRARY");
    shot("library_1");
    ASSERT_TRUE(screen.presetTabbarController);
    // Factory: categories, then a category's presets; a row loads its preset.
    tapCell("Effects");
    tapCell("Echo Chamber");
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_FX_Echo Chamber");
    EXPECT_TRUE(showsText("Echo Chamber"));  // the editor's preset bar
    // No developer tools without the switch.
    EXPECT_EQ(barItem("New Factory"), nullptr);
    EXPECT_EQ(barItem("Dump Parameters"), nullptr);

    // All: every category in its own section, no drill-down.
    tapTab(screen, "All");
    shot("library_2_all");
    EXPECT_NE(barItem("Export All"), nullptr);
    tapCell("Drive Bass");
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Drive Bass");

    // User: its categories, "+" inside one names and stores the sound there.
    tapTab(screen, "User");
    tapCell("Lead");
    tap(barItem("+"));
    const auto fields = onScreen<plat::TextField>();
    ASSERT_EQ(fields.size(), 1u);
    tap(fields.front());
    app.window->typeText("Walk Lead");
    tapButton("OK");
    wait(1.0);
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_LD_Walk Lead");
    EXPECT_NE(cell("Walk Lead"), nullptr);

    // LIBRARY again hides it.
    tapButton("LIBRARY");
    EXPECT_EQ(cell("Walk Lead"), nullptr);
}

TEST_F(AppScreensWalk, DeveloperToolsAddNumberedPresetsAndTheParameterDump) {
    // As `tessaryn --developer-tools` does before the window opens.
    QXPresetBrowserScenes::setDeveloperTools(true);
    launchAndCloseWhatsNew();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    tapButton("LIBRARY");
    shot("library_dev");
    ASSERT_NE(barItem("New Factory"), nullptr);
    tap(barItem("Dump Parameters"));
    wait(0.5 * static_cast<double>(unit->factoryPresets().size()) + 1.0);
    const std::filesystem::path dumps = std::filesystem::path(QXAudioUnit::applicationDocumentsDirectory()) / "export";
    ASSERT_TRUE(std::filesystem::is_directory(dumps));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dumps)) files += entry.path().extension() == ".preset";
    EXPECT_EQ(files, unit->factoryPresets().size());

    tap(barItem("New Factory"));
    const auto fields = onScreen<plat::TextField>();
    ASSERT_EQ(fields.size(), 1u);
    tap(fields.front());
    app.window->typeText("Numbered");
    tapButton("OK");
    wait(1.0);
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "Numbered");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(QXAudioUnit::applicationDocumentsDirectory()) / "Numbered.aupreset"));
}

TEST_F(AppScreensWalk, BypassSilencesTheEchoAndReverbUntilClickedAgain) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("PRESETS");
    tapCell("Effects");
    tapCell("Echo Chamber");
    tapButton("PRESETS");
    wait(1.0);
    auto* bypass = dynamic_cast<QXButton*>(button("BYPASS"));
    ASSERT_NE(bypass, nullptr);
    EXPECT_FALSE(bypass->isSelected());

    const std::vector<float> wet = tailAfterKey(screen);
    tap(bypass);
    EXPECT_TRUE(bypass->isSelected());  // lit while bypassed
    EXPECT_TRUE(app.engine->bypassFX());
    const std::vector<float> dry = tailAfterKey(screen);
    tap(bypass);
    EXPECT_FALSE(bypass->isSelected());
    EXPECT_FALSE(app.engine->bypassFX());
    const std::vector<float> back = tailAfterKey(screen);

    ASSERT_TRUE(testing_signal::allFinite(wet) && testing_signal::allFinite(dry) && testing_signal::allFinite(back));
    const double wetLevel = testing_signal::rms(wet), dryLevel = testing_signal::rms(dry), backLevel = testing_signal::rms(back);
    RecordProperty("tailRmsWet", std::to_string(wetLevel));
    RecordProperty("tailRmsBypassed", std::to_string(dryLevel));
    RecordProperty("tailRmsRestored", std::to_string(backLevel));
    EXPECT_GT(wetLevel, 1e-3);
    // Bypassed, the repeats and the tail are gone: the voice's own release is all that sounds.
    EXPECT_LT(dryLevel, wetLevel * 0.25) << "wet " << wetLevel << " dry " << dryLevel;
    EXPECT_NEAR(backLevel, wetLevel, wetLevel * 0.5);
}

}  // namespace

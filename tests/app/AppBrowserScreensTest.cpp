// What the browsers and the screens around them show, read off the rendered window: texts that
// can be read on their rows, a value's text clear of its box, one title where one is meant, the
// value in force marked in its list, notes that say what is so.
#include "tests/app/AppTestSupport.h"

#include "app/QXKeyboardSettingsViewController.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/controller/NavigationBar.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/DropInteraction.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXTextFader.h"
#include "ui/panels/QXInstrumentSettingsViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using app_test::walkScene;
namespace fs = std::filesystem;

// Relative luminance (the sRGB curve undone), for contrast ratios.
double screensLuminance(const plat::Color& c) {
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
}

class AppBrowserScreens : public app_test::AppFixture {
protected:
    plat::Rect frameOf(plat::View& v) const { return v.convertRect(v.bounds(), nullptr); }
    // The contrast of a label's text with what lies behind it, as drawn: the pixel of the text
    // rectangle furthest from the median (the background) against that median.
    double textContrast(plat::Label& label) {
        const plat::Image& frame = app.window->snapshot();
        const plat::Rect r = label.convertRect(label.textRect(), nullptr);
        std::vector<double> lum;
        for (int y = static_cast<int>(r.minY()); y < static_cast<int>(std::ceil(r.maxY())); ++y)
            for (int x = static_cast<int>(r.minX()); x < static_cast<int>(std::ceil(r.maxX())); ++x)
                lum.push_back(screensLuminance(frame.pixelAtPoint({x + 0.5, y + 0.5})));
        if (lum.empty()) return 0.0;
        std::sort(lum.begin(), lum.end());
        const double back = lum[lum.size() / 2];
        const double text = std::fabs(lum.front() - back) > std::fabs(lum.back() - back) ? lum.front() : lum.back();
        return (std::max(back, text) + 0.05) / (std::min(back, text) + 0.05);
    }
    plat::Label* detailOf(plat::TableViewCell* row) const { return row ? row->detailTextLabel() : nullptr; }
    plat::AlertController* topAlert() { return dynamic_cast<plat::AlertController*>(walkScene(app)->topViewController()); }
    void tapBarItem(const std::string& title) {
        SCOPED_TRACE("bar item " + title);
        ASSERT_TRUE(finger().tapBarItem(title));
    }
};

// The origin of the highlighted (orange) preset row, and a sample's format on its row, read as
// clearly as their names.
TEST_F(AppBrowserScreens, RowDetailsCanBeRead) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("PRESETS");
    tapCell("Bass");
    tapCell("Drive Bass");
    shot("screens_selected_row");
    plat::TableViewCell* row = cell("Drive Bass");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isSelected());
    plat::Label* origin = detailOf(row);
    ASSERT_NE(origin, nullptr);
    ASSERT_EQ(origin->text(), "FACTORY");
    EXPECT_GE(textContrast(*origin), 4.5) << "FACTORY on the highlighted row";

    ASSERT_TRUE(finger().tapTab("Samples"));
    shot("screens_samples");
    const auto rows = onScreen<plat::TableViewCell>(
        [](plat::TableViewCell& c) { return c.detailTextLabel() && c.detailTextLabel()->text().find("Hz") != std::string::npos; });
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(textContrast(*rows.front()->detailTextLabel()), 4.5) << rows.front()->detailTextLabel()->text();
    tapButton("PRESETS");

    // A user preset in LIBRARY > User > Bass: its row's detail reads as clearly.
    const std::filesystem::path downloads = std::filesystem::path(app.home.path()) / "Downloads";
    std::filesystem::create_directories(downloads);
    const std::filesystem::path mine = downloads / "[USER]_BS_Low One.aupreset";
    std::filesystem::copy_file(std::filesystem::path(plat::Bundle::main().resourceRoot()) / "Factory Presets" / "[FACTORY]_DR_Kick.aupreset", mine);
    plat::DropInteraction::deliverFileDrop(app.window->window(), centre(*screen.keyboardView()), {mine.string()});
    wait(0.5);
    tapButton("OK");
    tapButton("LIBRARY");
    ASSERT_TRUE(finger().tapTab("User"));
    ASSERT_TRUE(finger().tapCell("Bass"));
    shot("screens_user_row");
    plat::Label* detail = detailOf(cell("Low One"));
    ASSERT_NE(detail, nullptr);
    ASSERT_FALSE(detail->text().empty());
    EXPECT_GE(textContrast(*detail), 4.5) << detail->text();
}

// "BPM: 120.0" keeps clear of the display's left border.
TEST_F(AppBrowserScreens, TempoTextKeepsClearOfItsBorder) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXTextFader* tempo = screen.tempoFader();
    ASSERT_NE(tempo, nullptr);
    const auto labels = onScreen<plat::Label>([&](plat::Label& l) { return l.isDescendantOf(tempo) && !l.text().empty(); });
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels.front()->text().rfind("BPM: ", 0), 0u) << labels.front()->text();
    const plat::Rect box = frameOf(*tempo);
    const plat::Rect text = labels.front()->convertRect(labels.front()->textRect(), nullptr);
    EXPECT_GE(text.minX() - box.minX(), 4.0);
    EXPECT_GE(box.maxX() - text.maxX(), 4.0);
}

// SAVE's menu names "Preset" once; its title names the preset "Save" stores over.
TEST_F(AppBrowserScreens, PresetMenuNamesItselfOnce) {
    launchAndCloseWhatsNew();
    tapButton("PRESETS");
    tapCell("Bass");
    tapCell("Pluck Bass");
    tapButton("PRESETS");
    tapButton("SAVE");
    shot("screens_preset_menu");
    ASSERT_NE(cell("Save as..."), nullptr);
    int shown = 0;
    for (plat::Label* l : onScreen<plat::Label>()) shown += l->text() == "Preset";
    for (plat::NavigationBar* b : onScreen<plat::NavigationBar>()) shown += b->title() == "Preset";
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(onScreen<plat::NavigationBar>([](plat::NavigationBar& b) { return b.title() == "Pluck Bass"; }).size(), 1u);
    closePopover();
}

// KEYBOARD SETUP's scale list marks the scale in force, and only it.
TEST_F(AppBrowserScreens, ScaleListMarksTheCurrentScale) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    tapButton("KEYBOARD SETUP");
    const auto notes = onScreen<plat::Button>([](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == "NOTES"; });
    ASSERT_FALSE(notes.empty());
    tap(notes.back());
    const auto displays = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.title().value_or("") == "Scale"; });
    ASSERT_EQ(displays.size(), 1u);
    const std::vector<std::string>& names = QXKeyboardSettingsViewController::scaleNames();
    for (const char* chosen : {"Dorian", "Lydian"}) {
        SCOPED_TRACE(chosen);
        tap(displays.front());
        tapCell(chosen);
        const std::string shown = names.at(static_cast<std::size_t>(kb->scale()));
        tap(displays.front());
        shot("screens_scale_list");
        const auto rows = onScreen<plat::TableViewCell>([](plat::TableViewCell& c) { return c.textLabel() && !c.textLabel()->text().empty(); });
        ASSERT_GT(rows.size(), 3u);
        const plat::Image& frame = app.window->snapshot();
        const plat::Color main = plat::Color::named("mainColor").value_or(plat::Color::hex(0xE8A33D));
        for (plat::TableViewCell* row : rows) {
            const plat::Rect r = frameOf(*row);
            int accent = 0;
            for (int y = static_cast<int>(r.minY()) + 1; y < static_cast<int>(r.maxY()) - 1; ++y)
                for (int x = static_cast<int>(r.minX()); x < static_cast<int>(r.maxX()); ++x) {
                    const plat::Color c = frame.pixelAtPoint({x + 0.5, y + 0.5});
                    accent += std::fabs(c.red - main.red) + std::fabs(c.green - main.green) + std::fabs(c.blue - main.blue) < 0.25;
                }
            const bool current = row->textLabel()->text() == shown;
            EXPECT_EQ(accent > 10, current) << row->textLabel()->text() << ": " << accent << " accent pixels";
            EXPECT_EQ(row->accessoryType() == plat::TableViewCellAccessory::checkmark, current) << row->textLabel()->text();
        }
        closePopover();
        tapButton("KEYBOARD SETUP");
        tapButton("KEYBOARD SETUP");
    }
    tapButton("KEYBOARD SETUP");
}

// SETTINGS says the cloud needs its folder only while it is missing; with the folder, CLOUD
// can be chosen and the note says what it does.
TEST_F(AppBrowserScreens, SettingsSayWhetherTheCloudCanBeChosen) {
    launchAndCloseWhatsNew();
    const struct {
        bool folder;
        const char* note;
    } cases[] = {{false, QXInstrumentSettingsViewController::kCloudMissingNote},
                 {true, QXInstrumentSettingsViewController::kCloudAvailableNote}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        if (c.folder) fs::create_directories(fs::path(app.home.path()) / "Ubiquity");
        tapButton("SETTINGS");
        shot(c.folder ? "screens_settings_cloud" : "screens_settings_nocloud");
        EXPECT_TRUE(showsText(c.note));
        EXPECT_EQ(showsText(QXInstrumentSettingsViewController::kCloudMissingNote), !c.folder);
        ASSERT_NE(button("CLOUD"), nullptr);
        EXPECT_EQ(button("CLOUD")->isEnabled(), c.folder);
        tapButton("SETTINGS");
    }
}

// Two samples picked, one of them no WAV file: the alert says some were not imported, not that
// the import failed, and lists the one refused.
TEST_F(AppBrowserScreens, ASampleImportThatPartlyWorkedSaysSo) {
    launchAndCloseWhatsNew();
    const fs::path documents = QXAudioUnit::applicationDocumentsDirectory();
    fs::create_directories(documents);
    const fs::path wav = fs::path(plat::Bundle::main().resourceRoot()) / "wavetables" / "04 Triangle.wav";
    ASSERT_TRUE(fs::exists(wav)) << wav;
    fs::copy_file(wav, documents / "My Triangle.wav");
    {
        FILE* f = std::fopen((documents / "Broken.wav").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a wave file", f);
        std::fclose(f);
    }
    tapButton("PRESETS");
    ASSERT_TRUE(finger().tapTab("Samples"));
    tapBarItem("Import");
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->allowsMultipleSelection());
    const auto& entries = picker->browser().entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == "My Triangle.wav" || entries[i].name == "Broken.wav") tap(picker->rowView(i));
    tapButton("Open");
    wait(0.5);
    shot("screens_sample_import");
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_EQ(topAlert()->title(), "Some Samples Not Imported");
    EXPECT_TRUE(showsText("Broken.wav")) << topAlert()->message();
    tapButton("OK");
}

}  // namespace

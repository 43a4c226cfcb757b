// The application as a musician meets it when something is refused or changed underneath:
// audio settings changed while a sound is being edited, names and files refused, several files
// imported at once, presets deleted and saved, categories switched, prompts typed into, the
// window resized. Every step is a touch, a click or a key; what is checked is what shows.
#include "tests/app/AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/QXAppViewController.h"
#include "app/QXAudioSettingsViewController.h"
#include "audiounit/QXAudioUnit.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/view/DropInteraction.h"
#include "platform/ui/widgets/TextField.h"
#include "platform/ui/widgets/TextInput.h"
#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/NavigationBar.h"
#include "ui/browsers/QXPresetExportViewController.h"
#include "ui/browsers/QXPresetTableViewPresetCell.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXKnobOverlayView.h"
#include "ui/controls/QXLevelMeterView.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXTextFader.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "platform/ui/graphics/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using app_test::walkScene;

class AppFlows : public app_test::AppFixture {
protected:
    void TearDown() override {
        for (const char* key : {QXAudioSettingsViewController::kBackendKey, QXAudioSettingsViewController::kDeviceKey,
                                QXAudioSettingsViewController::kBufferFramesKey})
            plat::UserDefaults::standard().removeObject(key);
        QXAudioSettingsViewController::resetDevices();
        app_test::AppFixture::TearDown();
    }
    std::shared_ptr<QXAudioUnit> unit() const { return std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit()); }
    plat::AlertController* topAlert() {
        return dynamic_cast<plat::AlertController*>(walkScene(app)->topViewController());
    }
    // Turns the first knob of the editor by a drag; the parameter it turned.
    plat::Parameter* turnAKnob() {
        const auto knobs = onScreen<QXKnob>([](QXKnob& k) { return k.auParameter() != nullptr; });
        if (knobs.empty()) return nullptr;
        plat::Parameter* turned = knobs.front()->auParameter();
        const plat::Point at = centre(*knobs.front());
        app.window->drag(at, {at.x, at.y + (turned->value() > (turned->minValue() + turned->maxValue()) / 2 ? 60.0 : -60.0)});
        wait(0.2);
        return turned;
    }
    // Typed at the keyboard focus, as from the keyboard.
    void type(const std::string& text) {
        app.window->typeText(text);
        wait(0.1);
    }
    void press(plat::EditingKey key) {
        app.window->pressKey(key);
        wait(0.5);
    }
    // SAVE, "Save as...", the category, the name typed, Return.
    void saveInCategory(const std::string& category, const std::string& name) {
        tapButton("SAVE");
        tapCell("Save as...");
        tapCell(category);
        type(name);
        press(plat::EditingKey::returnKey);
    }
    std::string writePreset(const std::string& fileName) {
        const std::string folder = app.home.path() + "/Downloads";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + fileName;
        EXPECT_TRUE(plat::PropertyList::writeFile(path, plat::PlistValue(unit()->fullState())).ok());
        return path;
    }
    // Devices for the audio settings: "alsa" with two outputs that open, "broken" whose device
    // refuses to open. The device made becomes the one the test plays.
    void offerDevices() {
        auto& devices = QXAudioSettingsViewController::devices();
        devices.backends = [] { return std::vector<std::string>{"alsa", "broken"}; };
        devices.outputDevices = [](const std::string& backend) {
            return backend == "alsa" ? std::vector<std::string>{"USB Interface"} : std::vector<std::string>{};
        };
        devices.make = [this](const std::string& backend, const std::string& device) -> std::unique_ptr<plat::AudioDevice> {
            auto made = std::make_unique<plat::ManualAudioDevice>(device.empty() ? "Default Out" : device, 2);
            if (backend == "broken") made->setFailOpen(true);
            // The null device plays then: nothing for the test to step.
            app.driver->device = backend == "broken" ? nullptr : made.get();
            return made;
        };
    }
    // Taps a row of the popover on top, turning the wheel over it until the row is in view.
    void tapRowOfPopover(const std::string& text) {
        plat::View& shown = walkScene(app)->topViewController()->view();
        const plat::Point over = centre(shown);
        for (int i = 0; i < 20 && !cell(text); ++i) {
            app.window->scroll(over, 0, -40);
            wait(0.1);
        }
        tapCell(text);
    }
    // PRESETS, the category, the preset, PRESETS again.
    void loadPreset(const std::string& category, const std::string& name) {
        tapButton("PRESETS");
        tapCell(category);
        tapCell(name);
        tapButton("PRESETS");
    }
    // The MATRIX row of a routing, by its source and destination as shown.
    QXModMatrixCell* matrixRow(const std::string& source, const std::string& destination) const {
        const auto rows = onScreen<QXModMatrixCell>([&](QXModMatrixCell& c) {
            return c.titleLabel->text() == source && c.destinationLabel->text() == destination;
        });
        return rows.empty() ? nullptr : rows.front();
    }
    // The VIA titles MATRIX shows.
    std::vector<std::string> viasShown() const {
        std::vector<std::string> vias;
        for (QXModMatrixCell* c : onScreen<QXModMatrixCell>())
            vias.push_back(c->modAmountSelector->titleForState(plat::ControlState::normal).value_or(""));
        return vias;
    }
    std::string outputShown(TZ1AppViewController& screen) const {
        return screen.outputSelector() ? screen.outputSelector()->titleForState(plat::ControlState::normal).value_or("") : "";
    }
};

// The input channel of a MIDI device is dragged on its row's display: whatever the drag's
// length, the channel stored is the one shown, reopening shows it again, and OMNI is spelled out.
TEST_F(AppFlows, MIDIInputChannelStoresTheChannelItShows) {
    launchAndCloseWhatsNew();
    const plat::MIDIEndpoint keys = plugAndConnectDevice("Keys");
    const auto openInputs = [&] {
        tapButton("MIDI");
        tap(rowBelow("MIDI Input"));
        plat::TableViewCell* row = cell("Keys");
        const auto found = onScreen<QXLCDControl>([row](QXLCDControl& l) { return row && l.isDescendantOf(row); });
        return found.empty() ? nullptr : found.front();
    };
    QXLCDControl* display = openInputs();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->valueText(), "OMNI");
    ASSERT_NE(display->displayLabel(), nullptr);
    EXPECT_NE(display->displayLabel()->font().name(), "DB LCD Temp") << "the seven-segment face cannot spell OMNI";
    const struct {
        double points;  // upwards, from OMNI
        const char* shown;
    } drags[] = {{25.0, "3"}, {6.0, "1"}};
    std::int64_t id = 30;
    for (const auto& d : drags) {
        SCOPED_TRACE(d.shown);
        if (!display) display = openInputs();
        ASSERT_NE(display, nullptr);
        // Back to OMNI first: a long drag down.
        plat::Point p = centre(*display);
        app.window->touchDown(id, p);
        app.window->touchMove(id, {p.x, p.y + 200});
        app.window->touchUp(id, {p.x, p.y + 200});
        ++id;
        ASSERT_EQ(display->valueText(), "OMNI");
        app.window->touchDown(id, p);
        app.window->touchMove(id, {p.x, p.y - d.points});
        app.window->touchUp(id, {p.x, p.y - d.points});
        ++id;
        wait(0.2);
        EXPECT_EQ(display->valueText(), d.shown);
        EXPECT_EQ(app.driver->midi->channelForSource(keys) + 1, std::stoi(d.shown));
        closePopover();
        display = openInputs();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->valueText(), d.shown) << "reopened";
        closePopover();
        display = nullptr;
    }
}

// Quitting keeps the sound being played and the tempo: the next launch plays the edited sound at
// the tempo left, the presets untouched and "lastPreset" naming what it named.
TEST_F(AppFlows, TheWorkingSoundAndTempoComeBackAfterAQuit) {
    launchAndCloseWhatsNew();
    plat::Parameter* turned = turnAKnob();
    ASSERT_NE(turned, nullptr);
    const float edited = turned->value();
    const plat::ParameterAddress address = turned->address();
    tapButton("+");
    tapButton("+");
    ASSERT_EQ(app.engine->bpm(), 122.0);
    plat::UserDefaults* suite = plat::UserDefaults::suite(AppDelegate::groupIdentifier());
    ASSERT_NE(suite, nullptr);
    const auto lastPreset = suite->stringForKey(QXAppViewController::kLastPresetKey);
    const auto presets = suite->objectForKey("presets");

    delegate->applicationWillTerminate();
    TZ1AppViewController& again = launch();
    wait(0.5);
    plat::Parameter* restored = unit()->parameterTree()->parameterWithAddress(address);
    ASSERT_NE(restored, nullptr);
    EXPECT_FLOAT_EQ(restored->value(), edited) << restored->identifier();
    EXPECT_EQ(app.engine->bpm(), 122.0);
    EXPECT_EQ(again.bpmShown(), 122.0);
    EXPECT_EQ(suite->stringForKey(QXAppViewController::kLastPresetKey), lastPreset);
    EXPECT_EQ(suite->objectForKey("presets"), presets);
}

// Another program sharing the home stores its own "lastPreset" after the quit (a plug-in, or the
// render tool of an earlier version): the next start plays the working sound under the name the
// bar gave it at the quit, never under a preset whose sound is not playing.
TEST_F(AppFlows, TheWorkingSoundComesBackUnderTheNameTheBarShowedAtTheQuit) {
    TZ1AppViewController& first = launchAndCloseWhatsNew();
    ASSERT_TRUE(first.embeddedEditor() && first.embeddedEditor()->presetLabel);
    const std::string shown = first.embeddedEditor()->presetLabel->text();
    ASSERT_EQ(shown, "Init");
    plat::Parameter* turned = turnAKnob();
    ASSERT_NE(turned, nullptr);
    const float edited = turned->value();
    const plat::ParameterAddress address = turned->address();

    delegate->applicationWillTerminate();
    plat::UserDefaults::openSuite(AppDelegate::groupIdentifier())->setString(QXAppViewController::kLastPresetKey, "[FACTORY]_BS_Sub");
    TZ1AppViewController& again = launch();
    wait(0.5);
    QXAUViewController* editor = again.embeddedEditor();
    ASSERT_TRUE(editor && editor->presetLabel);
    EXPECT_EQ(editor->presetLabel->text(), shown);
    ASSERT_TRUE(unit()->currentPreset());
    EXPECT_EQ(unit()->currentPreset()->name, "[FACTORY]_TL_Init");
    EXPECT_FLOAT_EQ(unit()->parameterTree()->parameterWithAddress(address)->value(), edited);
}

// A buffer size and a device chosen while a sound is being edited: the sound stays exactly as
// it is (the same unit, the turned knob where it was, the preset bar's name), and the strip
// names the device that plays.
TEST_F(AppFlows, AudioSettingsChangesKeepTheSoundBeingEdited) {
    offerDevices();
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const auto before = unit();
    ASSERT_TRUE(before && before->currentPreset());
    const std::string preset = before->currentPreset()->name;
    plat::Parameter* turned = turnAKnob();
    ASSERT_NE(turned, nullptr);
    const plat::ParameterAddress address = turned->address();
    const float edited = turned->value();

    for (const char* row : {"512 frames", "alsa", "USB Interface"}) {
        SCOPED_TRACE(row);
        tapButton("AUDIO");
        shot("flows_audio");
        tapRowOfPopover(row);
        closePopover();
        wait(0.5);
        ASSERT_EQ(unit(), before) << "the unit was replaced";
        plat::Parameter* now = unit()->parameterTree()->parameterWithAddress(address);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->value(), edited) << now->identifier();
        ASSERT_TRUE(unit()->currentPreset());
        EXPECT_EQ(unit()->currentPreset()->name, preset);
    }
    EXPECT_EQ(outputShown(screen), "USB Interface");
    EXPECT_EQ(app.session->device()->name(), "USB Interface");
    // It plays on the new device.
    EXPECT_GT(testing_signal::rms(holdKey(*middleKey(screen))), 0.01);
}

// A driver whose device cannot open says so on the settings screen, and the strip names what
// plays (no device); another driver then plays again.
TEST_F(AppFlows, ADriverThatCannotOpenSaysSoOnScreen) {
    offerDevices();
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("AUDIO");
    tapCell("broken");
    shot("flows_broken_driver");
    EXPECT_TRUE(showsText("\"broken\" could not open: device refused to open")) << "no reason shown";
    EXPECT_TRUE(app.session->usesNullDevice());
    closePopover();
    EXPECT_EQ(outputShown(screen), "No Audio Device");

    tapButton("AUDIO");
    tapCell("alsa");
    EXPECT_TRUE(showsText("Playing through Default Out."));
    EXPECT_FALSE(showsText("could not open"));
    closePopover();
    EXPECT_EQ(outputShown(screen), "Default Out");
}

// A CC learned on the Mapping screen while the map cannot be written is said on screen.
TEST_F(AppFlows, ALearnedCCThatCannotBeSavedSaysSoOnTheMappingScreen) {
    launchAndCloseWhatsNew();
    const plat::MIDIEndpoint device = plugAndConnectDevice("Learn Keys");
    setMIDISwitch("Receive MIDI CC", true);
    const std::string folder = QXMidiMapper::sharedObject().basePath();
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder);
    std::filesystem::rename(folder, folder + ".away");
    std::ofstream(folder) << "a file where the folder should be";

    tapButton("MIDI");
    tapCell("Configure Mapping");
    const auto maps = onScreen<plat::Button>(
        [](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == "MAP"; });
    ASSERT_FALSE(maps.empty());
    tap(maps.front());
    sendFromDevice(device, {0xB0, 23, 64});
    wait(0.5);
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_EQ(topAlert()->message().rfind("The MIDI mapping was not saved: ", 0), 0u) << topAlert()->message();
    tapButton("OK");
    closePopover();
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
}

// SAVE, "Save as...", a category: the prompt takes the keys at once. A refused name says why
// and brings the prompt back with the name, to be corrected; Return is OK, Escape is Cancel.
TEST_F(AppFlows, SaveInCategoryShowsWhyANameIsRefusedAndLetsItBeCorrected) {
    launchAndCloseWhatsNew();
    const struct {
        std::string typed;
        const char* reason;
    } refused[] = {
        {"x/y", "may not contain \"/\""},
        {std::string(300, 'a'), "too long"},
        {"   ", "visible character"},
        {"\u00A0\u200B\u3000", "visible character"},
    };
    tapButton("SAVE");
    tapCell("Save as...");
    tapCell("Bass");
    shot("flows_save_prompt");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed.substr(0, 8));
        ASSERT_NE(topAlert(), nullptr);
        ASSERT_EQ(topAlert()->title(), "Store Preset");
        // No click on the field: it has the keys.
        type(c.typed);
        press(plat::EditingKey::returnKey);
        shot("flows_save_refused");
        ASSERT_NE(topAlert(), nullptr);
        EXPECT_TRUE(showsText(c.reason)) << topAlert()->message();
        EXPECT_FALSE(unit()->hasPresetWithName("[USER]_BS_" + c.typed));
        // OK brings the prompt back with the refused name.
        press(plat::EditingKey::returnKey);
        ASSERT_NE(topAlert(), nullptr);
        ASSERT_EQ(topAlert()->title(), "Store Preset");
        ASSERT_EQ(topAlert()->textFields().size(), 1u);
        EXPECT_EQ(topAlert()->textFields().front()->text(), c.typed);
        for (std::size_t i = 0; i < c.typed.size(); ++i) app.window->pressKey(plat::EditingKey::backspace);
    }
    type("Fixed Bass");
    press(plat::EditingKey::returnKey);
    EXPECT_TRUE(unit()->hasPresetWithName("[USER]_BS_Fixed Bass"));
    EXPECT_TRUE(showsText("Fixed Bass"));

    // Escape cancels: nothing is stored.
    tapButton("SAVE");
    tapCell("Save as...");
    tapCell("Lead");
    type("Never Stored");
    press(plat::EditingKey::escape);
    EXPECT_FALSE(unit()->hasPresetWithName("[USER]_LD_Never Stored"));
    EXPECT_EQ(topAlert(), nullptr);
    wait(1.0);  // the menu's closing animation ends
}

// The tempo prompt takes the keys at once; Return sets the tempo typed, Escape keeps the old
// one, and a tempo the engine refuses, typed or tapped, is not shown.
TEST_F(AppFlows, TempoPromptTakesTheKeysAndTheDisplayShowsWhatPlays) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXTextFader* tempo = screen.tempoFader();
    ASSERT_NE(tempo, nullptr);
    const struct {
        const char* typed;
        plat::EditingKey key;
        double plays;
    } cases[] = {
        {"96", plat::EditingKey::returnKey, 96.0},
        {"300.0", plat::EditingKey::returnKey, 96.0},
        {"0.0", plat::EditingKey::returnKey, 96.0},
        {"80", plat::EditingKey::escape, 96.0},
        {"101", plat::EditingKey::returnKey, 101.0},
        {"97.5", plat::EditingKey::returnKey, 97.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        doubleTap(*tempo);
        ASSERT_NE(topAlert(), nullptr);
        ASSERT_EQ(topAlert()->title(), "Tempo");
        type(c.typed);
        press(c.key);
        EXPECT_EQ(topAlert(), nullptr);
        EXPECT_DOUBLE_EQ(app.engine->bpm(), c.plays);
        EXPECT_DOUBLE_EQ(tempo->value(), c.plays);
    }
    // The editor's tempo badge reads as the display does, not rounded to a whole beat.
    wait(0.5);
    EXPECT_TRUE(showsText("TEMPO: 97.5BPM"));
    // TAP twice 4 s apart asks for 15 BPM, which the engine refuses; 0.5 s apart sets 120.
    for (const double apart : {4.0, 0.5}) {
        SCOPED_TRACE(apart);
        tapButton("TAP");
        wait(apart - 0.5);
        tapButton("TAP");
        EXPECT_DOUBLE_EQ(app.engine->bpm(), apart == 4.0 ? 97.5 : 120.0);
        EXPECT_DOUBLE_EQ(tempo->value(), app.engine->bpm());
    }
}

// OUT turned to its maximum and to its minimum by drags: its face shows which (a pixel check of
// the knob as drawn). While IN or OUT turns, its bar reads a percentage and stays in the
// application's strip: it covers neither meter, the tempo display, nor anything of the editor
// (its controls, status line and tempo badge).
TEST_F(AppFlows, LevelKnobsShowTheirValueAndTheirBarCoversNoReadout) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKnob* out = screen.outputVolumeKnob();
    ASSERT_NE(out, nullptr);
    const plat::Rect face = out->convertRect(out->bounds(), nullptr);
    const plat::Point at = centre(*out);
    const auto faceAt = [&](double dy) {
        app.window->drag(at, {at.x, at.y + dy}, 12);
        wait(0.5);
        const plat::Image& frame = app.window->snapshot();
        std::vector<plat::Color> pixels;
        for (int y = static_cast<int>(face.minY()); y < static_cast<int>(face.maxY()); ++y)
            for (int x = static_cast<int>(face.minX()); x < static_cast<int>(face.maxX()); ++x)
                pixels.push_back(frame.pixelAtPoint({x + 0.5, y + 0.5}));
        return pixels;
    };
    const std::vector<plat::Color> top = faceAt(-200);
    EXPECT_DOUBLE_EQ(out->value(), 100.0);
    const std::vector<plat::Color> bottom = faceAt(300);
    EXPECT_DOUBLE_EQ(out->value(), 0.0);
    ASSERT_EQ(top.size(), bottom.size());
    int differing = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
        differing += std::fabs(top[i].red - bottom[i].red) + std::fabs(top[i].green - bottom[i].green) +
                         std::fabs(top[i].blue - bottom[i].blue) > 0.3;
    EXPECT_GT(differing, 40) << "the face at 0 and at 100";

    // Half way up, the finger still down; then IN the same way.
    plat::Window& window = app.window->window();
    std::vector<plat::View*> readouts;
    for (QXLevelMeterView* m : AppDriver::find<QXLevelMeterView>(window)) readouts.push_back(m);
    for (plat::Label* l : AppDriver::find<plat::Label>(window, [](plat::Label& l) { return l.text().rfind("TEMPO", 0) == 0; }))
        readouts.push_back(l);
    readouts.push_back(screen.tempoFader());
    ASSERT_GE(readouts.size(), 4u);
    ASSERT_NE(screen.auContainerView(), nullptr);
    const plat::Rect editor = screen.auContainerView()->convertRect(screen.auContainerView()->bounds(), nullptr);
    for (QXKnob* knob : {out, screen.inputVolumeKnob()}) {
        ASSERT_NE(knob, nullptr);
        SCOPED_TRACE(knob == out ? "OUT" : "IN");
        const plat::Point from = centre(*knob);
        app.window->touchDown(3, from);
        for (int i = 1; i <= 5; ++i) app.window->touchMove(3, {from.x, from.y - 10.0 * i});
        wait(0.1);
        shot(knob == out ? "flows_level_bar" : "flows_level_bar_in");
        // Shown, whether or not a touch would reach them.
        const auto bars = AppDriver::find<QXKnobOverlayView>(window);
        ASSERT_EQ(bars.size(), 1u);
        if (knob == out) {
            EXPECT_EQ(bars.front()->textLabel().text(), "50%");
        }
        const plat::Rect bar = bars.front()->convertRect(bars.front()->bounds(), nullptr);
        const plat::Rect strip = knob->superview()->convertRect(knob->superview()->bounds(), nullptr);
        EXPECT_TRUE(strip.contains(bar)) << "the bar at y " << bar.minY() << " to " << bar.maxY() << " leaves the strip";
        EXPECT_FALSE(bar.intersects(editor)) << "the bar reaches down to y " << bar.maxY() << " over the editor";
        for (plat::View* v : readouts) {
            const plat::Rect r = v->convertRect(v->bounds(), nullptr);
            EXPECT_FALSE(r.intersects(bar)) << "the bar at x " << bar.minX() << ", y " << bar.minY() << " covers a readout at x "
                                             << r.minX() << ", y " << r.minY();
        }
        app.window->touchUp(3, {from.x, from.y - 50});
        wait(0.1);
        EXPECT_TRUE(AppDriver::find<QXKnobOverlayView>(window).empty());
    }
}

// The first-run set-up sent away by Escape comes back at the next start; closed by its own SKIP
// it is done. REGULAR MIDI takes effect when chosen: no MPE light stays on.
TEST_F(AppFlows, TheSetUpComesBackUntilFinishedAndItsMIDIChoiceHoldsAtOnce) {
    launch();
    waitForWhatsNew();
    tapButton("CLOSE");
    wait(0.5);
    ASSERT_TRUE(showsText("How do you play?"));
    press(plat::EditingKey::escape);
    EXPECT_FALSE(showsText("How do you play?"));

    TZ1AppViewController& screen = launch();
    waitForWhatsNew();
    ASSERT_TRUE(showsText("How do you play?"));
    tapButton("REGULAR MIDI");
    ASSERT_TRUE(showsText("Your presets"));
    tapButton("SKIP");
    EXPECT_FALSE(showsText("Your presets"));
    const auto mpeLights = onScreen<plat::Button>(
        [](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == "MPE"; });
    ASSERT_FALSE(mpeLights.empty());
    for (plat::Button* b : mpeLights) EXPECT_FALSE(b->isSelected()) << "an MPE light at y " << centre(*b).y;
    ASSERT_NE(screen.keyboardView(), nullptr);
    EXPECT_EQ(screen.keyboardView()->midiOutputMode, 0);

    launch();
    waitForWhatsNew();
    EXPECT_FALSE(showsText("How do you play?"));
    EXPECT_FALSE(showsText("Your presets"));
}

// Three files dropped at once: one notice shows all their results, and the what's-new sheet of
// a first start waits for it instead of closing it.
TEST_F(AppFlows, SeveralDroppedFilesShowTheirResultsTogetherAndStayUntilClosed) {
    TZ1AppViewController& screen = launch();
    const std::string good1 = writePreset("[USER]_BS_One.aupreset");
    const std::string good2 = writePreset("[USER]_LD_Two.aupreset");
    const std::string bad = app.home.path() + "/Downloads/Broken.aupreset";
    {
        FILE* f = std::fopen(bad.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a property list", f);
        std::fclose(f);
    }
    plat::DropInteraction::deliverFileDrop(app.window->window(), centre(*screen.keyboardView()), {good1, bad, good2});
    wait(0.5);
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("Presets sucesfully imported."));
    EXPECT_TRUE(showsText("BS_One, LD_Two"));
    EXPECT_TRUE(showsText("\"Broken.aupreset\" is not a preset file"));
    // The what's-new check comes and goes: the notice stays.
    waitForWhatsNew();
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("Presets sucesfully imported."));
    tapButton("OK");
    // Then the sheet shows.
    waitForWhatsNew();
    EXPECT_TRUE(showsText("What's new"));
    tapButton("CLOSE");
    finishSetUp();  // the first run's set-up follows the sheet
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
}

// A preset dropped under a plain file name is listed at once (in "Other") as the user's.
TEST_F(AppFlows, APlainFileNameIsListedAtOnceAsAUserPreset) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("PRESETS");
    const std::string path = writePreset("Plain Pad.aupreset");
    plat::DropInteraction::deliverFileDrop(app.window->window(), centre(*screen.keyboardView()), {path});
    wait(0.5);
    tapButton("OK");
    shot("flows_plain_import");
    tapCell("Other");
    plat::TableViewCell* row = cell("Plain Pad");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->detailTextLabel(), nullptr);
    EXPECT_EQ(row->detailTextLabel()->text(), "USER");
    EXPECT_TRUE(unit()->hasPresetWithName("[USER]_Plain Pad"));
    // The mail export packs it with the other user presets.
    const auto packed = QXPresetExportViewController::userPresetPaths();
    EXPECT_NE(std::find_if(packed.begin(), packed.end(), [](const std::string& p) { return p.ends_with("/[USER]_Plain Pad.aupreset"); }),
              packed.end());
}

// Save a preset, delete it while it is loaded, then SAVE: it is listed again (the list and the
// store agree), and after a restart too.
TEST_F(AppFlows, SavingTheDeletedCurrentPresetListsItAgain) {
    launchAndCloseWhatsNew();
    saveInCategory("Bass", "Gone Bass");
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_BS_Gone Bass"));

    // PRESETS, Bass, a swipe to the left on the row, Delete.
    tapButton("PRESETS");
    shot("flows_delete_1");
    tapCell("Bass");
    plat::TableViewCell* row = swipeRow("Gone Bass");
    ASSERT_NE(row, nullptr);
    shot("flows_swiped");
    // The row's name stays in view beside the actions.
    plat::Label* name = row->textLabel();
    ASSERT_NE(name, nullptr);
    const plat::Rect label = name->convertRect(name->bounds(), nullptr);
    plat::View* hit = app.window->window().hitTest({label.minX() + 4, label.midY()}, nullptr);
    EXPECT_TRUE(hit && (hit == row || hit->isDescendantOf(row))) << "the name is covered or slid away";
    tapButton("Delete");
    EXPECT_EQ(cell("Gone Bass"), nullptr);
    EXPECT_FALSE(unit()->hasPresetWithName("[USER]_BS_Gone Bass"));
    tapButton("PRESETS");

    // SAVE, "Save": stored, and listed with it.
    tapButton("SAVE");
    tapCell("Save");
    EXPECT_TRUE(unit()->hasPresetWithName("[USER]_BS_Gone Bass"));
    tapButton("PRESETS");
    tapCell("Bass");
    EXPECT_NE(cell("Gone Bass"), nullptr);
}

// Save a preset, delete it while it plays (LIBRARY, User, its category, a swipe, Delete), turn
// a knob, quit and start again: the edited sound comes back under the deleted preset's name, as
// the bar showed it before the quit, and keeps it when a mode is left; the next preset chosen
// names itself.
TEST_F(AppFlows, TheSoundOfADeletedPresetKeepsItsNameAfterARestart) {
    launchAndCloseWhatsNew();
    saveInCategory("Bass", "Gone Bass");
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_BS_Gone Bass"));
    tapButton("LIBRARY");
    ASSERT_TRUE(finger().tapTab("User"));
    tapCell("Bass");
    ASSERT_NE(swipeRow("Gone Bass"), nullptr);
    tapButton("Delete");
    ASSERT_FALSE(unit()->hasPresetWithName("[USER]_BS_Gone Bass"));
    tapButton("LIBRARY");
    plat::Parameter* turned = turnAKnob();
    ASSERT_NE(turned, nullptr);
    const float edited = turned->value();
    const plat::ParameterAddress address = turned->address();

    delegate->applicationWillTerminate();
    TZ1AppViewController& again = launch();
    QXAUViewController* editor = again.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->presetLabel, nullptr);
    shot("flows_deleted_preset_restart");
    EXPECT_EQ(editor->presetLabel->text(), "Gone Bass");
    EXPECT_FALSE(unit()->currentPreset()) << unit()->currentPreset()->name;
    plat::Parameter* restored = unit()->parameterTree()->parameterWithAddress(address);
    ASSERT_NE(restored, nullptr);
    EXPECT_FLOAT_EQ(restored->value(), edited) << restored->identifier();
    tapButton("INFO");
    tapButton("INFO");
    EXPECT_EQ(editor->presetLabel->text(), "Gone Bass") << "after INFO";

    tapButton("PRESETS");
    tapCell("Bass");
    tapCell("Drive Bass");
    tapButton("PRESETS");
    EXPECT_EQ(editor->presetLabel->text(), "Drive Bass");
}

// Every run starts its clock at 0: the last run's tap on a category of "Save as..." is not the
// first half of a double tap (which would open the browser, for PRESETS to close) for this run's
// tap on it at the same moment.
TEST_F(AppFlows, TheLastRunsTapIsNoHalfOfADoubleTap) {
    launchAndCloseWhatsNew();
    tapButton("SAVE");
    tapCell("Save as...");
    const double tapped = plat::MainQueue::main().now();
    tapCell("Bass");
    press(plat::EditingKey::escape);
    wait(1.0);  // the menu's closing animation ends before the application does

    app.stop();
    app.restartClock();
    launch();
    const double saveAt = tapped - 0.9;  // "Bass" a tenth of a second after the last run's tap
    ASSERT_LT(plat::MainQueue::main().now(), saveAt);
    wait(saveAt - plat::MainQueue::main().now());
    saveInCategory("Bass", "Kept Bass");
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_BS_Kept Bass"));
    tapButton("PRESETS");
    EXPECT_NE(cell("Bass"), nullptr) << "the browser opened on a double tap, and PRESETS closed it";
}

// After a category switch the highlighted row is the loaded preset's (none in a category that
// does not hold it), and > steps on from the loaded preset.
TEST_F(AppFlows, TheBrowserHighlightsTheLoadedPresetAndStepsFromIt) {
    launchAndCloseWhatsNew();
    tapButton("PRESETS");
    tapCell("Bass");
    shot("flows_highlight_1");
    tapCell("Drive Bass");
    ASSERT_EQ(unit()->currentPreset()->name, "[FACTORY]_BS_Drive Bass");
    // The preset rows highlighted ("3. Sub"; the category rows have no number).
    const auto highlighted = [&] {
        std::vector<std::string> shown;
        for (QXPresetTableViewPresetCell* c : onScreen<QXPresetTableViewPresetCell>())
            if (c->isSelected() && c->textLabel()) shown.push_back(c->textLabel()->text());
        return shown;
    };
    tapCell("Lead");
    EXPECT_TRUE(highlighted().empty()) << highlighted().front();
    tapCell("Bass");
    std::vector<std::string> now = highlighted();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.front().ends_with("Drive Bass")) << now.front();

    // Closed and opened again on another category: it opens on the loaded preset.
    tapCell("Lead");
    tapButton("PRESETS");
    tapButton("PRESETS");
    now = highlighted();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.front().ends_with("Drive Bass")) << now.front();

    // > loads the row after the loaded preset.
    const auto list = unit()->factoryPresets();
    tapButton(">");
    ASSERT_TRUE(unit()->currentPreset());
    EXPECT_NE(unit()->currentPreset()->name, "[FACTORY]_BS_Drive Bass");
    EXPECT_EQ(unit()->currentPreset()->name.rfind("[FACTORY]_BS_", 0), 0u) << unit()->currentPreset()->name;
}

// Screens: the save menu's title shows whole; both PRESETS buttons light while the browser
// shows, whichever opened or closed it; edit mode turns "Edit" into "Done" and keeps the stars
// inside their rows; the INPUT list says there is no input device.
TEST_F(AppFlows, ScreensShowWhatTheyName) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("SAVE");
    tapCell("Save as...");
    shot("flows_save_in_category");
    const auto bars = onScreen<plat::NavigationBar>([](plat::NavigationBar& b) { return b.title() == "Save in Category"; });
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_TRUE(bars.front()->showsWholeTitle()) << bars.front()->titleRect().width();
    press(plat::EditingKey::escape);

    const auto presetButtons = onScreen<plat::Button>(
        [](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == "PRESETS"; });
    ASSERT_EQ(presetButtons.size(), 2u);
    for (plat::Button* opener : {presetButtons[0], presetButtons[1]})
        for (plat::Button* closer : {presetButtons[0], presetButtons[1]}) {
            tap(opener);
            for (plat::Button* b : presetButtons)
                EXPECT_TRUE(b->isSelected()) << "opened by " << (opener == presetButtons[0] ? 0 : 1) << ", button "
                                             << (b == presetButtons[0] ? 0 : 1);
            tap(closer);
            for (plat::Button* b : presetButtons)
                EXPECT_FALSE(b->isSelected()) << "closed by " << (closer == presetButtons[0] ? 0 : 1) << ", button "
                                              << (b == presetButtons[0] ? 0 : 1);
        }

    tapButton("PRESETS");
    tapCell("Bass");
    const auto edits = onScreen<plat::BarItemView>([](plat::BarItemView& v) { return v.item().displayTitle() == "Edit"; });
    ASSERT_EQ(edits.size(), 1u);
    tap(edits.front());
    shot("flows_edit_mode");
    EXPECT_EQ(edits.front()->item().displayTitle(), "Done");
    const auto rows = onScreen<QXPresetTableViewPresetCell>();
    ASSERT_FALSE(rows.empty());
    for (QXPresetTableViewPresetCell* row : rows) {
        if (row->favButton()->isHidden()) continue;
        const plat::Rect cellRect = row->convertRect(row->bounds(), nullptr);
        const plat::Rect star = row->favButton()->convertRect(row->favButton()->bounds(), nullptr);
        EXPECT_LE(star.maxX(), cellRect.maxX()) << row->textLabel()->text();
    }
    tap(edits.front());
    EXPECT_EQ(edits.front()->item().displayTitle(), "Edit");
    tapButton("PRESETS");

    ASSERT_NE(screen.inputSelector(), nullptr);
    tap(screen.inputSelector());
    shot("flows_input_list");
    EXPECT_TRUE(showsText("No input device"));
    closePopover();
}

// The desktop window is held at its size: a resize from outside is refused.
TEST_F(AppFlows, TheDesktopWindowKeepsItsSize) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    for (const plat::Size size : {plat::Size{1400, 1000}, plat::Size{800, 600}}) {
        app.window->window().resize(size);
        wait(0.2);
        EXPECT_EQ(app.window->window().bounds().size, (plat::Size{1100, 900}));
        EXPECT_EQ(screen.view().bounds().size, (plat::Size{1100, 900}));
    }
}

// MATRIX on Night Drift: a routing's VIA set to PITCH WHEEL with an amount, Save as: the preset
// keeps both, after a restart too. A factory preset loaded after it has its own rows, none with
// that VIA.
TEST_F(AppFlows, AViaSetInTheMatrixIsKeptWithThePresetAndOnlyThere) {
    launchAndCloseWhatsNew();
    loadPreset("Athmo", "Night Drift");
    tapButton("MATRIX");
    shot("flows_matrix_1");
    const auto rows = onScreen<QXModMatrixCell>();
    ASSERT_FALSE(rows.empty()) << "Night Drift routes nothing";
    const std::string source = rows.front()->titleLabel->text(), destination = rows.front()->destinationLabel->text();
    EXPECT_EQ(rows.front()->modAmountSelector->titleForState(plat::ControlState::normal), "VIA");
    tap(rows.front()->modAmountSelector.get());
    shot("flows_matrix_2_sources");
    tapCell("PITCH WHEEL");
    QXModMatrixCell* row = matrixRow(source, destination);
    ASSERT_NE(row, nullptr);
    const plat::Point from = centre(*row->modAmountSlider);
    app.window->drag(from, {from.x + 30, from.y}, 6);
    wait(0.5);
    shot("flows_matrix_3_via");
    row = matrixRow(source, destination);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->modAmountSelector->titleForState(plat::ControlState::normal), "PITCH WHEEL");
    const float amount = row->modAmountSlider->value();
    ASSERT_GT(amount, 0.1f);
    saveInCategory("Athmo", "EdTest");
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_AT_EdTest"));

    // Another preset with the same routing: its rows are its own.
    loadPreset("Effects", "Derez Storm");
    if (onScreen<QXModMatrixCell>().empty()) tapButton("MATRIX");
    shot("flows_matrix_4_other");
    ASSERT_NE(matrixRow(source, destination), nullptr) << source << " > " << destination;
    for (const std::string& via : viasShown()) EXPECT_EQ(via, "VIA");
    EXPECT_FLOAT_EQ(matrixRow(source, destination)->modAmountSlider->value(), 0.0f);

    delegate->applicationWillTerminate();
    launch();
    loadPreset("Athmo", "EdTest");
    if (onScreen<QXModMatrixCell>().empty()) tapButton("MATRIX");
    shot("flows_matrix_5_restart");
    row = matrixRow(source, destination);
    ASSERT_NE(row, nullptr) << source << " > " << destination;
    EXPECT_EQ(row->modAmountSelector->titleForState(plat::ControlState::normal), "PITCH WHEEL");
    EXPECT_FLOAT_EQ(row->modAmountSlider->value(), amount);
    for (QXModMatrixCell* other : onScreen<QXModMatrixCell>()) {
        if (other == row) continue;
        EXPECT_EQ(other->modAmountSelector->titleForState(plat::ControlState::normal), "VIA");
    }
}

// Save as "Bass_2": the preset bar and the save menu's title show the name as typed, after a
// restart too; a factory preset still shows its name alone.
TEST_F(AppFlows, ANameWithAnUnderscoreShowsAsTyped) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXAUViewController* editor = screen.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->presetLabel, nullptr);
    saveInCategory("Bass", "Bass_2");
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_BS_Bass_2"));
    wait(1.0);
    EXPECT_EQ(editor->presetLabel->text(), "Bass_2");
    tapButton("SAVE");
    shot("flows_underscore_menu");
    EXPECT_EQ(onScreen<plat::NavigationBar>([](plat::NavigationBar& b) { return b.title() == "Bass_2"; }).size(), 1u);
    closePopover();
    wait(1.0);

    delegate->applicationWillTerminate();
    TZ1AppViewController& again = launch();
    editor = again.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->presetLabel, nullptr);
    EXPECT_EQ(editor->presetLabel->text(), "Bass_2");

    loadPreset("Bass", "Drive Bass");
    EXPECT_EQ(editor->presetLabel->text(), "Drive Bass");
}

// A Two loaded and a knob turned: a swipe on B Two offers no Update; on A Two it does, and Update
// stores the turned knob in A Two alone.
TEST_F(AppFlows, UpdateIsOfferedOnlyOnTheRowOfThePresetItWrites) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    plat::DropInteraction::deliverFileDrop(app.window->window(), centre(*screen.keyboardView()),
                                           {writePreset("[USER]_LD_A Two.aupreset"), writePreset("[USER]_LD_B Two.aupreset")});
    wait(0.5);
    tapButton("OK");
    loadPreset("Lead", "A Two");
    ASSERT_EQ(unit()->currentPreset()->name, "[USER]_LD_A Two");
    plat::Parameter* turned = turnAKnob();
    ASSERT_NE(turned, nullptr);
    const float edited = turned->value();
    const plat::ParameterAddress address = turned->address();

    tapButton("PRESETS");
    tapCell("Lead");
    ASSERT_NE(swipeRow("B Two"), nullptr);
    shot("flows_update_other_row");
    EXPECT_NE(button("Delete"), nullptr);
    EXPECT_EQ(button("Update"), nullptr) << "B Two is not the preset Update writes";
    ASSERT_NE(swipeRow("A Two"), nullptr);
    shot("flows_update_own_row");
    tapButton("Update");
    tapButton("PRESETS");
    QXAUViewController* editor = screen.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->presetLabel->text(), "A Two");

    const auto valueOf = [&](const std::string& name) {
        loadPreset("Lead", name);
        wait(0.5);
        return unit()->parameterTree()->parameterWithAddress(address)->value();
    };
    EXPECT_NE(valueOf("B Two"), edited) << "B Two keeps its sound";
    EXPECT_FLOAT_EQ(valueOf("A Two"), edited);
}

}  // namespace

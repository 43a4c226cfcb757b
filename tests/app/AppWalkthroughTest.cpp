// The application as a musician meets it: the real main screen and the product editor's scenes,
// the engine on the manual device, the in-memory MIDI layer, a fresh home. Every step is a touch,
// a click, a key or a MIDI message from a device; what is checked is what a user sees or hears.
// Steps are helpers of the fixture, so later flows (saving a user preset, importing from the
// browser, MIDI learn, routing from a knob) slot in beside the others.
#include "tests/app/AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/QXAppViewController.h"
#include "app/QXMIDIMappingTableViewController.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/MIDIPacketList.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/view/DropInteraction.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/Switch.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "platform/ui/widgets/TextField.h"
#include "platform/ui/widgets/TextInput.h"
#include "tests/support/SignalAnalysis.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXKnobOverlayView.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLevelMeterView.h"
#include "ui/controls/QXTextFader.h"
#include "ui/controls/QXVintageKnob.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"
#include "ui/keyboard/QXKeyboardKey.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using app_test::kWalkRate;
using app_test::walkScene;

class AppWalkthrough : public app_test::AppFixture {};

// The first hour: first launch, a key, the presets, a knob, a restart, a typed tempo, the
// keyboard layout, a CC from a device.
TEST_F(AppWalkthrough, MusiciansFirstHour) {
    TZ1AppViewController& first = launch();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);

    // First launch: the what's-new sheet comes up and its close button takes it away.
    waitForWhatsNew();
    shot("1_whatsnew");
    ASSERT_NE(walkScene(app)->topViewController(), &first);
    EXPECT_TRUE(showsText("What's new"));
    tapButton("CLOSE");
    finishSetUp();
    EXPECT_EQ(walkScene(app)->topViewController(), &first);
    EXPECT_FALSE(showsText("What's new"));

    // A key sounds at its pitch and moves the output meter.
    QXKeyboardKey* key = middleKey(first);
    ASSERT_NE(key, nullptr);
    const int note = key->note;
    QXLevelMeterView* meter = first.meter("outputLevelMeter");
    ASSERT_NE(meter, nullptr);
    const float quiet = meter->levelL();
    const std::vector<float> before = holdKey(*key);
    ASSERT_TRUE(testing_signal::allFinite(before));
    EXPECT_GT(testing_signal::rms(before), 0.01);
    const double hz = expectedHz(note);
    EXPECT_NEAR(testing_signal::peakFrequency(before, kWalkRate, hz * 0.75, hz * 1.5), hz, hz * 0.03);
    EXPECT_GT(meter->levelL(), quiet);

    // The presets: a category, then a factory preset in it; the sound changes.
    tapButton("PRESETS");
    shot("2_presets");
    tapCell("Bass");
    shot("3_bass");
    tapCell("Drive Bass");
    wait(1.0);
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Drive Bass");
    tapButton("PRESETS");
    const std::vector<float> after = holdKey(*middleKey(first));
    EXPECT_GT(testing_signal::rms(after), 0.001);
    const auto a = colour(before, hz), b = colour(after, hz);
    double change = 0;
    for (std::size_t i = 0; i < a.size(); ++i) change += std::fabs(a[i] - b[i]);
    // Another sound: another colour, level or register (the bass preset plays an octave down).
    const double zcBefore = testing_signal::zeroCrossingFrequency(before, kWalkRate);
    const double zcAfter = testing_signal::zeroCrossingFrequency(after, kWalkRate);
    EXPECT_TRUE(change > 0.1 || std::fabs(testing_signal::rms(after) / testing_signal::rms(before) - 1.0) > 0.2 ||
                std::fabs(zcAfter / zcBefore - 1.0) > 0.1)
        << "colour change " << change;

    // A knob of the editor turns its parameter.
    const auto knobs = onScreen<QXKnob>([](QXKnob& k) { return k.auParameter() != nullptr; });
    ASSERT_FALSE(knobs.empty());
    QXKnob* knob = knobs.front();
    plat::Parameter* turned = knob->auParameter();
    const float was = turned->value();
    const plat::Point at = centre(*knob);
    app.window->drag(at, {at.x, at.y + (was > (turned->minValue() + turned->maxValue()) / 2 ? 60.0 : -60.0)});
    wait(0.2);
    EXPECT_NE(turned->value(), was) << turned->identifier();

    // A typed tempo: a double click on the tempo, the "Tempo" prompt, 96, OK.
    QXTextFader* tempo = first.tempoFader();
    ASSERT_NE(tempo, nullptr);
    doubleTap(*tempo);
    auto* prompt = dynamic_cast<plat::AlertController*>(walkScene(app)->topViewController());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->title(), "Tempo");
    const auto fields = onScreen<plat::TextField>();
    ASSERT_EQ(fields.size(), 1u);
    tap(fields.front());
    for (int i = 0; i < 4; ++i) app.window->pressKey(plat::EditingKey::backspace);
    app.window->typeText("96");
    tapButton("OK");
    wait(0.5);
    EXPECT_DOUBLE_EQ(app.engine->bpm(), 96.0);

    // KEYBOARD SETUP: the panel answers; PADS changes the layout, the STRIP row the side strip.
    tapButton("KEYBOARD SETUP");
    shot("4_kbsetup");
    QXKeyboardView* kb = first.keyboardView();
    tapButton("PADS");
    EXPECT_EQ(kb->layout(), 5);
    tapButton("PIANO");
    EXPECT_EQ(kb->layout(), 0);
    tapButton("KEYBOARD SETUP");

    // A CC from a device, mapped by MIDI learn on the Mapping screen, moves its parameter once
    // "Receive MIDI CC" is on.
    const plat::MIDIEndpoint device = plugAndConnectDevice("Walk Keys");
    setMIDISwitch("Receive MIDI CC", true);
    plat::Parameter* mapped = learnCC(device, 21);
    ASSERT_NE(mapped, nullptr);
    sendFromDevice(device, {0xB0, 21, 0});
    const float low = mapped->value();
    sendFromDevice(device, {0xB0, 21, 127});
    EXPECT_GT(mapped->value(), low) << mapped->identifier();

    // A restart in the same home: the preset comes back and the preset bar names it.
    launch();
    auto again = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(again && again->currentPreset());
    EXPECT_EQ(again->currentPreset()->name, "[FACTORY]_BS_Drive Bass");
    EXPECT_FALSE(showsText("(null)"));
}

TEST_F(AppWalkthrough, EscapeClosesTheWhatsNewSheetAndKeysPlayAgain) {
    TZ1AppViewController& screen = launch();
    waitForWhatsNew();
    ASSERT_NE(walkScene(app)->topViewController(), &screen);
    // Covered: a touch on a key does not reach the keyboard.
    QXKeyboardKey* key = middleKey(screen);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(reachable(*key));
    // The sheet closes as CLOSE closes it, leading to the set-up; Escape closes that too.
    EXPECT_TRUE(app.window->pressKey(plat::EditingKey::escape));
    wait(1.0);
    EXPECT_TRUE(showsText("How do you play?"));
    EXPECT_TRUE(app.window->pressKey(plat::EditingKey::escape));
    wait(0.5);
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
    EXPECT_TRUE(reachable(*key));
    EXPECT_GT(testing_signal::rms(holdKey(*key)), 0.01);
}

TEST_F(AppWalkthrough, SilentMetersStopTheirFramesUntilAKeySounds) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    wait(2.0);
    QXLevelMeterView* meter = screen.meter("outputLevelMeter");
    ASSERT_NE(meter, nullptr);
    // Nothing sounds: the meters read the floor and no display link runs for them.
    const float floor = std::pow(10.0f, plat::AudioMixerNode::kMeterFloorDb / 20.0f);
    EXPECT_LE(meter->levelL(), floor);
    EXPECT_LE(meter->peakL(), floor);
    EXPECT_FALSE(app.engine->metersRefreshing());
    EXPECT_FALSE(screen.metersDisplayLinkActive());

    const std::vector<float> held = holdKey(*middleKey(screen));
    EXPECT_GT(testing_signal::rms(held), 0.01);
    EXPECT_GT(meter->peakL(), 0.01f);
    EXPECT_TRUE(app.engine->metersRefreshing());

    // The note ends: the meters fall to the floor, then stop again.
    wait(8.0);
    EXPECT_LE(meter->levelL(), floor);
    EXPECT_LE(meter->peakL(), floor);
    EXPECT_FALSE(app.engine->metersRefreshing());
    EXPECT_FALSE(screen.metersDisplayLinkActive());
}

TEST_F(AppWalkthrough, FreshStartNamesTheInputAndThePreset) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    wait(1.0);
    ASSERT_NE(screen.inputSelector(), nullptr);
    EXPECT_EQ(screen.inputSelector()->titleForState(plat::ControlState::normal).value_or(""), "No Input");
    shot("fresh");
    ASSERT_TRUE(std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit())->currentPreset());
    EXPECT_EQ(std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit())->currentPreset()->name, QXAppViewController::kInitialPresetName);
    EXPECT_FALSE(showsText("(null)"));
}

TEST_F(AppWalkthrough, KeyboardSetupStripButtonsGiveTheStripTheyName) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("KEYBOARD SETUP");
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    const struct {
        const char* title;
        int controllerType;
    } cases[] = {{"XY", 2}, {"STRUM", 3}, {"NONE", 0}, {"WHEELS", 1}};
    for (const auto& c : cases) {
        // The strip row is the lowest row holding the title ("XY" is a layout too).
        const auto found = onScreen<plat::Button>(
            [&](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == c.title; });
        ASSERT_FALSE(found.empty()) << c.title;
        plat::Button* lowest = found.front();
        for (plat::Button* b : found)
            if (centre(*b).y > centre(*lowest).y) lowest = b;
        tap(lowest);
        EXPECT_EQ(kb->controllerType(), c.controllerType) << c.title;
    }
}

TEST_F(AppWalkthrough, KeyboardFollowsTheChannelTheUnitListensTo) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    // SETTINGS, one channel (DEFAULT mode), the channel display pushed up to 16.
    tapButton("SETTINGS");
    tapButton("DEFAULT");
    shot("settings");
    const auto lcds = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.maxValue() >= 16 && l.maxValue() <= 17; });
    ASSERT_FALSE(lcds.empty());
    QXLCDControl* channel = lcds.front();
    const plat::Point at = centre(*channel);
    for (int i = 0; i < 6 && channel->value() < 16; ++i) app.window->drag(at, {at.x, at.y - 150}, 16);
    wait(0.5);
    ASSERT_EQ(channel->value(), 16);
    tapButton("SETTINGS");
    const std::vector<float> held = holdKey(*middleKey(screen));
    EXPECT_GT(testing_signal::rms(held), 0.01);
}

TEST_F(AppWalkthrough, ReceiveMIDICCSwitchDecidesWhetherDeviceCCsMoveParameters) {
    launchAndCloseWhatsNew();
    const plat::MIDIEndpoint device = plugAndConnectDevice("CC Box");
    setMIDISwitch("Receive MIDI CC", true);
    plat::Parameter* mapped = learnCC(device, 22);
    ASSERT_NE(mapped, nullptr);
    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        setMIDISwitch("Receive MIDI CC", on);
        sendFromDevice(device, {0xB0, 22, 0});
        const float low = mapped->value();
        sendFromDevice(device, {0xB0, 22, 127});
        if (on) EXPECT_GT(mapped->value(), low);
        else EXPECT_EQ(mapped->value(), low);
    }
}

TEST_F(AppWalkthrough, SyncTempoFollowsTheDevicesClock) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const plat::MIDIEndpoint device = plugAndConnectDevice("Clock Box");
    setMIDISwitch("Sync Tempo", true);
    // 100 BPM: 24 clocks a beat, 25 ms apart, two beats.
    const std::uint64_t tick = 25'000'000;
    plat::MIDIPacketList packets;
    for (int i = 0; i < 49; ++i) {
        const std::uint8_t clock = 0xF8;
        packets.add(1'000'000'000 + static_cast<std::uint64_t>(i) * tick, {&clock, 1});
    }
    app.backend->inject(device, packets);
    wait(0.5);
    EXPECT_NEAR(app.engine->bpm(), 100.0, 0.5);
    ASSERT_NE(screen.tempoFader(), nullptr);
    EXPECT_NEAR(screen.tempoFader()->value(), 100.0, 0.5);
}

TEST_F(AppWalkthrough, OwnOutputPortIsNotAnInput) {
    launchAndCloseWhatsNew();
    app.backend->plugSource("Other Synth");
    wait(0.1);
    tapButton("MIDI");
    tap(rowBelow("MIDI Input"));
    // The "External" section holds the devices; the application's own in port is the "Virtual"
    // row, and its out port (a source to everyone else) is in neither.
    const auto headers = onScreen<plat::Label>([](plat::Label& l) { return l.text() == "External" || l.text() == "Virtual"; });
    ASSERT_EQ(headers.size(), 2u);
    const double from = headers[0]->convertRect(headers[0]->bounds(), nullptr).maxY();
    const double to = headers[1]->convertRect(headers[1]->bounds(), nullptr).minY();
    std::vector<std::string> external;
    for (plat::TableViewCell* c : onScreen<plat::TableViewCell>()) {
        const double y = c->convertRect(c->bounds(), nullptr).midY();
        if (y > from && y < to && c->textLabel()) external.push_back(c->textLabel()->text());
    }
    EXPECT_EQ(external, std::vector<std::string>{"Other Synth"});
}

TEST_F(AppWalkthrough, DroppedFileSaysWhatBecameOfIt) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const struct {
        const char* file;
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"Broken.aupreset", "not a property list", "Preset Import failed: \"Broken.aupreset\" is not a preset file"},
        // A factory name is stored as the user's own preset.
        {"[FACTORY]_BS_Sub.aupreset", nullptr, "Presets sucesfully imported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = app.home.path() + "/Downloads/" + c.file;
        std::filesystem::create_directories(app.home.path() + "/Downloads");
        if (c.bytes) {
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(c.bytes, f);
            std::fclose(f);
        } else {
            auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
            ASSERT_TRUE(plat::PropertyList::writeFile(path, plat::PlistValue(unit->fullState())).ok());
        }
        plat::DropInteraction::deliverFileDrop(app.window->window(), centre(*screen.keyboardView()), {path});
        wait(0.5);
        auto* alert = dynamic_cast<plat::AlertController*>(walkScene(app)->topViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(showsText(c.shown));
        tapButton("OK");
        EXPECT_EQ(walkScene(app)->topViewController(), &screen);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}


// SAVE, "Save as...", a category, a name, OK: the preset is listed in its category, and after a
// restart in the same home it is listed still and loads.
TEST_F(AppWalkthrough, SavedUserPresetIsListedAndComesBackAfterARestart) {
    launchAndCloseWhatsNew();
    // A knob turned first: the saved preset keeps where it was turned to.
    const auto knobs = onScreen<QXKnob>([](QXKnob& k) { return k.auParameter() != nullptr; });
    ASSERT_FALSE(knobs.empty());
    plat::Parameter* turned = knobs.front()->auParameter();
    const plat::ParameterAddress turnedAddress = turned->address();
    const plat::Point at = centre(*knobs.front());
    app.window->drag(at, {at.x, at.y + (turned->value() > (turned->minValue() + turned->maxValue()) / 2 ? 60.0 : -60.0)});
    wait(0.2);
    const float savedValue = turned->value();

    tapButton("SAVE");
    shot("save_1_menu");
    tapCell("Save as...");
    tapCell("Bass");
    shot("save_2_prompt");
    const auto fields = onScreen<plat::TextField>();
    ASSERT_EQ(fields.size(), 1u);
    tap(fields.front());
    app.window->typeText("Walk Bass");
    tapButton("OK");
    wait(0.5);
    EXPECT_TRUE(showsText("Walk Bass"));  // the preset bar names it

    // Listed in its category.
    tapButton("PRESETS");
    tapCell("Bass");
    shot("save_3_listed");
    EXPECT_NE(cell("Walk Bass"), nullptr);
    tapButton("PRESETS");

    // A restart: another preset first, then the saved one from the list.
    launch();
    tapButton("PRESETS");
    tapCell("Bass");
    EXPECT_NE(cell("Walk Bass"), nullptr);
    tapCell("Drive Bass");
    wait(0.5);
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit && unit->currentPreset());
    ASSERT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Drive Bass");
    tapCell("Walk Bass");
    wait(1.0);
    tapButton("PRESETS");
    shot("save_4_loaded");
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_NE(unit->currentPreset()->name.find("Walk Bass"), std::string::npos) << unit->currentPreset()->name;
    EXPECT_TRUE(showsText("Walk Bass"));
    plat::Parameter* back = unit->parameterTree()->parameterWithAddress(turnedAddress);
    ASSERT_NE(back, nullptr);
    EXPECT_NEAR(back->value(), savedValue, 1e-4) << back->identifier();
}

// The browser's Import: the file picker opens on Documents, a click on the file, Open; the
// preset loads and is listed in its category.
TEST_F(AppWalkthrough, BrowserImportLoadsAndListsThePickedFile) {
    launchAndCloseWhatsNew();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    const std::string fileName = "[USER]_LD_Picked Lead.aupreset";
    const std::string path = QXAudioUnit::applicationDocumentsDirectory() + "/" + fileName;
    std::filesystem::create_directories(QXAudioUnit::applicationDocumentsDirectory());
    ASSERT_TRUE(plat::PropertyList::writeFile(path, plat::PlistValue(unit->fullState())).ok());

    tapButton("PRESETS");
    tapCell("Bass");
    const auto imports = onScreen<plat::BarItemView>([](plat::BarItemView& v) { return v.item().title() == "Import"; });
    ASSERT_EQ(imports.size(), 1u);
    tap(imports.front());
    shot("import_1_picker");
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(picker, nullptr);
    const auto& entries = picker->browser().entries();
    std::size_t row = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == fileName) row = i;
    ASSERT_LT(row, entries.size());
    tap(picker->rowView(row));
    tapButton("Open");
    wait(0.5);
    shot("import_2_done");
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_LD_Picked Lead");
    tapCell("Lead");
    EXPECT_NE(cell("Picked Lead"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
}

// MIDI learn from the editor: LEARN, a knob, a CC from the device, SAVE; the CC then moves the
// knob's parameter.
TEST_F(AppWalkthrough, LearnFromTheEditorMapsADeviceCCToAKnob) {
    launchAndCloseWhatsNew();
    const plat::MIDIEndpoint device = plugAndConnectDevice("Learn Box");
    setMIDISwitch("Receive MIDI CC", true);
    const auto knobs = onScreen<QXKnob>([](QXKnob& k) { return k.auParameter() != nullptr; });
    ASSERT_GT(knobs.size(), 2u);
    QXKnob* knob = knobs[2];
    plat::Parameter* parameter = knob->auParameter();
    tapButton("LEARN");
    shot("learn_1_mode");
    tap(knob);
    shot("learn_2_knob");
    // The knob's mapping popover: its LEARN arms it, the CC from the device is taken.
    tapButton("LEARN");
    sendFromDevice(device, {0xB0, 23, 64});
    shot("learn_3_cc");
    tapButton("SAVE");
    shot("learn_4_saved");
    EXPECT_FALSE(showsText("MIDI MAP"));
    sendFromDevice(device, {0xB0, 23, 0});
    const float low = parameter->value();
    sendFromDevice(device, {0xB0, 23, 127});
    EXPECT_GT(parameter->value(), low) << parameter->identifier();
}

// Routing from a knob: ROUTING, a knob, a source in its routing menu; the matrix shows the route.
TEST_F(AppWalkthrough, RoutingFromAKnobAddsTheRouteToTheMatrix) {
    launchAndCloseWhatsNew();
    const auto knobs = onScreen<QXKnob>([](QXKnob& k) { return k.auParameter() != nullptr; });
    ASSERT_GT(knobs.size(), 2u);
    QXKnob* knob = knobs[2];
    tapButton("ROUTING");
    shot("route_1_mode");
    tap(knob);
    shot("route_2_menu");
    const auto rows = onScreen<QXModRoutingSourceTableCell>([](QXModRoutingSourceTableCell& c) {
        return c.valueLabel() && c.title().find("1") != std::string::npos;
    });
    ASSERT_FALSE(rows.empty());
    QXModRoutingSourceTableCell* row = rows.front();
    const std::string source = row->title();
    ASSERT_NE(row->slider(), nullptr);
    const plat::Point from = centre(*row->slider());
    app.window->drag(from, {from.x + 40, from.y}, 8);
    wait(0.5);
    shot("route_3_amount");
    const std::string amount = row->valueLabel()->text();
    EXPECT_NE(amount, "0%") << source;
    const auto dones = onScreen<plat::BarItemView>([](plat::BarItemView& v) { return v.item().displayTitle() == "Done"; });
    ASSERT_EQ(dones.size(), 1u);
    tap(dones.front());
    EXPECT_TRUE(onScreen<QXModRoutingSourceTableCell>().empty());
    tapButton("ROUTING");
    tapButton("MATRIX");
    shot("route_4_matrix");
    // The matrix lists the route: the knob's destination with the amount set in the menu.
    EXPECT_TRUE(showsText("OSC Frequency 1"));
    EXPECT_TRUE(showsText(amount));
}

// The routing menu of a knob stays open on a click outside it, on the editor's panel and on the
// application's strip alike, so the rest of the screen stays usable; its DONE closes it.
TEST_F(AppWalkthrough, ClickOutsideTheRoutingMenuLeavesItOpenUntilDone) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const auto knobs = onScreen<QXKnob>([](QXKnob& k) { return k.auParameter() != nullptr; });
    ASSERT_GT(knobs.size(), 2u);
    QXKnob* knob = knobs[2];
    tapButton("ROUTING");
    tap(knob);
    ASSERT_FALSE(onScreen<QXModRoutingSourceTableCell>().empty());
    ASSERT_NE(walkScene(app)->topViewController(), &screen);
    const struct {
        const char* where;
        std::function<plat::Point()> point;
    } cases[] = {
        // Beside the menu, level with it.
        {"editor", [&] {
             plat::View& menu = walkScene(app)->topViewController()->view();
             const plat::Rect r = menu.convertRect(menu.bounds(), nullptr);
             return plat::Point{r.maxX() + 60 < app.window->window().bounds().maxX() ? r.maxX() + 40 : r.minX() - 40, r.midY()};
         }},
        {"keyboard area", [&] { return plat::Point{4, app.window->window().bounds().maxY() - 4}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        app.window->tap(c.point());
        wait(0.5);
        EXPECT_FALSE(onScreen<QXModRoutingSourceTableCell>().empty());
    }
    AppDriver::Finger(app.window->window(), [this](plat::Point p) {
        app.window->tap(p);
        wait(0.5);
    }).tapBarItem("Done");
    EXPECT_TRUE(onScreen<QXModRoutingSourceTableCell>().empty());
    EXPECT_EQ(walkScene(app)->topViewController(), &screen);
}

// IN and OUT are metal knobs on the strip, turned by a drag: while the finger covers the dial a
// level bar beside it shows the value. The knobs show the engine's levels; the engine takes the
// output's (with no input device, the input's stays at 0).
TEST_F(AppWalkthrough, InAndOutKnobsTurnByDragWithALevelBarBesideTheFinger) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    struct Level {
        QXKnob* knob;
        float (QXAudioEngine::*volume)() const;
    };
    ASSERT_NE(screen.outputVolumeKnob(), nullptr);
    for (const Level& level : {Level{screen.inputVolumeKnob(), &QXAudioEngine::inputVolume},
                               Level{screen.outputVolumeKnob(), &QXAudioEngine::outputVolume}}) {
        ASSERT_NE(dynamic_cast<QXVintageKnob*>(level.knob), nullptr);
        SCOPED_TRACE(level.knob->label());
        ASSERT_TRUE(reachable(*level.knob));
        EXPECT_NEAR(level.knob->value(), ((*app.engine).*level.volume)() * 100.0, 1e-3);
        const double before = level.knob->value();
        // Away from the nearer end of the range.
        const double dy = before > 50 ? 40 : -40;
        const plat::Point from = centre(*level.knob);
        app.window->touchDown(3, from);
        for (int i = 1; i <= 4; ++i) {
            wait(0.02);
            app.window->touchMove(3, {from.x, from.y + dy * i / 4});
        }
        QXKnobOverlayView* bar = level.knob->touchOverlay();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->superview() && !bar->isHidden()) << "the bar shows while the finger is down";
        EXPECT_FLOAT_EQ(bar->value(), static_cast<float>(level.knob->normalizedValue()));
        app.window->touchUp(3, {from.x, from.y + dy});
        wait(0.5);
        EXPECT_EQ(bar->superview(), nullptr);
        EXPECT_GT(std::abs(level.knob->value() - before), 1.0);
        if (level.knob == screen.outputVolumeKnob()) {
            EXPECT_NEAR(app.engine->outputVolume(), level.knob->value() / 100.0, 1e-4);
        }
    }
}

}  // namespace

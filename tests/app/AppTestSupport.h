// The application on screen for the tests that drive it as a musician does: the real main screen
// and the product editor's scenes, the engine on the manual device, the in-memory MIDI layer, a
// fresh home. Steps are helpers of the fixture: finding what is on screen, touching it, letting
// time pass, listening, and MIDI from a device.
#pragma once

#include "tests/app/AppTestHarness.h"

#include "app/AppDelegate.h"
#include "app/QXAppViewController.h"
#include "app/QXMIDIMappingTableViewController.h"
#include "platform/audio/Parameter.h"
#include "platform/midi/MIDIPacketList.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/Switch.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "tests/support/SignalAnalysis.h"
#include "ui/keyboard/QXKeyboardKey.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app_test {

constexpr double kWalkRate = 44100.0;
constexpr double kWalkStep = 0.25;  // seconds of audio between main-queue turns

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AppMainScene::registerProductScenes();
        app.useSharedMapper = true;
    }
    void TearDown() override {
        delegate.reset();
        app.stop();
        plat::Storyboard::removeAll();
    }

    // --- Starting ------------------------------------------------------------------------------
    // Starts the application as `tessaryn` does (again in the same home for a restart): the main
    // screen, the delegate taking dropped files, the launch screen faded out.
    TZ1AppViewController& launch() {
        delegate.reset();
        TZ1AppViewController& screen = app.start();
        delegate = std::make_unique<AppDelegate>();
        delegate->window = app.window->sharedWindow();
        delegate->applicationDidFinishLaunching();
        delegate->acceptFileDrops(app.window->window());
        app.play(0.05);
        wait(2.5);
        return screen;
    }
    // The what's-new sheet of a first start appears a few seconds after the unit.
    void waitForWhatsNew() { wait(QXAppViewController::kWelcomeDelay + 1.0); }
    // A start whose what's-new sheet has been seen and closed.
    TZ1AppViewController& launchAndCloseWhatsNew() {
        TZ1AppViewController& screen = launch();
        waitForWhatsNew();
        tapButton("CLOSE");
        finishSetUp();
        return screen;
    }
    // The first-run set-up the what's-new sheet's CLOSE leads to: MPE (the mode a new unit
    // starts in), presets on this computer, then the last page's button.
    void finishSetUp() {
        wait(0.5);  // the sheet closes, the set-up comes up
        tapButton("MPE");
        tapButton("THIS COMPUTER");
        tapButton("START PLAYING");
    }
    // Time passes as in the application: the device plays on while the main queue runs.
    void wait(double seconds) {
        for (double left = seconds; left > 1e-9; left -= kWalkStep) {
            const double step = std::min(left, kWalkStep);
            app.play(step);
            app.window->advance(step);
        }
    }

    // --- Finding what is on screen (the headless driver's finder) -------------------------------
    // A view a touch at its centre reaches: visible, inside the window and not covered (the view
    // hit may be one around it that tracks touches for it, as the keyboard does for its keys).
    bool reachable(plat::View& v) const { return AppDriver::reachable(app.window->window(), v); }
    void shot(const std::string& name) {
        if (std::getenv("WALK_SHOTS")) app.window->writePNG("/tmp/walk_" + name + ".png");
    }
    template <class T>
    std::vector<T*> onScreen(const std::function<bool(T&)>& wanted = {}) const {
        return AppDriver::find<T>(app.window->window(), wanted, true);
    }
    plat::Button* button(const std::string& title) const { return AppDriver::button(app.window->window(), title); }
    // A row showing the text, alone or after a list number ("0. Drive Bass").
    plat::TableViewCell* cell(const std::string& text) const { return AppDriver::cell(app.window->window(), text); }
    // The first row under a section header.
    plat::TableViewCell* rowBelow(const std::string& header) const { return AppDriver::rowBelow(app.window->window(), header); }
    bool showsText(const std::string& text) const { return AppDriver::showsText(app.window->window(), text); }
    plat::Point centre(plat::View& v) const { return AppDriver::centre(v); }

    // --- Touching ------------------------------------------------------------------------------
    // A finger's tap, then half a second of the application running.
    AppDriver::Finger finger() {
        return AppDriver::Finger(app.window->window(), [this](plat::Point p) {
            app.window->tap(p);
            wait(0.5);
        });
    }
    void tap(plat::View* v) {
        ASSERT_NE(v, nullptr);
        finger().tap(v);
    }
    void tapButton(const std::string& title) {
        SCOPED_TRACE("button " + title);
        tap(button(title));
    }
    void tapCell(const std::string& text) {
        SCOPED_TRACE("row " + text);
        tap(cell(text));
    }
    // A swipe to the left over the row showing `text`, which opens its actions; the row, or null.
    plat::TableViewCell* swipeRow(const std::string& text) {
        plat::TableViewCell* row = cell(text);
        if (!row) return nullptr;
        const plat::Rect r = row->convertRect(row->bounds(), nullptr);
        app.window->drag({r.maxX() - 20, r.midY()}, {r.minX() + 20, r.midY()}, 12);
        wait(0.5);
        return row;
    }
    void doubleTap(plat::View& v) {
        app.window->tap(centre(v));
        wait(0.1);
        app.window->tap(centre(v));
        wait(0.5);
    }

    // --- Listening -----------------------------------------------------------------------------
    QXKeyboardKey* middleKey(TZ1AppViewController& screen) const {
        QXKeyboardView* kb = screen.keyboardView();
        if (!kb || kb->keys().empty()) return nullptr;
        return kb->keys()[kb->keys().size() / 2].get();
    }
    // Holds a key for `seconds` and returns what the device played after the attack.
    std::vector<float> holdKey(QXKeyboardKey& key, double seconds = 0.6) {
        const plat::Point p = centre(key);
        app.window->touchDown(7, p);
        const std::vector<float> held = app.play(seconds);
        wait(0.6);  // the meters catch up
        app.window->touchUp(7, p);
        app.play(0.5);
        return held.size() > 8820 ? std::vector<float>(held.begin() + 8820, held.end()) : held;
    }
    static double expectedHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }
    // Harmonic levels 1-6 relative to their sum: a sound's colour, whatever its level.
    static std::array<double, 6> colour(const std::vector<float>& x, double f0) {
        std::array<double, 6> h{};
        double sum = 0;
        for (int i = 0; i < 6; ++i) sum += h[static_cast<std::size_t>(i)] = testing_signal::magnitudeAt(x.data(), x.size(), kWalkRate, f0 * (i + 1));
        for (double& v : h) v = sum > 0 ? v / sum : 0;
        return h;
    }

    // --- MIDI from a device ----------------------------------------------------------------
    // Plugs a device and connects it from the MIDI screen (MIDI, the input row, the device).
    plat::MIDIEndpoint plugAndConnectDevice(const std::string& name) {
        const plat::MIDIEndpoint device = app.backend->plugSource(name);
        wait(0.1);
        tapButton("MIDI");
        shot("5_midi");
        tap(rowBelow("MIDI Input"));
        shot("6_inputs");
        tapCell(name);
        closePopover();
        return device;
    }
    void setMIDISwitch(const std::string& title, bool on) {
        tapButton("MIDI");
        plat::TableViewCell* row = cell(title);
        ASSERT_NE(row, nullptr) << title;
        const auto switches = onScreen<plat::Switch>([&](plat::Switch& s) { return s.isDescendantOf(row); });
        ASSERT_EQ(switches.size(), 1u);
        if (switches.front()->isOn() != on) tap(switches.front());
        EXPECT_EQ(switches.front()->isOn(), on);
        closePopover();
    }
    // A click outside the popover (on the editor area, far from it) closes it.
    void closePopover() {
        app.window->tap({10, 300});
        wait(0.5);
    }
    // MIDI, Configure Mapping, MAP on the first parameter's row (the popover left open): the unit
    // learns the next controller it hears. The parameter of the row, or null without a MAP button.
    plat::Parameter* armMapping() {
        tapButton("MIDI");
        tapCell("Configure Mapping");
        const auto maps = onScreen<plat::Button>(
            [](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == "MAP"; });
        if (maps.empty()) return nullptr;
        QXMIDIMappingCell* row = nullptr;
        for (plat::View* v = maps.front(); v && !row; v = v->superview()) row = dynamic_cast<QXMIDIMappingCell*>(v);
        plat::Parameter* parameter = row ? row->parameter() : nullptr;
        tap(maps.front());
        return parameter;
    }
    // The mapping armed, then the CC from the device: the parameter the CC now moves.
    plat::Parameter* learnCC(const plat::MIDIEndpoint& device, std::uint8_t cc) {
        plat::Parameter* parameter = armMapping();
        if (!parameter) return nullptr;
        sendFromDevice(device, {0xB0, cc, 64});
        closePopover();
        return parameter;
    }
    void sendFromDevice(const plat::MIDIEndpoint& device, std::vector<std::uint8_t> bytes) {
        app.backend->injectBytes(device, bytes);
        app.play(0.02);
        wait(0.1);
    }

    AppHarness app;
    std::unique_ptr<AppDelegate> delegate;
};

inline plat::WindowScene* walkScene(AppHarness& app) { return plat::WindowScene::forWindow(&app.window->window()); }

}  // namespace app_test

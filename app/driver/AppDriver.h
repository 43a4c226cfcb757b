// The application run headless, as `tessaryn` runs it but in an offscreen window: an engine of its
// own (the manual audio device, the in-memory MIDI layer, local Link sessions) under the real main
// screen, and a finger that finds what the window shows and touches it at window coordinates.
// Shared by the application's tests and the snapshot tool.
#pragma once

#include "app/QXAudioEngine.h"
#include "app/QXMidiEngine.h"
#include "app/TZ1AppViewController.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/AudioSession.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace AppDriver {

// The engine the application plays through, made as the application makes it; the application's
// controllers and the audio settings use it while it lives.
class HeadlessEngine {
public:
    struct Options {
        std::string outputName = "Test Out";
        int outputChannels = 2;
        // CCs are mapped with the process's mapper (the one the unit uses), as in the application;
        // otherwise with a mapper of the engine's own.
        bool sharedMapper = false;
    };
    explicit HeadlessEngine(Options options);
    ~HeadlessEngine();
    HeadlessEngine(const HeadlessEngine&) = delete;
    HeadlessEngine& operator=(const HeadlessEngine&) = delete;

    // The main screen, from the application's storyboard, as the scene's root: loaded and laid out.
    std::shared_ptr<TZ1AppViewController> start(plat::WindowScene& scene);
    // Device buffers of 256 frames for `seconds`, the output tap drained after each; the left
    // channel. With `clock`, the main queue's virtual clock runs on with the audio.
    std::vector<float> play(double seconds, bool clock = false);

    std::unique_ptr<plat::AudioSession> session;
    plat::ManualAudioDevice* device = nullptr;
    plat::InMemoryMIDIBackend* backend = nullptr;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> ownMapper;
    QXMidiMapper* mapper = nullptr;
    std::unique_ptr<plat::ComponentRegistry> registry;
    std::unique_ptr<QXAudioEngine> engine;
};

// --- Finding what the window shows --------------------------------------------------------------

plat::Rect frameOf(plat::View& v);
plat::Point centre(plat::View& v);
// A touch at the view's centre reaches it: inside the window and not covered (the view hit may be
// one around it that tracks touches for it, as the keyboard does for its keys, a list for its rows).
bool reachable(plat::Window& window, plat::View& v);

// The visible views of a kind that are wanted (all without a test), in drawing order; with
// `inReach`, only those a touch reaches.
template <class T>
std::vector<T*> find(plat::Window& window, const std::function<bool(T&)>& wanted = {}, bool inReach = false) {
    std::vector<T*> found;
    std::function<void(plat::View&)> walk = [&](plat::View& v) {
        if (v.isHidden() || v.alpha() <= 0.0) return;
        if (auto* t = dynamic_cast<T*>(&v); t && (!wanted || wanted(*t)) && (!inReach || reachable(window, v))) found.push_back(t);
        for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(window);
    return found;
}

// The button with this title a touch reaches (the one drawn last); null when none.
plat::Button* button(plat::Window& window, const std::string& title);
// The rows showing this text, alone or after a list number ("1. FM Bass"), visible.
std::vector<plat::TableViewCell*> cells(plat::Window& window, const std::string& text);
// The row a touch reaches with this text; null when none.
plat::TableViewCell* cell(plat::Window& window, const std::string& text);
// The row with this text, the list on top turned with the wheel until a touch reaches the row;
// null when none shows.
plat::TableViewCell* revealCell(plat::Window& window, const std::string& text);
// The first row a touch reaches under a section header.
plat::TableViewCell* rowBelow(plat::Window& window, const std::string& header);
// A label a touch reaches shows the text.
bool showsText(plat::Window& window, const std::string& text);

// --- Touching -----------------------------------------------------------------------------------

// A finger's tap at a window point: down at `time`, up 50 ms later.
void tapAt(plat::Window& window, plat::Point p, double time);

// Taps at window coordinates with the caller's touch (which lets time pass after it as the
// caller's clock does); each tap answers whether there was something to tap.
class Finger {
public:
    using Touch = std::function<void(plat::Point)>;
    Finger(plat::Window& window, Touch touch) : window_(window), touch_(std::move(touch)) {}
    void touch(plat::Point p) { touch_(p); }
    bool tap(plat::View* v);
    bool tapButton(const std::string& title) { return tap(button(window_, title)); }
    bool tapCell(const std::string& text) { return tap(revealCell(window_, text)); }
    bool tapRowBelow(const std::string& header) { return tap(rowBelow(window_, header)); }
    // The bar item with this title in a navigation bar or toolbar.
    bool tapBarItem(const std::string& title);
    // The tab with this title in a tab bar.
    bool tapTab(const std::string& title);

private:
    plat::Window& window_;
    Touch touch_;
};

}  // namespace AppDriver

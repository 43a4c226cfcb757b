// What the application's snapshot screens share: one headless engine for the process, the
// application started in a window scene with its first-run sheet closed, taps of the driver's
// finger on the snapshot clock, and an album that keeps pictures of parts of the window as the
// application showed them, side by side in one screen.
#pragma once

#include "app/TZ1AppViewController.h"
#include "app/driver/AppDriver.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/WindowScene.h"
#include "tools/snapshot/GalleryHelpers.h"

#include <functional>
#include <memory>
#include <string>

namespace snapshot {

// The application's engine for the screens: the headless driver's, on a manual six-output
// device, with in-memory MIDI with two devices plugged in (connected from the MIDI screen, as a
// user does) and the product unit registered; made once.
struct AppScreenEngine {
    std::unique_ptr<AppDriver::HeadlessEngine> driver;
    plat::InMemoryMIDIBackend* backend = nullptr;
    plat::MIDIEndpoint keys;

    AppScreenEngine();
    AppScreenEngine(const AppScreenEngine&) = delete;
    AppScreenEngine& operator=(const AppScreenEngine&) = delete;
    // Kept to the end of the process: the screens' controllers (and the unit they hold) outlive
    // the tool's static objects, so the engine is never torn down under them.
    static AppScreenEngine& shared();
};

// Shows a controller tree once the view is in a window, through a scene of its own.
class AppScreenStage : public GalleryStage {
public:
    using Setup = std::function<void(plat::WindowScene&, plat::Window&)>;
    AppScreenStage(plat::Size size, Setup setup) : GalleryStage({0, 0, size.width, size.height}), setup_(std::move(setup)) {}

protected:
    void fillScene(plat::WindowScene& scene) override;

private:
    Setup setup_;
};

// Runs the main queue's clock on, rendering the device's buffers meanwhile (256 frames each).
void appScreenRun(double seconds);
// A tap at a window point, then half a second of the snapshot clock.
void appScreenTouch(plat::Window& window, plat::Point p);
// The driver's finger, with a tap of the snapshot clock.
AppDriver::Finger appScreenFinger(plat::Window& window);
bool appScreenTap(plat::Window& window, plat::View* v);
bool appScreenTapButton(plat::Window& window, const std::string& title);
bool appScreenTapCell(plat::Window& window, const std::string& text);
// A click on the editor's panel, away from the strip: closes a popover of the strip.
void appScreenClickAside(plat::Window& window);

// The main screen started in the scene, the launch screen faded, the what's-new sheet and the
// first-run set-up gone through; with `playing`, the MIDI keyboard connected from the MIDI screen
// holds a chord.
std::shared_ptr<TZ1AppViewController> appScreenStart(plat::WindowScene& scene, bool playing = true);

// The frame of the content of the popover on top.
plat::Rect appScreenPopoverFrame(plat::WindowScene& scene);

// The application run in a window of its own, for screens that put several of its states side
// by side: each kept crop is a picture of the window as it was then.
class AppScreenAlbum {
public:
    AppScreenAlbum(plat::Size windowSize, plat::Size screenSize, bool playing = true);
    plat::OffscreenWindow& window() { return *window_; }
    // The rectangle of the window, as it shows now, placed at `at` in the screen.
    void keep(plat::Rect crop, plat::Point at);
    std::shared_ptr<GalleryOwningRoot> screen() { return root_; }
    TZ1AppViewController& app() { return *app_; }
    static plat::Color appScreenBackdrop();

private:
    std::shared_ptr<plat::OffscreenWindow> window_;
    std::shared_ptr<plat::WindowScene> scene_;
    std::shared_ptr<GalleryOwningRoot> root_;
    std::shared_ptr<TZ1AppViewController> app_;
};

}  // namespace snapshot

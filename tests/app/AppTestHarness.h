// The application started the way `tessaryn` starts it, in an offscreen window, on the headless
// driver's engine (the manual audio device, the in-memory MIDI layer, a local Link session) and a
// temporary home. Shared by the tests of the application's screens.
#pragma once

#include "app/AppMainScene.h"
#include "app/driver/AppDriver.h"
#include "app/QXAudioEngine.h"
#include "app/QXAudioSettingsViewController.h"
#include "app/QXDevice.h"
#include "app/TZ1AppViewController.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/AudioSession.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/link/LinkSession.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/browsers/QXPresetTableViewController.h"

#include <memory>
#include <vector>

namespace app_test {

class AppHarness {
public:
    AppHarness() {
        restartClock();
        plat::linkUseLocalSessions(true);
        QXDevice::current().reset();
        QXDevice::current().setPowerSupplyRoot(home.path() + "/power_supply");
        AppMainScene::registerScenes();
    }
    ~AppHarness() {
        stop();
        TZ1AppViewController::setWindowSizeRestrictionHandler({});
        QXDevice::current().reset();
        plat::linkUseLocalSessions(false);
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
    }
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // Starts the main queue's clock at 0, as a new process's is, and forgets the preset tables'
    // last tap: taken on the old clock, it would make a tap at the same moment of the new one a
    // double tap (which closes the menu or browser tapped).
    void restartClock() {
        plat::MainQueue::main().useVirtualClock();
        QXPresetTableViewController::resetDoubleTapRecord();
    }

    // Starts the application: a fresh engine, the main screen as the window's root.
    TZ1AppViewController& start(plat::Size size = AppMainScene::kDefaultSize) {
        stop();
        driver = std::make_unique<AppDriver::HeadlessEngine>(AppDriver::HeadlessEngine::Options{"Test Out", 2, useSharedMapper});
        session = driver->session.get();
        backend = driver->backend;
        registry = driver->registry.get();
        engine = driver->engine.get();
        window = std::make_shared<plat::OffscreenWindow>(size);
        scene = std::make_unique<plat::WindowScene>(window->sharedWindow());
        root = driver->start(*scene);
        return *root;
    }
    void stop() {
        if (root) plat::MainQueue::main().cancelPerforms(root.get());
        scene.reset();
        root.reset();
        window.reset();
        driver.reset();
        session = nullptr;
        backend = nullptr;
        registry = nullptr;
        engine = nullptr;
    }
    // Device buffers of 256 frames for `seconds`, left channel kept.
    std::vector<float> play(double seconds) { return driver ? driver->play(seconds) : std::vector<float>{}; }

    // The screens map CCs with the mapper the unit uses (the process's), as in the application.
    bool useSharedMapper = false;
    foundation_test::TemporaryHome home;
    std::unique_ptr<AppDriver::HeadlessEngine> driver;
    // The driver's parts, while it runs.
    plat::AudioSession* session = nullptr;
    plat::InMemoryMIDIBackend* backend = nullptr;
    plat::ComponentRegistry* registry = nullptr;
    QXAudioEngine* engine = nullptr;
    std::shared_ptr<plat::OffscreenWindow> window;
    std::unique_ptr<plat::WindowScene> scene;
    std::shared_ptr<TZ1AppViewController> root;
};

}  // namespace app_test

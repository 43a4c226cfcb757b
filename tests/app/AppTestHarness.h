// The application started the way `tessaryn` starts it, in an offscreen window, on an engine of
// its own: the manual audio device, the in-memory MIDI layer, a local Link session and a
// temporary home. Shared by the tests of the application's screens.
#pragma once

#include "app/AppMainScene.h"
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

#include <memory>
#include <vector>

namespace app_test {

class AppHarness {
public:
    AppHarness() {
        plat::MainQueue::main().useVirtualClock();
        plat::linkUseLocalSessions(true);
        QXDevice::current().reset();
        QXDevice::current().setPowerSupplyRoot(home.path() + "/power_supply");
        AppMainScene::registerScenes();
    }
    ~AppHarness() {
        stop();
        QXAppViewController::useEngine(nullptr, nullptr);
        QXAudioSettingsViewController::useSession(nullptr);
        TZ1AppViewController::setWindowSizeRestrictionHandler({});
        QXDevice::current().reset();
        plat::linkUseLocalSessions(false);
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
    }
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // Starts the application: a fresh engine, the main screen as the window's root.
    TZ1AppViewController& start(plat::Size size = AppMainScene::kDefaultSize) {
        stop();
        session = std::make_unique<plat::AudioSession>();
        session->setDeviceFactory([this] {
            auto made = std::make_unique<plat::ManualAudioDevice>("Test Out", 2);
            device = made.get();
            return made;
        });
        auto layer = std::make_unique<plat::InMemoryMIDIBackend>();
        backend = layer.get();
        midi = std::make_unique<QXMidiEngine>(std::move(layer));
        mapper = std::make_unique<QXMidiMapper>();
        QXMidiMapper& mapperUsed = useSharedMapper ? QXMidiMapper::sharedObject() : *mapper;
        registry = std::make_unique<plat::ComponentRegistry>();
        engine = std::make_unique<QXAudioEngine>(*midi, *session, *registry, mapperUsed);
        engine->setManualTapDelivery(true);
        QXAppViewController::useEngine(engine.get(), registry.get(), midi.get(), &mapperUsed);
        QXAudioSettingsViewController::useSession(session.get());
        window = std::make_shared<plat::OffscreenWindow>(size);
        scene = std::make_unique<plat::WindowScene>(window->sharedWindow());
        root = std::dynamic_pointer_cast<TZ1AppViewController>(
            plat::Storyboard::named(QXAppViewController::kStoryboard)->instantiateInitialViewController());
        scene->setRootViewController(root);
        root->loadViewIfNeeded();
        window->window().layoutIfNeeded();
        return *root;
    }
    void stop() {
        if (root) plat::MainQueue::main().cancelPerforms(root.get());
        scene.reset();
        root.reset();
        window.reset();
        engine.reset();
        registry.reset();
        mapper.reset();
        midi.reset();
        session.reset();
        device = nullptr;
    }
    // Device buffers of 256 frames for `seconds`, left channel kept.
    std::vector<float> play(double seconds) {
        std::vector<float> left;
        const int buffers = static_cast<int>(seconds * 44100.0 / 256.0);
        for (int i = 0; i < buffers && device; ++i) {
            device->step(256);
            left.insert(left.end(), device->output(0).begin(), device->output(0).begin() + 256);
            engine->engine()->drainTap();
        }
        return left;
    }

    // The screens map CCs with the mapper the unit uses (the process's), as in the application.
    bool useSharedMapper = false;
    foundation_test::TemporaryHome home;
    std::unique_ptr<plat::AudioSession> session;
    plat::ManualAudioDevice* device = nullptr;
    plat::InMemoryMIDIBackend* backend = nullptr;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    std::unique_ptr<plat::ComponentRegistry> registry;
    std::unique_ptr<QXAudioEngine> engine;
    std::shared_ptr<plat::OffscreenWindow> window;
    std::unique_ptr<plat::WindowScene> scene;
    std::shared_ptr<TZ1AppViewController> root;
};

}  // namespace app_test

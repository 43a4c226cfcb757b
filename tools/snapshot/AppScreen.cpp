#include "tools/snapshot/AppScreen.h"

#include "app/AppMainScene.h"
#include "app/QXAboutViewController.h"
#include "app/QXAudioEngine.h"
#include "app/QXBatteryIndicatorView.h"
#include "app/QXLaunchViewController.h"
#include "app/QXMIDIMappingTableViewController.h"
#include "app/QXMIDISettingsTableViewController.h"
#include "app/QXPresetStorageSelectorViewController.h"
#include "app/TZ1AppViewController.h"
#include "audiounit/TZ1Unit.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/AudioSession.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/link/LinkSession.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "tools/snapshot/GalleryHelpers.h"

#include <functional>
#include <string>

namespace snapshot {

namespace {

// The application's engine for the screens: manual device, in-memory MIDI with two devices
// plugged in, the product unit registered; made once.
struct AppScreenEngine {
    plat::AudioSession session;
    plat::ComponentRegistry registry;
    plat::InMemoryMIDIBackend* backend = nullptr;
    plat::ManualAudioDevice* device = nullptr;
    plat::MIDIEndpoint keys;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    std::unique_ptr<QXAudioEngine> engine;

    AppScreenEngine() {
        galleryUseScratchHome();
        plat::linkUseLocalSessions(true);
        session.setDeviceFactory([this] {
            auto made = std::make_unique<plat::ManualAudioDevice>("Studio Interface", 2);
            device = made.get();
            return made;
        });
        auto layer = std::make_unique<plat::InMemoryMIDIBackend>();
        backend = layer.get();
        keys = backend->plugSource("Keystation 49");
        backend->plugSource("Pad Controller");
        backend->plugDestination("Drum Machine");
        midi = std::make_unique<QXMidiEngine>(std::move(layer));
        midi->connectMidiSource(keys);
        mapper = std::make_unique<QXMidiMapper>();
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        QXAppViewController::useEngine(engine.get(), &registry, midi.get(), mapper.get());
        AppMainScene::registerScenes();
        AppMainScene::registerProductScenes();
    }
    AppScreenEngine(const AppScreenEngine&) = delete;
    AppScreenEngine& operator=(const AppScreenEngine&) = delete;
    // Kept to the end of the process: the screens' controllers (and the unit they hold) outlive
    // the tool's static objects, so the engine is never torn down under them.
    static AppScreenEngine& shared() {
        static AppScreenEngine* const made = std::make_unique<AppScreenEngine>().release();
        return *made;
    }
};

// Shows a controller tree once the view is in a window, through a scene of its own.
class AppScreenStage : public GalleryStage {
public:
    using Setup = std::function<void(plat::WindowScene&, plat::Window&)>;
    AppScreenStage(plat::Size size, Setup setup) : GalleryStage({0, 0, size.width, size.height}), setup_(std::move(setup)) {}

protected:
    void fillScene(plat::WindowScene& scene) override {
        setup_(scene, *window());
        window()->layoutIfNeeded();
    }

private:
    Setup setup_;
};

// Runs the main queue's clock on, rendering the device's buffers meanwhile (256 frames each).
void appScreenRun(double seconds) {
    AppScreenEngine& made = AppScreenEngine::shared();
    const int buffers = static_cast<int>(seconds * 44100.0 / 256.0);
    for (int i = 0; i < buffers && made.device; ++i) {
        made.device->step(256);
        made.engine->engine()->drainTap();
        if (i % 16 == 15 && plat::MainQueue::main().usesVirtualClock()) plat::MainQueue::main().advanceBy(16 * 256 / 44100.0);
    }
}

void appScreenTouch(plat::Window& window, plat::Point p) {
    const double now = plat::MainQueue::main().now();
    window.sendTouches({{1, plat::TouchPhase::began, p, 0, 0}}, now);
    window.sendTouches({{1, plat::TouchPhase::ended, p, 0, 0}}, now + 0.05);
    if (plat::MainQueue::main().usesVirtualClock()) plat::MainQueue::main().advanceBy(0.5);
    window.layoutIfNeeded();
}

// A finger's tap at the centre of the visible button with this title; false when none shows.
bool appScreenTapButton(plat::Window& window, const std::string& title) {
    plat::View* found = nullptr;
    std::function<void(plat::View&)> walk = [&](plat::View& v) {
        if (v.isHidden() || v.alpha() <= 0.0) return;
        if (auto* b = dynamic_cast<plat::Button*>(&v); b && b->titleForState(plat::ControlState::normal).value_or("") == title)
            found = b;
        for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(window);
    if (!found) return false;
    const plat::Rect r = found->convertRect(found->bounds(), nullptr);
    appScreenTouch(window, {r.midX(), r.midY()});
    return true;
}

// The same for a table row showing this text.
bool appScreenTapCell(plat::Window& window, const std::string& text) {
    plat::View* found = nullptr;
    std::function<void(plat::View&)> walk = [&](plat::View& v) {
        if (v.isHidden() || v.alpha() <= 0.0) return;
        // Alone or after a list number ("1. FM Bass").
        if (auto* c = dynamic_cast<plat::TableViewCell*>(&v); c && c->textLabel()) {
            const std::string& t = c->textLabel()->text();
            if (t == text || (t.size() > text.size() + 2 && t.ends_with(". " + text))) found = c;
        }
        for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(window);
    if (!found) return false;
    const plat::Rect r = found->convertRect(found->bounds(), nullptr);
    appScreenTouch(window, {r.midX(), r.midY()});
    return true;
}

std::shared_ptr<TZ1AppViewController> appScreenStart(plat::WindowScene& scene) {
    AppScreenEngine& made = AppScreenEngine::shared();
    auto root = std::dynamic_pointer_cast<TZ1AppViewController>(
        plat::Storyboard::named(QXAppViewController::kStoryboard)->instantiateInitialViewController());
    scene.setRootViewController(root);
    root->loadViewIfNeeded();
    // The launch screen has faded out and the what's-new sheet is closed by the time anyone
    // looks, a chord from the connected keyboard is sounding and the meters show it.
    scene.window().layoutIfNeeded();
    appScreenRun(2.5);
    // A first start shows what's new; its close button takes it away.
    appScreenRun(QXAppViewController::kWelcomeDelay);
    appScreenTapButton(scene.window(), "CLOSE");
    for (const std::uint8_t note : {48, 55, 64}) {
        const std::uint8_t on[] = {0x90, note, 100};
        made.backend->injectBytes(made.keys, on);
    }
    appScreenRun(1.2);
    root->setLinkEnabled(false);
    return root;
}

plat::Color appScreenColor(const char* name) { return plat::Color::named(name).value_or(plat::Color::black()); }

}  // namespace

std::shared_ptr<plat::View> AppScreen::buildMain(plat::Size size, Main variant) {
    return std::make_shared<AppScreenStage>(size, [variant](plat::WindowScene& scene, plat::Window&) {
        auto root = appScreenStart(scene);
        if (variant == Main::keyboardSettings) appScreenTapButton(scene.window(), "KEYBOARD SETUP");
    });
}

std::shared_ptr<plat::View> AppScreen::buildPresets(plat::Size size) {
    return std::make_shared<AppScreenStage>(size, [](plat::WindowScene& scene, plat::Window& window) {
        appScreenStart(scene);
        // PRESETS in the strip, the Bass category, then a bass preset, as a user picks them.
        appScreenTapButton(window, "PRESETS");
        appScreenTapCell(window, "Bass");
        appScreenTapCell(window, "FM Bass");
        appScreenRun(0.5);
        window.layoutIfNeeded();
    });
}

std::shared_ptr<plat::View> AppScreen::buildMidi(plat::Size size, Midi variant) {
    return std::make_shared<AppScreenStage>(size, [variant](plat::WindowScene& scene, plat::Window& window) {
        auto& made = AppScreenEngine::shared();
        auto stage = std::make_shared<plat::ViewController>();
        stage->setViewBuilder([](plat::ViewController& vc) {
            auto v = std::make_shared<plat::View>(plat::Rect{0, 0, 900, 620});
            v->setBackgroundColor(appScreenColor("background"));
            v->setTintColor(appScreenColor("mainColor"));
            auto anchor = std::make_shared<plat::Label>(plat::Rect{24, 20, 60, 24});
            anchor->setText("MIDI");
            anchor->setTextColor(appScreenColor("legend"));
            anchor->setFont(plat::Font::systemFont(13, plat::FontWeight::semibold));
            v->addSubview(anchor);
            vc.setOutlet("anchor", anchor);
            vc.setView(v);
        });
        scene.setRootViewController(stage);
        stage->loadViewIfNeeded();
        auto settings = std::make_shared<QXMIDISettingsTableViewController>(*made.midi, *made.mapper);
        auto nav = std::make_shared<plat::NavigationController>(settings);
        nav->navigationBar().setBarStyle(1);
        nav->setPreferredContentSize({420, 520});
        nav->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
        auto* pop = nav->popoverPresentationController();
        pop->setSourceView(stage->outlet("anchor"));
        pop->setPermittedArrowDirections(plat::PopoverArrowDirection::left);
        pop->setBackgroundColor(plat::Color::white(0.0, 1.0));
        stage->present(nav, false);
        settings->tableView()->setTintColor(stage->view().tintColor());
        settings->tableView()->reloadData();
        window.layoutIfNeeded();
        if (variant == Midi::devices) settings->didSelectRowAtIndexPath(*settings->tableView(), {2, 0});
        if (variant == Midi::mapping) {
            if (auto unit = made.engine->auUnit(); !unit) {
                made.registry.registerUnit<TZ1Unit>(TZ1Unit::kComponentDescription, TZ1Unit::kComponentName, 1);
                made.engine->configureWithDelegate(nullptr, TZ1Unit::kComponentDescription, "snapshot");
            }
            made.mapper->setMapping(7, 0);
            made.mapper->setMapping(74, 3);
            made.mapper->setMapping(127, 5);
            settings->didSelectRowAtIndexPath(*settings->tableView(), {1, 1});
        }
        // The push runs to its end, so nothing is left pending on the main queue.
        if (plat::MainQueue::main().usesVirtualClock()) plat::MainQueue::main().advanceBy(1.0);
        window.layoutIfNeeded();
    });
}

std::shared_ptr<plat::View> AppScreen::buildSmall(plat::Size size) {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(appScreenColor("background"));
    root->setTintColor(appScreenColor("mainColor"));
    auto launch = std::make_shared<QXLaunchViewController>();
    launch->view().setFrame({16, 40, 420, 300});
    launch->viewDidLayoutSubviews();
    root->addSubview(launch->sharedView());
    galleryCaption(*root, {16, 16, 420, 18}, "Launch screen");

    auto about = std::make_shared<QXAboutViewController>();
    about->loadViewIfNeeded();
    about->view().setFrame({460, 40, 340, 220});
    root->addSubview(about->sharedView());
    galleryCaption(*root, {460, 16, 340, 18}, "About");

    auto storage = std::make_shared<QXPresetStorageSelectorViewController>();
    storage->loadViewIfNeeded();
    storage->view().setFrame({460, 320, 360, 200});
    root->addSubview(storage->sharedView());
    galleryCaption(*root, {460, 296, 360, 18}, "Preset storage");

    galleryCaption(*root, {840, 16, 240, 18}, "Battery: 100, 57, 12");
    const float levels[] = {100.0f, 57.0f, 12.0f};
    for (int i = 0; i < 3; ++i) {
        auto gauge = std::make_shared<QXBatteryIndicatorView>(plat::Rect{840.0, 48.0 + i * 40.0, 60, 24});
        gauge->setTintColor(appScreenColor("legend"));
        gauge->setBatteryLevel(levels[i]);
        root->addSubview(gauge);
    }
    // Keep the controllers alive with the view.
    static std::vector<std::shared_ptr<plat::ViewController>> keep;
    keep = {launch, about, storage};
    return root;
}

}  // namespace snapshot

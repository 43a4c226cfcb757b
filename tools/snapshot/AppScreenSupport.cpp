#include "tools/snapshot/AppScreenSupport.h"

#include "app/AppMainScene.h"
#include "app/QXAppViewController.h"
#include "platform/foundation/MainQueue.h"
#include "platform/link/LinkSession.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/ImageView.h"

namespace snapshot {

AppScreenEngine::AppScreenEngine() {
    galleryUseScratchHome();
    plat::linkUseLocalSessions(true);
    // CCs are mapped with the process's mapper, the one the unit uses, as in the application.
    driver = std::make_unique<AppDriver::HeadlessEngine>(AppDriver::HeadlessEngine::Options{"Studio Interface", 6, true});
    backend = driver->backend;
    keys = backend->plugSource("Keystation 49");
    backend->plugSource("Pad Controller");
    backend->plugDestination("Drum Machine");
    AppMainScene::registerScenes();
    AppMainScene::registerProductScenes();
}

AppScreenEngine& AppScreenEngine::shared() {
    static AppScreenEngine* const made = std::make_unique<AppScreenEngine>().release();
    return *made;
}

void AppScreenStage::fillScene(plat::WindowScene& scene) {
    setup_(scene, *window());
    window()->layoutIfNeeded();
}

void appScreenRun(double seconds) { AppScreenEngine::shared().driver->play(seconds, true); }

void appScreenTouch(plat::Window& window, plat::Point p) {
    AppDriver::tapAt(window, p, plat::MainQueue::main().now());
    if (plat::MainQueue::main().usesVirtualClock()) plat::MainQueue::main().advanceBy(0.5);
    window.layoutIfNeeded();
}

AppDriver::Finger appScreenFinger(plat::Window& window) {
    return AppDriver::Finger(window, [&window](plat::Point p) { appScreenTouch(window, p); });
}

bool appScreenTap(plat::Window& window, plat::View* v) { return appScreenFinger(window).tap(v); }
bool appScreenTapButton(plat::Window& window, const std::string& title) { return appScreenFinger(window).tapButton(title); }
bool appScreenTapCell(plat::Window& window, const std::string& text) { return appScreenFinger(window).tapCell(text); }

void appScreenClickAside(plat::Window& window) { appScreenTouch(window, {10, 300}); }

namespace {

// MIDI, the input row, the device: the device's notes and CCs now reach the unit.
void appScreenConnectInput(plat::Window& window, const std::string& device) {
    AppDriver::Finger finger = appScreenFinger(window);
    finger.tapButton("MIDI");
    finger.tapRowBelow("MIDI Input");
    finger.tapCell(device);
    appScreenClickAside(window);
}

}  // namespace

std::shared_ptr<TZ1AppViewController> appScreenStart(plat::WindowScene& scene, bool playing) {
    AppScreenEngine& made = AppScreenEngine::shared();
    auto root = made.driver->start(scene);
    // The launch screen has faded out and the first-run sheets are closed by the time anyone
    // looks; with `playing`, a chord from the connected keyboard sounds and the meters show it.
    scene.window().layoutIfNeeded();
    appScreenRun(2.5);
    // A first start shows what's new; its close button leads to the set-up: per-note channels,
    // presets on this computer, then the last page's button.
    appScreenRun(QXAppViewController::kWelcomeDelay);
    appScreenTapButton(scene.window(), "CLOSE");
    appScreenRun(0.5);
    for (const char* choice : {"MPE", "THIS COMPUTER", "START PLAYING"}) appScreenTapButton(scene.window(), choice);
    if (!playing) return root;
    appScreenConnectInput(scene.window(), "Keystation 49");
    for (const std::uint8_t note : {48, 55, 64}) {
        const std::uint8_t on[] = {0x90, note, 100};
        made.backend->injectBytes(made.keys, on);
    }
    appScreenRun(1.2);
    return root;
}

plat::Rect appScreenPopoverFrame(plat::WindowScene& scene) {
    plat::ViewController* top = scene.topViewController();
    if (!top || !top->isViewLoaded()) return {};
    return AppDriver::frameOf(top->view());
}

AppScreenAlbum::AppScreenAlbum(plat::Size windowSize, plat::Size screenSize, bool playing)
    : window_(std::make_shared<plat::OffscreenWindow>(windowSize, plat::Image::defaultScale())),
      scene_(std::make_shared<plat::WindowScene>(window_->sharedWindow())),
      root_(std::make_shared<GalleryOwningRoot>(plat::Rect{0, 0, screenSize.width, screenSize.height})) {
    root_->setBackgroundColor(appScreenBackdrop());
    root_->keep(window_);
    root_->keep(scene_);
    app_ = appScreenStart(*scene_, playing);
    root_->keep(app_);
}

void AppScreenAlbum::keep(plat::Rect crop, plat::Point at) {
    window_->window().layoutIfNeeded();
    const plat::Image shown = window_->snapshot();
    plat::BitmapContext ctx(crop.size, shown.scale());
    ctx.drawImage(shown, {-crop.minX(), -crop.minY(), shown.size().width, shown.size().height});
    auto picture = std::make_shared<plat::ImageView>(ctx.makeImage());
    picture->setFrame({at.x, at.y, crop.width(), crop.height()});
    root_->addSubview(picture);
}

plat::Color AppScreenAlbum::appScreenBackdrop() {
    return plat::Color::named("background").value_or(plat::Color::hex(0x16181C));
}

}  // namespace snapshot

/*
 * Loading the view runs the set-up in a fixed order: keyboard height, editor, keyboard defaults,
 * unit registration, engine configuration, then the desktop window size. Configuring the engine
 * also hooks up its Link session, whose callbacks come back to the screen through the main queue.
 * The window size travels two ways: a process-wide handler called during loading, and a check at
 * each layout pass.
 */
#include "app/TZ1AppViewController.h"

#include "app/LinkSettingsViewController.h"
#include "app/QXAudioEngine.h"
#include "app/QXBatteryIndicatorView.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/link/LinkSession.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/view/Window.h"
#include "ui/controls/QXButton.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/keyboard/QXKeyboardView.h"

namespace {

// The static is built on first use and shared by all instances, so the handler can be set before a
// controller exists.
std::function<void(plat::Size)>& tz1WindowSizeHandler() {
    static std::function<void(plat::Size)> handler;
    return handler;
}

constexpr double kTZ1RegularKeyboardHeight = 80.0, kTZ1CompactKeyboardHeight = 75.0;
constexpr int kTZ1KeyboardLayout = 1;
constexpr int kTZ1DesktopOctaveRange = 5;

}  // namespace

void TZ1AppViewController::setWindowSizeRestrictionHandler(std::function<void(plat::Size)> handler) {
    tz1WindowSizeHandler() = std::move(handler);
}

void TZ1AppViewController::viewDidLayoutSubviews() {
    QXAppViewController::viewDidLayoutSubviews();
    // The view may not be in a window yet when viewDidLoad stores the size, so each layout pass
    // tries again until the window has a fixed size, and then leaves it alone.
    if (plat::Window* window = view().window(); window && windowSizeRestriction_ && !window->fixedSize())
        window->setFixedSize(*windowSizeRestriction_);
}

const char* TZ1AppViewController::editorStoryboardName(plat::InterfaceIdiom idiom) {
    return idiom == plat::InterfaceIdiom::pad ? kStandaloneEditorStoryboard : kInitialEditorStoryboard;
}

void TZ1AppViewController::viewDidLoad() {
    QXAppViewController::viewDidLoad();
    setKeyboardContainerHeight(defaultKeyboardContainerHeight(traitCollection()));
    embedPluginView();
    // The keyboard's defaults come before the unit: the unit's MIDI channel then overrides them.
    // The layout and range are the product's on a first run only; later they come back as left.
    QXKeyboardView* kb = keyboardView();
    // False without a keyboard, so the desktop branch below may use kb with no null check of its
    // own. Reading the flag once also keeps both branches on the same answer, whatever the setters
    // do to the stored preferences.
    const bool keyboardFirstRun = kb && kb->prefsFirstRun();
    if (kb) {
        kb->midiOutputMode = 1;
        if (keyboardFirstRun) kb->setLayout(kTZ1KeyboardLayout);
    }
    // The description handed to the engine next names this unit, so the unit is registered first.
    registryToUse().registerUnit<TZ1Unit>(TZ1Unit::kComponentDescription, TZ1Unit::kComponentName,
                                          TZ1Unit::kComponentVersion);
    initAudioEngineWithDelegate(this, TZ1Unit::kComponentDescription, kRoutingServiceKey);

    if (plat::ProcessInfo::isMacCatalystApp()) {
        windowSizeRestriction_ = kDesktopWindowSize;
        // The handler is empty when no window layer has set one, and calling an empty
        // std::function throws.
        if (tz1WindowSizeHandler()) tz1WindowSizeHandler()(kDesktopWindowSize);
        if (keyboardFirstRun) {
            kb->setLayout(kTZ1KeyboardLayout);
            kb->setOctaveRange(kTZ1DesktopOctaveRange);
        }
        // Kept: the root view's own drawing only; its subviews keep the window's scale.
        view().setContentScaleFactor(kDesktopRootContentScale);
        if (QXBatteryIndicatorView* battery = batteryIndicatorView()) battery->setHidden(true);
    }
    // The range buttons show the range the keyboard was just given.
    updateKeyboardState();
}

// The desktop form is tested first, so it gets 125 whatever idiom its traits report. Otherwise an
// idiom other than pad gets 80 in a regular width and 75 in any other, and a pad takes the generic
// screen's height.
double TZ1AppViewController::defaultKeyboardContainerHeight(const plat::TraitCollection& traits) const {
    if (plat::ProcessInfo::isMacCatalystApp()) return kDesktopKeyboardHeight;
    if (traits.userInterfaceIdiom != plat::InterfaceIdiom::pad)
        return traits.horizontalSizeClass == plat::SizeClass::regular ? kTZ1RegularKeyboardHeight : kTZ1CompactKeyboardHeight;
    return QXAppViewController::defaultKeyboardContainerHeight(traits);
}

void TZ1AppViewController::embedPluginView() {
    const char* name = editorStoryboardName(traitCollection().userInterfaceIdiom);
    try {
        pluginViewController = plat::Storyboard::named(name)->instantiateInitialViewController();
    } catch (const plat::InterfaceError& e) {
        // A missing scene is not fatal: the pointer stays null, the method returns below, and
        // viewDidLoad goes on to set up the keyboard and the engine.
        pluginViewController.reset();
        plat::diag("No editor scene \"%s\": the editor area stays empty (%s)", name, e.what());
    }
    if (!pluginViewController) return;
    plat::View* container = auContainerView();
    if (!container) container = &view();
    // UIKit's containment order: the child is adopted, its view goes into the container, and only
    // then is it told that the move is done.
    addChild(pluginViewController);
    pluginViewController->view().setFrame(container->bounds());
    container->addSubview(pluginViewController->sharedView());
    pluginViewController->didMoveToParent(this);
    // The strip's PRESETS lights with the editor's own while the browser shows.
    if (auto* editor = dynamic_cast<QXAUViewController*>(pluginViewController.get()))
        if (auto* presets = outlet<plat::Control>("presetsButton"))
            editor->outsidePresetBrowseButton = std::static_pointer_cast<plat::Control>(presets->weak_from_this().lock());
    // The main view fits the editor into its area when it lays out.
    view().setNeedsLayout();
}

void TZ1AppViewController::engineDidStart(QXAudioEngine& engine) {
    QXAppViewController::engineDidStart(engine);
    // The button is selected first, so togglePlayback receives it already selected. Without a play
    // button nothing is toggled.
    if (QXButton* play = button("playButton")) {
        play->setSelected(true);
        togglePlayback(play);
    }
}

void TZ1AppViewController::initAudioEngineWithDelegate(QXAudioEngineDelegate* delegate,
                                                       const plat::ComponentDescription& description,
                                                       const std::string& key) {
    // Must be set before installLinkCallbacks, which finds the Link session through this pointer.
    audioEngine = &engineToUse();
    audioEngine->configureWithDelegate(delegate, description, key);
    installLinkCallbacks();
}

void TZ1AppViewController::initAudioEngineWithDelegate(QXAudioEngineDelegate* delegate) {
    audioEngine = &engineToUse();
    audioEngine->configureWithDelegate(delegate);
    installLinkCallbacks();
}

void TZ1AppViewController::installLinkCallbacks() {
    plat::LinkRef* link = audioEngine ? audioEngine->linkRef() : nullptr;
    if (!link) return;
    // Link calls from its own thread: the screen hears it on the main queue.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // Both callbacks hold the screen weakly, so they do not keep it alive, and a change still
    // queued when the screen goes finds nothing to lock and is dropped. The lock is taken inside
    // the queued block, on the main queue, where the screen is then used.
    plat::linkSetSessionTempoCallback(link, [weakSelf](double tempo) {
        plat::MainQueue::main().async([weakSelf, tempo] {
            if (auto self = std::dynamic_pointer_cast<TZ1AppViewController>(weakSelf.lock())) self->setBPM(tempo);
        });
    });
    plat::linkSetIsEnabledCallback(link, [weakSelf](bool enabled) {
        plat::MainQueue::main().async([weakSelf, enabled] {
            if (auto self = std::dynamic_pointer_cast<TZ1AppViewController>(weakSelf.lock())) self->setLinkEnabled(enabled);
        });
    });
    linkSettings = std::make_shared<LinkSettingsViewController>(link);
    // The callback above tells of later changes only, so the present state is read once here.
    setLinkEnabled(plat::linkIsEnabled(link));
}

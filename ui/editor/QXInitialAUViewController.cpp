/*
 * Hosts the plug-in's editor inside the controller that receives the unit requests. Loading the
 * view picks a storyboard for the device, instantiates its first controller and embeds it as a
 * child. If that controller is not a QXAUViewController, nothing is embedded and requests for a
 * unit return null. A unit set here is stored under a mutex and reaches the editor through the
 * main queue.
 */
#include "ui/editor/QXInitialAUViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "ui/editor/QXAUViewController.h"

#include <future>

QXInitialAUViewController::QXInitialAUViewController() = default;

QXInitialAUViewController::~QXInitialAUViewController() { *alive_ = false; }

std::string QXInitialAUViewController::storyboardName() {
    if (plat::ProcessInfo::isMacCatalystApp()) return kDesktopStoryboard;
    return plat::TraitCollection::deviceIdiom() == plat::InterfaceIdiom::pad ? kPadStoryboard : kPhoneStoryboard;
}

void QXInitialAUViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    // Scenes are registered by name, so the extension's own bundle and the main one share them.
    const auto storyboard = plat::Storyboard::named(storyboardName());
    pluginViewController = std::dynamic_pointer_cast<QXAUViewController>(storyboard->instantiateInitialViewController());
    if (!pluginViewController) return;
    // The editor's view, its frame once from this view's bounds; no constraints.
    addChild(pluginViewController);
    plat::View& editorView = pluginViewController->view();
    editorView.setFrame(isViewLoaded() ? view().bounds() : plat::Rect{});
    view().addSubview(pluginViewController->sharedView());
    pluginViewController->didMoveToParent(this);
}

std::shared_ptr<QXAudioUnit> QXInitialAUViewController::createAudioUnitWithComponentDescription(
    const plat::ComponentDescription& description, std::string* error) {
    // A request before the view exists loads it, so it reaches the editor instead of failing silently.
    if (!isViewLoaded()) {
        auto& queue = plat::MainQueue::main();
        if (queue.isMainThread()) {
            loadViewIfNeeded();
        } else {
            // The block refers to this promise on the waiting thread's stack, which stays valid
            // because the wait below lasts until set_value. It is fulfilled even when the
            // controller has gone, or the caller would wait forever. The main thread must not be
            // blocked on this caller meanwhile.
            std::promise<void> loaded;
            std::weak_ptr<bool> alive = alive_;
            queue.async([this, alive, &loaded] {
                if (alive.lock()) loadViewIfNeeded();
                loaded.set_value();
            });
            loaded.get_future().wait();
        }
    }
    if (!pluginViewController) return nullptr;
    return pluginViewController->createAudioUnitWithComponentDescription(description, error);
}

void QXInitialAUViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    {
        std::lock_guard lock(audioUnitMutex_);
        audioUnit_ = std::move(unit);
    }
    std::weak_ptr<bool> alive = alive_;
    plat::MainQueue::main().async([this, alive] {
        // Reads the stored unit only now, so after two quick calls both blocks hand over the later
        // one.
        if (alive.lock() && pluginViewController) pluginViewController->setAudioUnit(audioUnit());
    });
}

std::shared_ptr<QXAudioUnit> QXInitialAUViewController::audioUnit() const {
    std::lock_guard lock(audioUnitMutex_);
    return audioUnit_;
}

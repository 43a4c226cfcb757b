#include "tools/snapshot/GenericEditorModesScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/interface/QXGenericEditorScene.h"

#include <string>

namespace snapshot {
namespace {

using Mode = GenericEditorModesScreen::Mode;

// The routing the x-ray screen plays: the first LFO moving the delay send.
constexpr const char* kModesScreenRouting = "LFO 1 > Delay Send";

// The root of the screen: once in a window it makes the editor the window's root controller and
// opens the mode's popover. It owns the editor and the unit; the editor goes first.
class GenericEditorModesStage : public plat::View {
public:
    GenericEditorModesStage(plat::Rect frame, Mode mode, std::shared_ptr<TZ1Unit> unit, std::shared_ptr<QXAUViewController> editor)
        : View(frame), mode_(mode), unit_(std::move(unit)), editor_(std::move(editor)) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    ~GenericEditorModesStage() override {
        scene_.reset();
        editor_.reset();
    }

    void didMoveToWindow() override {
        if (!window() || scene_) return;
        scene_ = std::make_unique<plat::WindowScene>(*window());
        scene_->setRootViewController(editor_);
        editor_->view().setFrame(bounds());
        window()->layoutIfNeeded();
        QXAUViewController& e = *editor_;
        auto select = [&](const char* outlet) {
            auto* b = e.outlet<QXButton>(outlet);
            if (b) b->setSelected(true);
            return b;
        };
        auto* rate = dynamic_cast<QXKnob*>(e.controlForIdentifier("lfoFreq"));
        auto* send = dynamic_cast<QXKnob*>(e.controlForIdentifier("delaySend"));
        switch (mode_) {
            case Mode::info:
                e.toggleInfoMode(select("infoButton"));
                if (rate) e.knobDidReceiveTouch(*rate);
                break;
            case Mode::learn:
                e.toggleMappingMode(select("mappingButton"));
                if (rate) e.knobDidSelectForMapping(*rate);
                break;
            case Mode::routing:
                e.toggleRoutingMode(select("destinationRoutingButton"));
                if (send) e.knobDidSelectModDestination(*send);
                break;
            case Mode::values:
                if (auto* lcd = dynamic_cast<QXLCDControl*>(e.controlForIdentifier("osc1Octave"))) e.lcdControlDidReceiveTouch(*lcd);
                break;
            case Mode::xray:
                e.toggleXRay(select("xRayButton"));
                e.updateXRayIfEnabled();
                break;
        }
        window()->layoutIfNeeded();
    }
    void willMoveToWindow(plat::Window* window) override {
        if (!window && scene_) {
            scene_->detachFromWindow();
            scene_.reset();
        }
    }

private:
    Mode mode_;
    std::shared_ptr<TZ1Unit> unit_;
    std::shared_ptr<QXAUViewController> editor_;
    std::unique_ptr<plat::WindowScene> scene_;
};

}  // namespace

std::shared_ptr<plat::View> GenericEditorModesScreen::build(plat::Size size, Mode mode) {
    galleryUseScratchHome();
    QXGenericEditorScene::registerScenes();
    auto editor = std::dynamic_pointer_cast<QXAUViewController>(
        plat::Storyboard::named(QXGenericEditorScene::kStoryboard)->instantiateInitialViewController());
    editor->loadViewIfNeeded();
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    editor->setAudioUnit(unit);
    auto& queue = plat::MainQueue::main();
    queue.runPending();

    // Routings in play: the x-ray rings follow the first; the routing menu shows both amounts.
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        if (mode == Mode::xray && p->displayName() == kModesScreenRouting) p->setValue(1.0f);
        if (mode == Mode::routing && p->displayName() == kModesScreenRouting) p->setValue(0.5f);
        if (mode == Mode::routing && p->displayName() == "ENV 2 > Delay Send") p->setValue(-0.3f);
    }
    plat::OfflineHost host(unit);
    if (host.prepare() == plat::AudioError::NoError) {
        host.setTempo(120);
        host.scheduleMIDI(0, {0x90, 57, 100});
        host.renderFrames(6000, 512);
    }
    editor->audioUnitDidChangeTempo(*unit, 120.0f);
    editor->audioUnitDidChangePitch(*unit, 57);
    editor->audioUnitDidChangePreset(*unit, plat::AudioUnitPreset{"[FACTORY]_PD_Glass Pad", 0});
    queue.runPending();
    return std::make_shared<GenericEditorModesStage>(plat::Rect{0, 0, size.width, size.height}, mode, unit, editor);
}

}  // namespace snapshot

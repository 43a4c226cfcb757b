#include "tools/snapshot/GenericEditorModesScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "tools/snapshot/GenericEditorScreen.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/editor/QXAUViewController.h"

#include <string>

namespace snapshot {
namespace {

using Mode = GenericEditorModesScreen::Mode;

// The routing the x-ray screen plays: the first LFO moving the delay send.
constexpr const char* kModesScreenRouting = "LFO 1 > Delay Send";

// The root of the screen: once in a window it makes the editor the window's root controller and
// opens the mode's popover. It owns the editor and the unit; the editor goes first.
class GenericEditorModesStage : public GalleryStage {
public:
    GenericEditorModesStage(plat::Rect frame, Mode mode, std::shared_ptr<TZ1Unit> unit, std::shared_ptr<QXAUViewController> editor)
        : GalleryStage(frame), mode_(mode), unit_(std::move(unit)), editor_(std::move(editor)) {}
    ~GenericEditorModesStage() override {
        releaseScene();
        editor_.reset();
    }

protected:
    void fillScene(plat::WindowScene& scene) override {
        scene.setRootViewController(editor_);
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

private:
    Mode mode_;
    std::shared_ptr<TZ1Unit> unit_;
    std::shared_ptr<QXAUViewController> editor_;
};

}  // namespace

std::shared_ptr<plat::View> GenericEditorModesScreen::build(plat::Size size, Mode mode) {
    // Routings in play: the x-ray rings follow the first; the routing menu shows both amounts.
    auto [unit, editor] = genericEditorPlayed(6000, [mode](TZ1Unit& played) {
        for (plat::Parameter* p : played.parameterTree()->allParameters()) {
            if (mode == Mode::xray && p->displayName() == kModesScreenRouting) p->setValue(1.0f);
            if (mode == Mode::routing && p->displayName() == kModesScreenRouting) p->setValue(0.5f);
            if (mode == Mode::routing && p->displayName() == "ENV 2 > Delay Send") p->setValue(-0.3f);
        }
    });
    return std::make_shared<GenericEditorModesStage>(plat::Rect{0, 0, size.width, size.height}, mode, unit, editor);
}

}  // namespace snapshot

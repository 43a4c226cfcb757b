#include "tools/snapshot/GenericEditorModesScreen.h"

#include "app/driver/AppDriver.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "tools/snapshot/GenericEditorScreen.h"
#include "ui/controls/QXButton.h"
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
        plat::Window& w = *window();
        double clock = 1.0;
        // Every state is reached by taps on the editor's own buttons and controls, as a user
        // reaches it: the driver's finger, half a second apart.
        AppDriver::Finger finger(w, [&](plat::Point p) {
            AppDriver::tapAt(w, p, clock);
            clock += 0.5;
        });
        auto tap = [&](plat::View* v) { finger.tap(v); };
        auto* rate = e.controlForIdentifier("lfoFreq");
        auto* send = e.controlForIdentifier("delaySend");
        switch (mode_) {
            case Mode::info:
                tap(e.outlet<QXButton>("infoButton"));
                tap(rate);
                break;
            case Mode::learn:
                tap(e.outlet<QXButton>("mappingButton"));
                tap(rate);
                break;
            case Mode::routing:
                tap(e.outlet<QXButton>("destinationRoutingButton"));
                tap(send);
                break;
            case Mode::values:
                tap(e.controlForIdentifier("osc1Octave"));
                break;
            case Mode::xray:
                tap(e.outlet<QXButton>("xRayButton"));
                // One refresh of the rings.
                plat::MainQueue::main().advanceBy(0.1);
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

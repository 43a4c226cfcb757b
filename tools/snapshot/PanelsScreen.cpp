#include "tools/snapshot/PanelsScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/interface/QXPanelScenes.h"
#include "ui/panels/QXModControlViewController.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/QXQuantizerSettingsViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"
#include "ui/panels/TSSettingsViewController.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

constexpr const char* kPanelsStoryboard = "PanelsSnapshot";

std::shared_ptr<TZ1Unit> panelsUnit() {
    galleryUseScratchHome();
    QXPanelScenes::registerScenes(kPanelsStoryboard);
    return std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
}

template <class Controller>
std::shared_ptr<Controller> panelsScene(const char* scene) {
    return std::dynamic_pointer_cast<Controller>(plat::Storyboard::named(kPanelsStoryboard)->instantiateViewController(scene));
}

std::shared_ptr<plat::View> panelsShow(plat::Size size, std::shared_ptr<TZ1Unit> unit, std::shared_ptr<plat::ViewController> panel,
                                       plat::Rect frame) {
    plat::MainQueue::main().runPending();
    // Owns the panel and the unit; the panel's view goes first.
    auto root = std::make_shared<GalleryOwningRoot>(plat::Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(plat::Color::hex(0x16181C));
    root->keep(std::move(unit));
    root->keep(panel);
    panel->view().setFrame(frame);
    root->addSubview(panel->sharedView());
    panel->view().layoutIfNeeded();
    return root;
}

// Sets a few routings of the product: for each source its n-th destination, so they differ.
void panelsSetRoutings(TZ1Unit& unit) {
    struct Routing {
        const char* source;
        int skip;
        float amount;
    };
    const Routing wanted[] = {{"LFO 1", 0, 0.45f}, {"ENV 2", 3, -0.3f}, {"WHEEL", 6, 0.8f}, {"VELOCITY", 10, 0.25f}, {"LFO 1", 14, -0.6f}};
    for (const Routing& r : wanted) {
        int seen = 0;
        const std::string prefix = std::string(r.source) + " > ";
        for (plat::Parameter* p : unit.parameterTree()->allParameters()) {
            if (p->displayName().rfind(prefix, 0) != 0) continue;
            if (seen++ == r.skip) {
                p->setValue(r.amount);
                break;
            }
        }
    }
}

}  // namespace

std::shared_ptr<plat::View> PanelsScreen::buildSettings(plat::Size size) {
    auto unit = panelsUnit();
    // Render resources give the page a sample rate and block size to show.
    plat::OfflineHost host(unit);
    (void)host.prepare();
    auto panel = panelsScene<TSSettingsViewController>(QXPanelScenes::kSettingsScene);
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    panel->viewWillAppear(false);
    return panelsShow(size, unit, panel, {0, 0, size.width, size.height});
}

std::shared_ptr<plat::View> PanelsScreen::buildMIDIOutput(plat::Size size) {
    auto unit = panelsUnit();
    for (const char* id : {"midiOutEnabled", "midiOutEnv1Enabled", "midiOutLFOEnabled"}) {
        if (plat::Parameter* p = galleryParameter(*unit, id)) p->setValue(1);
    }
    if (plat::Parameter* p = galleryParameter(*unit, "midiOutLFOAmount")) p->setValue(60);
    auto panel = panelsScene<TSMIDIOutputSettingsViewController>(QXPanelScenes::kMIDIOutputScene);
    panel->loadViewIfNeeded();
    panel->setAudioUnit(unit);
    panel->triggerOutputIndicator();
    return panelsShow(size, unit, panel, {0, 0, size.width, size.height});
}

std::shared_ptr<plat::View> PanelsScreen::buildMatrix(plat::Size size, bool withMatrix) {
    auto unit = panelsUnit();
    auto panel = panelsScene<QXModMatrixViewController>(QXPanelScenes::kModMatrixScene);
    if (withMatrix) {
        panelsSetRoutings(*unit);
        panel->setModMatrix(unit->getModMatrix());
    }
    panel->loadViewIfNeeded();
    panel->view().setFrame({0, 0, size.width, size.height});
    panel->setAudioUnit(unit);
    if (withMatrix) {
        if (QXDSPModMatrix* m = unit->getModMatrix()) {
            const auto rows = m->getActiveRows();
            const auto sources = m->getPublicSources();
            if (!rows.empty() && sources.size() > 1) {
                rows.front()->modSourceIndex.store(sources[1]->index);
                rows.front()->modAmount = 0.5f;
            }
        }
        panel->reload();
    }
    return panelsShow(size, unit, panel, {0, 0, size.width, size.height});
}

std::shared_ptr<plat::View> PanelsScreen::buildUserScale(plat::Size size) {
    auto unit = panelsUnit();
    unit->setQuantizerCustomScale({12, 14, 15, 17, 19, 20, 22});
    auto panel = panelsScene<QXQuantizerSettingsViewController>(QXPanelScenes::kUserScaleScene);
    panel->setAudioUnit(unit);
    panel->loadViewIfNeeded();
    const double x = (size.width - QXPanelScenes::kUserScaleSize.width) / 2;
    const double y = (size.height - QXPanelScenes::kUserScaleSize.height) / 2;
    return panelsShow(size, unit, panel, {x, y, QXPanelScenes::kUserScaleSize.width, QXPanelScenes::kUserScaleSize.height});
}

std::shared_ptr<plat::View> PanelsScreen::buildModControl(plat::Size size) {
    auto unit = panelsUnit();
    panelsSetRoutings(*unit);
    auto panel = std::make_shared<QXModControlViewController>();
    panel->audioUnit = unit;
    panel->setView(std::make_shared<plat::View>(plat::Rect{0, 0, 120, size.height - 24}));
    panel->view().setTintColor(plat::Color::hex(0xE8A33D));
    panel->loadUIForModSource("ENV 2");
    return panelsShow(size, unit, panel, {12, 12, 120, size.height - 24});
}

}  // namespace snapshot

#include "tools/snapshot/EditorScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/interface/TZ1EditorScene.h"

#include <string>

namespace snapshot {
namespace {

// The screen owns its editor and the unit; the editor goes first, leaving the unit.
class EditorScreenRoot : public plat::View {
public:
    EditorScreenRoot(plat::Rect frame, std::shared_ptr<TZ1Unit> unit, std::shared_ptr<TZ1PluginViewController> editor)
        : View(frame), unit_(std::move(unit)), editor_(std::move(editor)) {}
    ~EditorScreenRoot() override {
        while (!subviews().empty()) subviews().back()->removeFromSuperview();
        editor_.reset();
    }

private:
    std::shared_ptr<TZ1Unit> unit_;
    std::shared_ptr<TZ1PluginViewController> editor_;
};

void editorScreenSet(TZ1Unit& unit, const char* identifier, float value) {
    const auto tree = unit.parameterTree();
    if (!tree) return;
    for (plat::Parameter* p : tree->allParameters())
        if (p->identifier() == identifier) p->setValue(value);
}

}  // namespace

std::shared_ptr<plat::View> EditorScreen::build(plat::Size size, Variant variant) {
    galleryUseScratchHome();
    TZ1EditorScene::registerScenes();
    auto editor = std::dynamic_pointer_cast<TZ1PluginViewController>(
        plat::Storyboard::named(TZ1EditorScene::kDesktopStoryboard)->instantiateInitialViewController());
    if (variant == Variant::mono && editor) {
        // The theme is read from the editor's suite while its view loads.
        const auto suite = plat::UserDefaults::openSuite("group.halvarn.tessaryn");
        if (suite) suite->setInteger(TZ1PluginViewController::kColorThemeKey, 1);
    }
    editor->loadViewIfNeeded();
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    editor->setAudioUnit(unit);
    auto& queue = plat::MainQueue::main();
    queue.runPending();
    if (variant == Variant::mono) {
        if (const auto suite = plat::UserDefaults::openSuite("group.halvarn.tessaryn")) suite->setInteger(TZ1PluginViewController::kColorThemeKey, 0);
    }

    plat::OfflineHost host(unit);
    if (host.prepare() == plat::AudioError::NoError) {
        host.setTempo(120);
        host.scheduleMIDI(0, {0x90, 57, 100});
        host.renderFrames(4096, 512);
    }
    editor->audioUnitDidChangePreset(*unit, plat::AudioUnitPreset{"[FACTORY]_PD_Glass Pad", 0});
    if (variant == Variant::sync) {
        editorScreenSet(*unit, "lfoFreq", 12.5f);
        editorScreenSet(*unit, "lfoBPMSync", 1.0f);
        editorScreenSet(*unit, "osc1NoteSource", 2.0f);
    }
    queue.runPending();
    if (variant == Variant::seq && !editor->modSectionButtons.empty() && editor->modSectionButtons.size() > 1)
        editor->modSectionButtons[1]->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);

    auto root = std::make_shared<EditorScreenRoot>(plat::Rect{0, 0, size.width, size.height}, unit, editor);
    editor->view().setFrame({0, 0, size.width, size.height});
    root->addSubview(editor->sharedView());
    if (variant == Variant::page2)
        if (auto scroll = editor->instrumentScrollView.lock()) {
            scroll->setContentOffset({0, editor->pageHeight()}, false);
            editor->_updateScrollView(*scroll);
        }
    return root;
}

}  // namespace snapshot

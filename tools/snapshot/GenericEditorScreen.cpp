#include "tools/snapshot/GenericEditorScreen.h"

#include "app/driver/AppDriver.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/OfflineHost.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/interface/QXGenericEditorScene.h"

#include <string>

namespace snapshot {
namespace {

// Once in a window, taps the button it was given (the preset browser's), as a user opens the panel.
class GenericEditorScreenRoot : public GalleryOwningRoot {
public:
    GenericEditorScreenRoot(plat::Rect frame, std::shared_ptr<plat::View> button) : GalleryOwningRoot(frame), button_(std::move(button)) {}
    void didMoveToWindow() override {
        plat::Window* w = window();
        if (!w || !button_) return;
        w->layoutIfNeeded();
        AppDriver::tapAt(*w, AppDriver::centre(*button_), 1.0);
        button_.reset();
    }

private:
    std::shared_ptr<plat::View> button_;
};

}  // namespace

GenericEditorPlayed genericEditorPlayed(std::uint64_t frames, const std::function<void(TZ1Unit&)>& beforeNote) {
    galleryUseScratchHome();
    QXGenericEditorScene::registerScenes();
    auto editor = std::dynamic_pointer_cast<QXAUViewController>(
        plat::Storyboard::named(QXGenericEditorScene::kStoryboard)->instantiateInitialViewController());
    editor->loadViewIfNeeded();
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    editor->setAudioUnit(unit);
    auto& queue = plat::MainQueue::main();
    queue.runPending();

    // The unit selects a factory preset, as a host does, and tells its editor.
    for (const plat::AudioUnitPreset& preset : unit->factoryPresets())
        if (preset.name == "[FACTORY]_LD_Saw Lead") unit->setCurrentPreset(preset);
    // The unit sounds again once its preset change has settled.
    queue.runPending();
    queue.advanceBy(1.0);
    if (beforeNote) beforeNote(*unit);
    // A note through the offline host: the editor's scope takes every rendered buffer.
    plat::OfflineHost host(unit);
    if (host.prepare() == plat::AudioError::NoError) {
        host.setTempo(120);
        host.scheduleMIDI(0, {0x90, 57, 100});
        host.renderFrames(frames, 512);
    }
    queue.runPending();
    return {unit, editor};
}

std::shared_ptr<plat::View> GenericEditorScreen::build(plat::Size size, bool presetsInFront) {
    auto [unit, editor] = genericEditorPlayed(4096);

    // The screen owns its editor and the unit; the editor goes first, leaving the unit.
    auto root = std::make_shared<GenericEditorScreenRoot>(plat::Rect{0, 0, size.width, size.height},
                                                         presetsInFront ? editor->presetBrowseButton.lock() : nullptr);
    root->keep(unit);
    root->keep(editor);
    editor->view().setFrame({0, 0, size.width, size.height});
    root->addSubview(editor->sharedView());
    return root;
}

}  // namespace snapshot

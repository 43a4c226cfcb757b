/*
 * Makes the plug-in editor as a host would, feeds its unit a short rendered sequence and wraps it
 * all in a root view. The work has two stages: build sets the theme, parameters and sound, and the
 * taps that open a variant's mode wait until the root enters a window. The root shares ownership
 * of the controller, unit and offline host, because those later taps and renders still need them.
 */
#include "tools/snapshot/EditorScreen.h"

#include "app/driver/AppDriver.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/controls/QXButton.h"
#include "ui/editor/QXInitialAUViewController.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/interface/TZ1EditorScene.h"

#include <string>

namespace snapshot {
namespace {

// The screen owns the host's controller, its editor, the unit and the host rendering it; the
// editor goes first. Once in a window it taps the editor's own buttons into the variant's state.
class EditorScreenRoot : public plat::View {
public:
    EditorScreenRoot(plat::Rect frame, EditorScreen::Variant variant, std::shared_ptr<TZ1Unit> unit,
                     std::shared_ptr<QXInitialAUViewController> host, std::shared_ptr<plat::OfflineHost> offline)
        : View(frame), variant_(variant), unit_(std::move(unit)), host_(std::move(host)), offline_(std::move(offline)) {}
    ~EditorScreenRoot() override {
        while (!subviews().empty()) subviews().back()->removeFromSuperview();
        // Members are destroyed in reverse order of declaration, so without this line offline_
        // would be let go before host_.
        host_.reset();
    }
    // Runs on each change of window, including removal, so it acts only when there is a window and
    // only the first time. A second round of taps could switch the modes off again.
    void didMoveToWindow() override {
        plat::Window* w = window();
        if (!w || tapped_) return;
        tapped_ = true;
        auto editor = std::dynamic_pointer_cast<TZ1PluginViewController>(host_->pluginViewController);
        if (!editor) return;
        // The buttons need their final frames first, as each tap is aimed at a point in the
        // window.
        w->layoutIfNeeded();
        // The driver's finger at the centre of a view, half a second apart.
        double clock = 1.0;
        AppDriver::Finger finger(*w, [&](plat::Point p) {
            AppDriver::tapAt(*w, p, clock);
            clock += 0.5;
        });
        auto tap = [&](plat::View* v) { finger.tap(v); };
        // The bar's page button "2" scrolls to the second page.
        auto barButton = [&](const std::string& title) -> plat::View* {
            for (const auto& v : editor->view().subviews())
                for (const auto& b : v->subviews())
                    if (auto* button = dynamic_cast<QXButton*>(b.get());
                        button && button->titleForState(plat::ControlState::normal) == title)
                        return button;
            return nullptr;
        };
        if (variant_ == EditorScreen::Variant::page2) {
            tap(barButton("2"));
            // Moves the main queue's time on by a second after the tap, so the scroll can play out
            // before the layout below.
            plat::MainQueue::main().advanceBy(1.0);
        }
        switch (variant_) {
        case EditorScreen::Variant::seq:
            if (editor->modSectionButtons.size() > 1) tap(editor->modSectionButtons[1].get());
            break;
        case EditorScreen::Variant::mapping: tap(editor->outlet<QXButton>("mappingButton")); break;
        case EditorScreen::Variant::modmatrix: tap(editor->outlet<QXButton>("matrixButton")); break;
        case EditorScreen::Variant::xray:
            tap(editor->outlet<QXButton>("xrayButton"));
            // The rings show the modulation of the last rendered block: render a little more, then a frame.
            if (offline_) offline_->renderFrames(4096, 512);
            plat::MainQueue::main().advanceBy(0.1);
            break;
        default: break;
        }
        // Settles whatever the taps have opened or moved before the view is drawn.
        w->layoutIfNeeded();
    }

private:
    EditorScreen::Variant variant_;
    std::shared_ptr<TZ1Unit> unit_;
    std::shared_ptr<QXInitialAUViewController> host_;
    std::shared_ptr<plat::OfflineHost> offline_;
    bool tapped_ = false;
};

// Sets each parameter whose identifier matches. A name the tree doesn't have is passed over
// silently, so a misspelt one shows up only as a wrong picture.
void editorScreenSet(TZ1Unit& unit, const char* identifier, float value) {
    const auto tree = unit.parameterTree();
    if (!tree) return;
    for (plat::Parameter* p : tree->allParameters())
        if (p->identifier() == identifier) p->setValue(value);
}

// The same search by display name, used for the modulation routings that build names by source and
// target.
void editorScreenSetByName(TZ1Unit& unit, const char* name, float value) {
    const auto tree = unit.parameterTree();
    if (!tree) return;
    for (plat::Parameter* p : tree->allParameters())
        if (p->displayName() == name) p->setValue(value);
}

}  // namespace

std::shared_ptr<plat::View> EditorScreen::build(plat::Size size, Variant variant) {
    galleryUseScratchHome();
    TZ1EditorScene::registerScenes();
    // The theme is read from the editor's suite while its view loads.
    const auto suite = plat::UserDefaults::openSuite("group.halvarn.tessaryn");
    // Written before loadViewIfNeeded, because a later change would miss the loading view. It goes
    // back to 0 further down, ahead of the early return, so the mono choice doesn't stay in the
    // suite even when the editor fails to load.
    if (suite) suite->setInteger(TZ1PluginViewController::kColorThemeKey, variant == Variant::mono ? 1 : 0);

    // As a plug-in host: the principal controller loads the editor, which makes the unit.
    auto host = std::make_shared<QXInitialAUViewController>();
    host->loadViewIfNeeded();
    auto editor = std::dynamic_pointer_cast<TZ1PluginViewController>(host->pluginViewController);
    std::string error;
    auto unit = std::dynamic_pointer_cast<TZ1Unit>(host->createAudioUnitWithComponentDescription(TZ1Unit::kComponentDescription, &error));
    auto& queue = plat::MainQueue::main();
    // Runs what making the unit has queued before anything below relies on it.
    queue.runPending();
    if (suite) suite->setInteger(TZ1PluginViewController::kColorThemeKey, 0);
    // A blank view of the right size stands in when the controller or the unit is not of the
    // expected type.
    if (!editor || !unit) return std::make_shared<plat::View>(plat::Rect{0, 0, size.width, size.height});

    if (variant == Variant::sync) {
        editorScreenSet(*unit, "lfoFreq", 12.5f);
        editorScreenSet(*unit, "lfoBPMSync", 1.0f);
        editorScreenSet(*unit, "osc1NoteSource", 2.0f);
    }
    // A short sequence: a held note over the running step sequencer, so LEDs, steps and scope move.
    editorScreenSet(*unit, "seqEnabled", 1.0f);
    const int notes[8] = {0, 3, 7, 0, 10, 7, 3, 12};
    // Steps 2 and 5 get gate 0 and the other six get 1, so the pattern has two rests.
    for (int step = 0; step < 8; ++step) unit->setSequencerGate(step % 3 == 2 ? 0 : 1, notes[step], step, 0);
    auto offline = std::make_shared<plat::OfflineHost>(unit);
    if (offline->prepare() == plat::AudioError::NoError) {
        offline->setTempo(120);
        // A note-on for note 57 at velocity 100. No note-off follows, so the note is still held
        // when the picture is taken.
        offline->scheduleMIDI(0, {0x90, 57, 100});
        // At 44.1 kHz these 22350 frames are one beat at 120 bpm plus 300 frames, which stops the
        // render just past the beat.
        offline->renderFrames(44100 / 2 + 300, 512);
    } else {
        offline.reset();
    }
    // Set after the render above, so it is the extra blocks rendered in didMoveToWindow that carry
    // this modulation.
    if (variant == Variant::xray)
        for (const char* routing : {"LFO 1 > Delay Send", "LFO 1 > Reverb Send", "LFO 2 > Fall 1", "ENV 2 > Drive"})
            editorScreenSetByName(*unit, routing, 1.0f);
    queue.runPending();
    // Comes after the queue has run, so the editor refreshes from the state the render left
    // behind.
    editor->update();

    auto root = std::make_shared<EditorScreenRoot>(plat::Rect{0, 0, size.width, size.height}, variant, unit, host, offline);
    host->view().setFrame({0, 0, size.width, size.height});
    editor->view().setFrame({0, 0, size.width, size.height});
    root->addSubview(host->sharedView());
    return root;
}

}  // namespace snapshot

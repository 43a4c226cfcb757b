#include "tools/snapshot/SampleBrowserScreen.h"

#include "engine/blocks/QXSampleLibrary.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "tools/snapshot/AppScreen.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/browsers/QXSampleTableViewController.h"
#include "ui/interface/QXBrowserToolScenes.h"

#include <cmath>
#include <string>
#include <vector>

namespace snapshot {
namespace {

constexpr const char* kSampleScreenBoard = "SampleBrowserScreen";

// Keeps the controllers (and the unit) whose views it shows; the views go before them.
class SampleScreenRoot : public plat::View {
public:
    using View::View;
    ~SampleScreenRoot() override {
        while (!subviews().empty()) subviews().back()->removeFromSuperview();
        controllers.clear();
    }
    std::vector<std::shared_ptr<plat::ViewController>> controllers;
};

std::shared_ptr<SampleScreenRoot> sampleScreenRoot(plat::Size size) {
    auto root = std::make_shared<SampleScreenRoot>(plat::Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(plat::Color::hex(0x16181C));
    return root;
}

void sampleScreenShow(SampleScreenRoot& root, const std::shared_ptr<plat::ViewController>& controller, plat::Rect frame) {
    controller->loadViewIfNeeded();
    controller->view().setFrame(frame);
    root.addSubview(controller->sharedView());
    controller->beginAppearanceTransition(true, false);
    controller->endAppearanceTransition();
    root.controllers.push_back(controller);
}

// A few imported samples in the shared container: short tones of different formats.
void sampleScreenImports() {
    const auto container = plat::Paths::appGroupContainer(plat::Bundle::main().platformAppGroupIdentifier());
    if (!container) return;
    struct Tone {
        const char* name;
        int channels;
        double rate;
        double hz;
    };
    for (const Tone& t : {Tone{"Kick 808.wav", 1, 44100, 55}, Tone{"Field Recording.wav", 2, 48000, 220},
                          Tone{"Vox Chop.wav", 1, 22050, 440}}) {
        const int frames = static_cast<int>(t.rate / 10);
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
        for (int i = 0; i < frames; ++i) {
            left[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * M_PI * t.hz * i / t.rate));
            right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
        }
        const float* buffers[] = {left.data(), right.data()};
        plat::AudioFile::write16(*container + "/" + t.name, buffers, t.channels, frames, t.rate);
    }
}

std::shared_ptr<plat::NavigationController> sampleScreenBrowser(const plat::Storyboard& board, bool editing, int& reveal) {
    auto nav = std::dynamic_pointer_cast<plat::NavigationController>(
        board.instantiateViewController(QXBrowserToolScenes::kSampleBrowserNavigationScene));
    nav->loadViewIfNeeded();
    auto* browser = dynamic_cast<QXSampleTableViewController*>(nav->topViewController());
    browser->loadViewIfNeeded();
    auto& list = browser->library()->sampleList();
    auto rowOf = [&](const std::string& name) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->name == name) return static_cast<int>(i);
        return 0;
    };
    if (editing) {
        browser->toggleEditMode(nullptr);
        for (const char* n : {"Field Recording.wav", "Vox Chop.wav"})
            browser->tableView()->selectRowAtIndexPath(plat::IndexPath{0, rowOf(n)}, false, plat::TableViewScrollPosition::none);
    } else {
        browser->tableView()->selectRowAtIndexPath(plat::IndexPath{0, rowOf("Kick 808.wav")}, false,
                                                   plat::TableViewScrollPosition::none);
    }
    // Shown scrolled to the end, where the imported samples and the selection are.
    reveal = rowOf("Vox Chop.wav");
    return nav;
}

}  // namespace

std::shared_ptr<plat::View> SampleBrowserScreen::build(plat::Size size) {
    galleryUseScratchHome();
    sampleScreenImports();
    QXBrowserToolScenes::registerScenes(kSampleScreenBoard);
    auto board = plat::Storyboard::named(kSampleScreenBoard);
    auto root = sampleScreenRoot(size);
    const double gap = 12, w = (size.width - 3 * gap) / 2, h = size.height - 2 * gap;
    for (const bool editing : {false, true}) {
        int reveal = 0;
        auto nav = sampleScreenBrowser(*board, editing, reveal);
        sampleScreenShow(*root, nav, {editing ? 2 * gap + w : gap, gap, w, h});
        nav->view().layoutIfNeeded();
        if (auto* browser = dynamic_cast<QXSampleTableViewController*>(nav->topViewController())) {
            browser->tableView()->layoutIfNeeded();
            browser->tableView()->scrollToRowAtIndexPath({0, reveal}, plat::TableViewScrollPosition::bottom, false);
        }
    }
    plat::MainQueue::main().runPending();
    return root;
}

// Both opened in the application's preset browser by taps.
std::shared_ptr<plat::View> SampleBrowserScreen::buildRandomizer(plat::Size size) {
    return AppScreen::buildPanel(size, AppScreen::Panel::randomizer);
}

std::shared_ptr<plat::View> SampleBrowserScreen::buildExport(plat::Size size) {
    return AppScreen::buildPanel(size, AppScreen::Panel::presetExport);
}

}  // namespace snapshot

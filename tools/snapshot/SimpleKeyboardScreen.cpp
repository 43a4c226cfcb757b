#include "tools/snapshot/SimpleKeyboardScreen.h"

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/interface/QXKeyboardScene.h"
#include "ui/keyboard/QXKeyboardView.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Rect;

// Keeps the scene's controller alive as long as its view is shown.
class SimpleKeyboardSceneRoot : public plat::View {
public:
    using View::View;
    std::shared_ptr<plat::ViewController> controller;
};

// A picker in a titled panel, set up as its interface file does, then as the scale editor sets it.
std::shared_ptr<QXSimpleKeyboardView> simpleKeyboardScreenPicker(plat::View& root, const Rect& box,
                                                                 const std::string& title, int style,
                                                                 int orientation, int octaves) {
    auto panel = galleryPanel(root, box, title);
    auto kb = std::make_shared<QXSimpleKeyboardView>(Rect{12, 34, box.size.width - 24, box.size.height - 46});
    kb->style = style;
    kb->orientation = orientation;
    kb->lineWidth = 1;
    panel->addSubview(kb);
    kb->awakeFromNib();
    kb->setNumRows(1);
    kb->setOctaveRange(octaves);
    kb->octave = 1;
    kb->setRootNote(0);
    kb->setHighlightColor(galleryAccentColor());
    kb->setIndicatorColor(plat::Color::hex(0xE0483E));
    kb->setLayout(0);
    return kb;
}

}  // namespace

std::shared_ptr<plat::View> SimpleKeyboardScreen::build(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<plat::View>(Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(plat::Color::hex(0x16181C));
    const double left = 16, gap = 16;
    const double stackedWidth = 150;
    const double wideWidth = size.width - 2 * left - gap - stackedWidth;
    const double rowHeight = (size.height - 3 * gap) / 2;

    // The scale editor's picker: C, E, G and Bb picked; every E highlighted; indicators on C and G.
    auto piano = simpleKeyboardScreenPicker(*root, {left, gap, wideWidth, rowHeight},
                                            "Piano, two octaves: C E G Bb picked, E highlighted, indicators on C and G",
                                            0, 0, 2);
    piano->setLatchedKeys({12, 16, 19, 22});
    piano->highlightKeyWithNote(4, true);
    piano->setIndicatorForNote(0, true);
    piano->setIndicatorForNote(7, true);

    auto pads = simpleKeyboardScreenPicker(*root, {left, 2 * gap + rowHeight, wideWidth, rowHeight},
                                           "Pads, one octave: D F A picked, indicator on A", 1, 0, 1);
    for (int pc : {2, 5, 9}) pads->latchKeyWithNote(pc, true);
    pads->setIndicatorForNote(9, true);

    auto stacked = simpleKeyboardScreenPicker(*root, {left + wideWidth + gap, gap, stackedWidth, size.height - 2 * gap},
                                              "Stacked", 0, 1, 1);
    stacked->setLatchedKeys({12, 15, 19});
    stacked->setIndicatorForNote(3, true);
    return root;
}

std::shared_ptr<plat::View> SimpleKeyboardScreen::buildScene(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<SimpleKeyboardSceneRoot>(Rect{0, 0, size.width, size.height});
    root->controller = QXKeyboardScene::makeKeyboardController();
    std::shared_ptr<plat::View> scene = root->controller->view().shared();
    scene->setFrame({0, 0, size.width, size.height});
    root->addSubview(scene);
    scene->layoutIfNeeded();
    if (auto* kb = root->controller->outlet<QXKeyboardView>("keyboardView")) {
        kb->setControllerType(0);
        kb->setLayout(0);
        kb->setOctaveRange(3);
        // Glide (third button) and latch (eighth) switched on, as a player would; a chord latched.
        const auto& buttons = root->controller->outletCollection("toolbarButtons");
        for (std::size_t index : {std::size_t{2}, std::size_t{7}}) {
            auto* button = index < buttons.size() ? dynamic_cast<plat::Control*>(buttons[index].get()) : nullptr;
            if (!button) continue;
            button->setSelected(true);
            button->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
        }
        kb->setLatchedKeys({48, 52, 55});
    }
    return root;
}

}  // namespace snapshot

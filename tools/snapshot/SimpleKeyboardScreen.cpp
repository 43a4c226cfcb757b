/*
 * Builds three set-up variants of one note picker: a piano above pads on the left, and a tall
 * narrow stacked one on the right. Each goes through simpleKeyboardScreenPicker, which puts it in
 * a titled panel and brings it to a common state, and build then adds the picked keys, highlights
 * and indicators. The view tree owns the pickers, so the local pointers may end with build.
 */
#include "tools/snapshot/SimpleKeyboardScreen.h"

#include "platform/ui/graphics/Color.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Rect;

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
    // Called by hand because no interface file loads this view. Style, orientation and line width
    // are assigned before it, as loaded attributes would be; the setters follow.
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
    // The left column takes what the fixed stacked column and the margins leave: at 1000 wide,
    // 1000 - 32 - 16 - 150 = 802.
    const double wideWidth = size.width - 2 * left - gap - stackedWidth;
    const double rowHeight = (size.height - 3 * gap) / 2;

    // The scale editor's picker: C, E, G and Bb picked; every E highlighted; indicators on C and G.
    auto piano = simpleKeyboardScreenPicker(*root, {left, gap, wideWidth, rowHeight},
                                            "Piano, two octaves: C E G Bb picked, E highlighted, indicators on C and G",
                                            0, 0, 2);
    // These notes are pitch classes 0, 4, 7 and 10 raised by 12, whereas the highlight and
    // indicator calls below take the bare pitch class, as in 4 for E.
    piano->setLatchedKeys({12, 16, 19, 22});
    piano->highlightKeyWithNote(4, true);
    piano->setIndicatorForNote(0, true);
    piano->setIndicatorForNote(7, true);

    auto pads = simpleKeyboardScreenPicker(*root, {left, 2 * gap + rowHeight, wideWidth, rowHeight},
                                           "Pads, one octave: D F A picked, indicator on A", 1, 0, 1);
    // Picks the keys one by one by pitch class, without the octave that setLatchedKeys is given.
    for (int pc : {2, 5, 9}) pads->latchKeyWithNote(pc, true);
    pads->setIndicatorForNote(9, true);

    auto stacked = simpleKeyboardScreenPicker(*root, {left + wideWidth + gap, gap, stackedWidth, size.height - 2 * gap},
                                              "Stacked", 0, 1, 1);
    stacked->setLatchedKeys({12, 15, 19});
    stacked->setIndicatorForNote(3, true);
    return root;
}

}  // namespace snapshot

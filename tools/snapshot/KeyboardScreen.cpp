/*
 * Builds two screens of keyboards in titled boxes, one showing layouts at rest and one with keys
 * held. Both set the scratch home before they make a KeyboardScreenRoot, whose constructor creates
 * the unit that receives the keyboards' MIDI. The root's addKeyboard does the whole set-up of a
 * keyboard, from box to layout. For the played screen the touches wait on the main queue, because
 * key positions are asked for in window coordinates and the screen has no window until it has been
 * returned.
 */
#include "tools/snapshot/KeyboardScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Color;
using plat::Rect;

const Color kKeyboardScreenBackground = Color::hex(0x16181C);
const Color kKeyboardScreenPanel = Color::hex(0x202328);
const Color kKeyboardScreenEdge = Color::hex(0x2E3239);
const Color kKeyboardScreenLegend = Color::hex(0xC8CCD2);

// A titled box around one keyboard.
class KeyboardScreenBox : public plat::View {
public:
    // Not opaque, because draw leaves the corners outside the rounded panel unpainted and the
    // root's background has to show there.
    KeyboardScreenBox(Rect frame, std::string title) : View(frame), title_(std::move(title)) { setOpaque(false); }
    void draw(plat::DrawingContext& ctx, const Rect&) override {
        const Rect b = bounds();
        ctx.setFillColor(kKeyboardScreenPanel);
        ctx.setStrokeColor(kKeyboardScreenEdge);
        ctx.setLineWidth(1.0);
        ctx.beginPath();
        // The half-unit inset keeps the 1.0 wide border inside the bounds, since a stroke is
        // centred on its path.
        ctx.addRoundedRect({b.origin.x + 0.5, b.origin.y + 0.5, b.size.width - 1, b.size.height - 1}, 6.0);
        ctx.drawPath();
        plat::TextAttributes attributes;
        attributes.font = plat::Font::systemFont(13.0, plat::FontWeight::semibold);
        attributes.color = kKeyboardScreenLegend;
        plat::AttributedString(title_, attributes).drawAtPoint(ctx, {12, 7});
    }

private:
    std::string title_;
};

// The screen owns the unit the keyboards play; the views go first.
class KeyboardScreenRoot : public GalleryOwningRoot {
public:
    explicit KeyboardScreenRoot(Rect frame) : GalleryOwningRoot(frame) {
        setBackgroundColor(kKeyboardScreenBackground);
        // keep holds the owning reference, so unit_ can be a plain pointer. GalleryOwningRoot's
        // destructor removes the subviews before it drops the unit.
        unit_ = &keep(std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription));
    }
    TZ1Unit& unit() { return *unit_; }

    // A keyboard in a titled box, set up as an interface file would, then configured.
    std::shared_ptr<QXKeyboardView> addKeyboard(Rect box, const std::string& title, std::int64_t layout, int rows,
                                                int octaveRange) {
        auto panel = std::make_shared<KeyboardScreenBox>(box, title);
        addSubview(panel);
        auto kb = std::make_shared<QXKeyboardView>(Rect{8, 28, box.size.width - 16, box.size.height - 36});
        panel->addSubview(kb);
        kb->midiBlock = unit_->scheduleMIDIEventBlock();
        kb->awakeFromNib();
        kb->setControllerType(0);
        kb->setOctaveRange(octaveRange);
        kb->setNumRows(rows);
        // A gap is needed only between rows, so a single row gets none.
        kb->setRowSpacing(rows > 1 ? 4 : 0);
        kb->setLayout(layout);
        return kb;
    }

private:
    TZ1Unit* unit_ = nullptr;
};

// Presses a key of a keyboard through the window, as a finger would (window coordinates).
plat::TouchInput keyboardScreenTouch(const QXKeyboardView& kb, int note, std::int64_t id, double fx, double fy) {
    // Only builds the touch; the caller sends it. The first key with the note is used, and fx and
    // fy are fractions of its size: 0.5, 0.8 is the middle of the width, four fifths of the way
    // down.
    for (const auto& key : kb.keys()) {
        if (key->note != note) continue;
        const Rect f = key->convertRect(key->bounds(), nullptr);
        return {id, plat::TouchPhase::began, {f.origin.x + fx * f.size.width, f.origin.y + fy * f.size.height}, 2.0, 6.0};
    }
    // A note without a key still yields a touch, placed at -1, -1, outside every key.
    return {id, plat::TouchPhase::began, {-1, -1}, 0.0, 0.0};
}

}  // namespace

std::shared_ptr<plat::View> KeyboardScreen::build(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<KeyboardScreenRoot>(Rect{0, 0, size.width, size.height});
    const double w = size.width - 32;
    const double single = 112, dual = 160;
    double y = 12;
    struct Row {
        const char* title;
        std::int64_t layout;
        int rows;
    };
    const Row rows[] = {
        {"Piano", 0, 1}, {"Piano, two rows", 0, 2}, {"Chromatic row", 1, 1},
        {"Chromatic row, two rows", 1, 2}, {"Note grid in C major", 2, 1}, {"Note grid, two rows", 2, 2},
    };
    for (const Row& r : rows) {
        // Heights depend on the row count alone, not on size.height. The tops come to 12, 134,
        // 304, 426, 596 and 718, so the last box ends at 878 and a screen less tall than that cuts
        // it off.
        const double h = r.rows > 1 ? dual : single;
        root->addKeyboard({16, y, w, h}, r.title, r.layout, r.rows, 3);
        y += h + 10;
    }
    return root;
}

std::shared_ptr<plat::View> KeyboardScreen::buildPlayed(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<KeyboardScreenRoot>(Rect{0, 0, size.width, size.height});
    const double w = size.width - 32;
    auto piano = root->addKeyboard({16, 12, w, 130}, "Piano: a C major chord held", 0, 1, 3);
    auto grid = root->addKeyboard({16, 152, w, 250}, "Note grid, two rows: three fingers with their rings, velocity on",
                                  2, 2, 2);
    grid->velocityEnabled = true;
    grid->setLatchedKeys({62});
    // The touches go in once the screen is in its window.
    std::weak_ptr<QXKeyboardView> weakPiano = piano, weakGrid = grid;
    // Weak references let the screen go before the queue runs, in which case nothing is pressed.
    // Both keyboards sit under the same root, so checking the piano's window covers the grid too.
    plat::MainQueue::main().async([weakPiano, weakGrid] {
        auto p = weakPiano.lock();
        auto g = weakGrid.lock();
        if (!p || !g || !p->window()) return;
        plat::Window& window = *p->window();
        const double now = plat::MainQueue::main().now();
        // The six touches carry ids 1 to 6 across both calls, so the grid's fingers don't take
        // over the piano's. None is ended, which leaves all the keys held for the picture.
        window.sendTouches({keyboardScreenTouch(*p, 48, 1, 0.5, 0.8), keyboardScreenTouch(*p, 52, 2, 0.5, 0.8),
                            keyboardScreenTouch(*p, 55, 3, 0.5, 0.8)},
                           now);
        window.sendTouches({keyboardScreenTouch(*g, 43, 4, 0.5, 0.3), keyboardScreenTouch(*g, 50, 5, 0.5, 0.6),
                            keyboardScreenTouch(*g, 60, 6, 0.5, 0.5)},
                           now);
    });
    return root;
}

}  // namespace snapshot

#include "tools/snapshot/AppKeyboardScreen.h"

#include "tools/snapshot/AppScreen.h"
#include "tools/snapshot/AppScreenSupport.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/ui/widgets/Label.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace snapshot {
namespace {

using AppDriver::frameOf;
using Kind = AppKeyboardScreen::Kind;

constexpr double kCaptionHeight = 22;
constexpr double kGap = 10;
// The keyboard area's height at the main screen's size, its buttons included (see area()).
constexpr double kAreaHeight = 131;

// The application without a MIDI keyboard playing, its keyboard set up and played by taps and
// fingers; each picture is the keyboard area (or a part of the window) under a caption.
class KeyboardAlbum {
public:
    explicit KeyboardAlbum(plat::Size size) : album_(AppScreen::kMainSize, size, false), width_(size.width) {}

    plat::Window& window() { return album_.window().window(); }
    QXKeyboardView* keyboardOrNull() { return album_.app().keyboardView(); }
    QXKeyboardView& keyboard() { return *keyboardOrNull(); }
    std::shared_ptr<plat::View> screen() { return album_.screen(); }

    // KEYBOARD SETUP, the button of each row ("LAYOUT", "ROWS", "STRIP") with its title, KEYBOARD
    // SETUP again to close the panel.
    void setUp(const std::vector<std::pair<std::string, std::string>>& choices) {
        appScreenTapButton(window(), "KEYBOARD SETUP");
        for (const auto& [row, title] : choices) appScreenTap(window(), setupButton(row, title));
        appScreenTapButton(window(), "KEYBOARD SETUP");
    }
    plat::Button* setupButton(const std::string& row, const std::string& title) {
        // The keyboard's own buttons carry legends too (OCTAVES): the row whose button is beside it.
        for (plat::Label* legend : AppDriver::find<plat::Label>(window(), [&](plat::Label& l) { return l.text() == row; })) {
            const double y = AppDriver::centre(*legend).y;
            const auto found = AppDriver::find<plat::Button>(window(), [&](plat::Button& b) {
                return b.titleForState(plat::ControlState::normal).value_or("") == title && std::fabs(AppDriver::centre(b).y - y) < 13;
            }, true);
            if (!found.empty()) return found.front();
        }
        return nullptr;
    }

    // The keys a finger reaches, lowest note first.
    std::vector<QXKeyboardKey*> keys() {
        std::vector<QXKeyboardKey*> found;
        for (const auto& k : keyboard().keys())
            if (!k->isHidden() && AppDriver::reachable(window(), *k)) found.push_back(k.get());
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->note < b->note; });
        return found;
    }
    QXKeyboardKey* key(int note) {
        for (QXKeyboardKey* k : keys())
            if (k->note == note) return k;
        return nullptr;
    }
    // The lowest C with a whole octave above it on screen.
    int lowC() {
        for (QXKeyboardKey* k : keys())
            if (k->note % 12 == 0 && key(k->note + 11)) return k->note;
        return -1;
    }
    // A finger lands low on a key, below a piano's black keys.
    static plat::Point fingerOn(QXKeyboardKey& k, double fraction = -1) {
        const plat::Rect r = frameOf(k);
        if (fraction < 0) fraction = k.isBlackKey ? 0.5 : 0.8;
        return {r.midX(), r.minY() + r.height() * fraction};
    }
    // Fingers put down and kept down until lift().
    void hold(QXKeyboardKey* k, double fraction = -1) {
        if (!k) return;
        const plat::Point p = fingerOn(*k, fraction);
        album_.window().touchDown(nextFinger_, p, 2.0);
        held_.push_back({nextFinger_++, p});
        appScreenRun(0.3);
    }
    void lift() {
        for (const auto& [id, p] : held_) album_.window().touchUp(id, p);
        held_.clear();
        appScreenRun(0.3);
    }
    // A click on a key: down, a moment, up.
    void click(QXKeyboardKey* k) {
        if (!k) return;
        const plat::Point p = fingerOn(*k);
        album_.window().touchDown(nextFinger_, p);
        appScreenRun(0.1);
        album_.window().touchUp(nextFinger_++, p);
        appScreenRun(0.2);
    }

    // The keyboard area: the keys, the strip beside them and the buttons around them.
    plat::Rect area() {
        plat::Rect r = frameOf(keyboard());
        for (const char* title : {"OCT -", "KEYBOARD SETUP", "PANIC", "LATCH"})
            if (plat::Button* b = AppDriver::button(window(), title)) r = r.unionWith(frameOf(*b));
        const double top = std::max(0.0, r.minY() - 6), bottom = std::min(window().bounds().maxY(), r.maxY() + 6);
        return {0, top, window().bounds().width(), bottom - top};
    }
    // The picture of a rectangle of the window under a caption, below the last one.
    void keep(const std::string& caption, plat::Rect crop) {
        galleryCaption(*album_.screen(), {16, y_ + 4, width_ - 32, kCaptionHeight - 6}, caption, plat::TextAlignment::left);
        y_ += kCaptionHeight;
        crop.size.width = std::min(crop.width(), width_);
        album_.keep(crop, {(width_ - crop.width()) / 2, y_});
        y_ += crop.height() + kGap;
    }
    void keepArea(const std::string& caption) { keep(caption, area()); }
    plat::WindowScene& scene() { return *plat::WindowScene::forWindow(&window()); }

private:
    AppScreenAlbum album_;
    double width_;
    double y_ = kGap;
    std::int64_t nextFinger_ = 1;
    std::vector<std::pair<std::int64_t, plat::Point>> held_;
};

// PIANO, GRID and NOTES with one and two rows.
void keyboardScreenNotes(KeyboardAlbum& a) {
    a.setUp({{"LAYOUT", "PIANO"}, {"ROWS", "1"}, {"OCTAVES", "3"}});
    a.keepArea("PIANO, one row of three octaves");
    a.setUp({{"ROWS", "2"}, {"OCTAVES", "2"}});
    a.keepArea("PIANO, two rows of two octaves");
    a.setUp({{"LAYOUT", "GRID"}, {"ROWS", "1"}});
    a.keepArea("GRID: the chromatic row, two octaves");
    a.setUp({{"LAYOUT", "NOTES"}, {"ROWS", "2"}});
    a.keepArea("NOTES, two rows: the scale's notes on a grid");
}

// A chord held on the piano; keys latched with LATCH and fingers on a two-row grid with VEL on.
void keyboardScreenPlayed(KeyboardAlbum& a) {
    a.setUp({{"LAYOUT", "PIANO"}, {"ROWS", "1"}, {"OCTAVES", "2"}});
    const int c = a.lowC();
    for (int n : {c, c + 4, c + 7}) a.hold(a.key(n));
    a.keepArea("PIANO: a C major chord held by three fingers");
    a.lift();

    a.setUp({{"LAYOUT", "GRID"}, {"ROWS", "2"}, {"OCTAVES", "2"}});
    if (!a.keyboard().velocityEnabled) appScreenTapButton(a.window(), "VEL");
    appScreenTapButton(a.window(), "LATCH");
    const std::vector<QXKeyboardKey*> keys = a.keys();
    if (keys.size() > 20) {
        a.click(keys[4]);
        a.click(keys[keys.size() - 6]);
        a.hold(keys[9], 0.3);
        a.hold(keys[14], 0.7);
        a.hold(keys[keys.size() / 2 + 3], 0.5);
    }
    a.keepArea("GRID, two rows, VEL and LATCH on: two keys latched, three fingers held high and low");
    a.lift();
    appScreenTapButton(a.window(), "LATCH");
}

// SCALE, CHORD with a chord held, PADS, XY and KNOBS from the store's default mappings.
void keyboardScreenLayouts(KeyboardAlbum& a) {
    a.setUp({{"LAYOUT", "SCALE"}, {"ROWS", "2"}, {"OCTAVES", "2"}});
    a.keepArea("SCALE, two rows: the scale's notes as keys, named");
    a.setUp({{"LAYOUT", "CHORD"}, {"ROWS", "1"}});
    const std::vector<QXKeyboardKey*> keys = a.keys();
    if (!keys.empty()) a.hold(keys[keys.size() / 2]);
    a.keepArea("CHORD: a chord key held");
    a.lift();
    a.setUp({{"LAYOUT", "PADS"}, {"ROWS", "2"}});
    a.keepArea("PADS, two rows: the default drum mapping");
    a.setUp({{"LAYOUT", "XY"}, {"ROWS", "1"}});
    a.keepArea("XY: pads sending the default XY mapping's controllers");
    a.setUp({{"LAYOUT", "KNOBS"}, {"ROWS", "2"}});
    a.keepArea("KNOBS, two rows: the default CC mapping's knobs");
}

// The strip beside the keys: wheels, XY, strum over two latched keys; REPEAT's rate column.
void keyboardScreenStrips(KeyboardAlbum& a) {
    a.setUp({{"LAYOUT", "PIANO"}, {"ROWS", "1"}, {"OCTAVES", "2"}, {"STRIP", "WHEELS"}});
    a.keepArea("STRIP WHEELS: pitch and modulation wheels");
    a.setUp({{"STRIP", "XY"}});
    a.keepArea("STRIP XY: an XY controller");
    a.setUp({{"STRIP", "STRUM"}});
    appScreenTapButton(a.window(), "LATCH");
    const int c = a.lowC();
    a.click(a.key(c));
    a.click(a.key(c + 7));
    a.keepArea("STRIP STRUM: two keys latched for the strum key");
    appScreenTapButton(a.window(), "LATCH");
    a.setUp({{"STRIP", "NONE"}});
    appScreenTapButton(a.window(), "REPEAT");
    appScreenTapButton(a.window(), "1/8");
    a.keepArea("REPEAT: the note-repeat rates, 1/8 chosen");
    appScreenTapButton(a.window(), "REPEAT");
}

// KEYBOARD SETUP with the list of scales its SCALE display opens, then with the drum mappings
// its MAPPING chooser lists.
void keyboardScreenLists(KeyboardAlbum& a) {
    // The panel (the box around its LAYOUT legend) and the list opened from it.
    const auto around = [&] {
        plat::Rect r = a.area();
        const auto legends = AppDriver::find<plat::Label>(a.window(), [](plat::Label& l) { return l.text() == "LAYOUT"; });
        if (!legends.empty() && legends.front()->superview()) r = frameOf(*legends.front()->superview());
        const plat::Rect list = appScreenPopoverFrame(a.scene());
        if (list.width() > 0) r = r.unionWith(list);
        return r;
    };
    a.setUp({{"LAYOUT", "NOTES"}});
    appScreenTapButton(a.window(), "KEYBOARD SETUP");
    const auto displays = AppDriver::find<QXLCDControl>(a.window(), [](QXLCDControl& l) { return l.title().value_or("") == "Scale"; }, true);
    if (!displays.empty()) appScreenTap(a.window(), displays.front());
    appScreenRun(0.5);
    a.keep("KEYBOARD SETUP, NOTES: the list of scales a tap on SCALE opens", around());
    appScreenClickAside(a.window());
    if (plat::Button* pads = a.setupButton("LAYOUT", "PADS")) appScreenTap(a.window(), pads);
    QXKeyboardView& kb = a.keyboard();
    appScreenTapButton(a.window(), kb.drumMapping ? kb.drumMapping->name : "default");
    appScreenRun(0.5);
    a.keep("KEYBOARD SETUP, PADS: MAPPING's list of the store's drum mappings (a fresh store holds the default)", around());
}

}  // namespace

plat::Size AppKeyboardScreen::defaultSize(Kind kind) {
    // The pictures' heights at the main screen's size: the keyboard area, or KEYBOARD SETUP with
    // the list of scales above it and with the mapping list over it.
    std::vector<double> pictures;
    switch (kind) {
        case Kind::notes: pictures.assign(4, kAreaHeight); break;
        case Kind::played: pictures.assign(2, kAreaHeight); break;
        case Kind::layouts: pictures.assign(5, kAreaHeight); break;
        case Kind::strips: pictures.assign(4, kAreaHeight); break;
        case Kind::lists: pictures = {542, 190}; break;
    }
    double height = kGap;
    for (double h : pictures) height += kCaptionHeight + h + kGap;
    return {AppScreen::kMainSize.width, height};
}

std::shared_ptr<plat::View> AppKeyboardScreen::build(plat::Size size, Kind kind) {
    KeyboardAlbum album(size);
    if (!album.keyboardOrNull()) return album.screen();
    switch (kind) {
        case Kind::notes: keyboardScreenNotes(album); break;
        case Kind::played: keyboardScreenPlayed(album); break;
        case Kind::layouts: keyboardScreenLayouts(album); break;
        case Kind::strips: keyboardScreenStrips(album); break;
        case Kind::lists: keyboardScreenLists(album); break;
    }
    return album.screen();
}

}  // namespace snapshot

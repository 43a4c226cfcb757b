/*
 * Builds three screens of keyboards and value lists in titled panels, each under a
 * LayoutsScreenRoot that owns the unit and the objects the views point at. Each builder switches
 * to the scratch home first, because the root creates the unit in its constructor. Keyboards come
 * from addKeyboard with common settings, which the builder then changes to suit the panel. No
 * window exists while a screen is being built, so layoutsScreenPress puts its touches on the main
 * queue, to run after the returned root has been placed in a window.
 */
#include "tools/snapshot/KeyboardLayoutsScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/keyboard/KBMapping.h"
#include "ui/keyboard/QXKeyboardChordKey.h"
#include "ui/keyboard/QXKeyboardView.h"
#include "ui/keyboard/QXValueSelectTableViewController.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Color;
using plat::Rect;

const Color kLayoutsScreenBackground = Color::hex(0x16181C);

// The screen owns the unit its keyboards play and the parameters its displays show.
class LayoutsScreenRoot : public plat::View {
public:
    explicit LayoutsScreenRoot(Rect frame) : View(frame) {
        setBackgroundColor(kLayoutsScreenBackground);
        unit_ = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    }
    // The views leave while unit_, controllers_ and parameters_ still exist; left to ~View they
    // would go later, since a derived class's members are destroyed before its base. Taking the
    // last one each time keeps the loop valid as the list shrinks.
    ~LayoutsScreenRoot() override {
        while (!subviews().empty()) subviews().back()->removeFromSuperview();
    }
    TZ1Unit& unit() { return *unit_; }

    std::shared_ptr<QXKeyboardView> addKeyboard(Rect box, const std::string& title) {
        auto panel = galleryPanel(*this, box, title);
        // Leaves 28 at the top for the title and 8 on the other sides: in a box 150 high the
        // keyboard is 114 high and ends at 142.
        auto kb = std::make_shared<QXKeyboardView>(Rect{8, 28, box.size.width - 16, box.size.height - 36});
        kb->setTintColor(galleryMainColor());
        panel->addSubview(kb);
        kb->midiBlock = unit_->scheduleMIDIEventBlock();
        // The view is made in code, so awakeFromNib is called by hand. The values after it are a
        // common start that a builder may replace, as buildColumns does with the controller type.
        kb->awakeFromNib();
        kb->setControllerType(0);
        kb->setScale(1);
        kb->setRootNote(0);
        kb->setNumRows(1);
        return kb;
    }
    void keepParameter(std::unique_ptr<plat::Parameter> p) { parameters_.push_back(std::move(p)); }
    void keepController(std::shared_ptr<plat::ViewController> c) { controllers_.push_back(std::move(c)); }

private:
    // Members are destroyed in reverse order, so controllers_ lets go of the lists before
    // parameters_ frees the parameters they were given as raw pointers.
    std::vector<std::unique_ptr<plat::Parameter>> parameters_;
    std::vector<std::shared_ptr<plat::ViewController>> controllers_;
    std::shared_ptr<TZ1Unit> unit_;
};

// The vectors run in parallel: entry i of each belongs to the same control. Without types that
// vector stays empty.
std::shared_ptr<KBMapping> layoutsScreenMapping(const char* name, std::vector<int> notes, std::vector<std::string> labels,
                                                std::vector<int> types = {}) {
    auto m = std::make_shared<KBMapping>(name);
    m->notes = std::move(notes);
    m->labels = std::move(labels);
    m->types = std::move(types);
    return m;
}

// Presses the centre of a key through the window once the screen is in it.
void layoutsScreenPress(const std::shared_ptr<QXKeyboardView>& kb, std::vector<int> notes, std::int64_t firstId) {
    // The queued block holds a weak reference, so it doesn't keep a dropped screen alive. A
    // keyboard that is gone or not yet in a window gets no press, and there is no second try.
    std::weak_ptr<QXKeyboardView> weak = kb;
    plat::MainQueue::main().async([weak, notes, firstId] {
        auto k = weak.lock();
        if (!k || !k->window()) return;
        std::vector<plat::TouchInput> touches;
        // Ids count up from firstId, one for each note that has a key; a note without a key is
        // skipped and uses no id. No touch is ended here, so the keys stay down.
        std::int64_t id = firstId;
        for (int note : notes)
            for (const auto& key : k->keys())
                if (key->note == note) {
                    const Rect f = key->convertRect(key->bounds(), nullptr);
                    touches.push_back({id++, plat::TouchPhase::began,
                                       {f.origin.x + f.size.width / 2, f.origin.y + f.size.height * 0.6}, 2.0, 6.0});
                    break;
                }
        k->window()->sendTouches(touches, plat::MainQueue::main().now());
    });
}

}  // namespace

std::shared_ptr<plat::View> KeyboardLayoutsScreen::buildLayouts(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<LayoutsScreenRoot>(Rect{0, 0, size.width, size.height});
    const double w = size.width - 32;
    // The top of the next panel. Each step is a panel's height plus a gap of 10, giving 12, 172,
    // 332, 562 and 772; the last panel takes the rest down to a margin of 12, which is 216 at a
    // height of 1000.
    double y = 12;
    auto scale = root->addKeyboard({16, y, w, 150}, "Scale keys, C major, two rows");
    scale->setNumRows(2);
    scale->setRowSpacing(4);
    scale->setLayout(3);
    y += 160;
    auto chord = root->addKeyboard({16, y, w, 150}, "Chord keys, C major, seventh chords, a chord held");
    chord->setChordType(3);
    chord->setLayout(4);
    layoutsScreenPress(chord, {41}, 1);
    y += 160;
    auto pads = root->addKeyboard({16, y, w, 220}, "Drum pads from a mapping of 16");
    std::vector<int> drumNotes;
    std::vector<std::string> drumLabels;
    const char* names[] = {"KICK", "RIM", "SNARE", "CLAP", "SNARE 2", "LOW TOM", "HAT", "MID TOM",
                           "PEDAL", "HI TOM", "OPEN HAT", "CRASH", "RIDE", "CHINA", "BELL", "SPLASH"};
    for (int i = 0; i < 16; ++i) {
        drumNotes.push_back(36 + i);
        drumLabels.emplace_back(names[i]);
    }
    pads->setMapping(layoutsScreenMapping("drums", drumNotes, drumLabels), 5);
    pads->setNumRows(2);
    pads->setLayout(5);
    y += 230;
    auto xy = root->addKeyboard({16, y, w, 200}, "XY pads: controllers 74 and 71, mod and pitch wheel");
    xy->setMapping(layoutsScreenMapping("xy", {74, 71, 1, 2}, {"CUTOFF", "RESONANCE", "", ""}), 6);
    xy->xyTypeA = 0;
    xy->xyTypeB = 2;
    xy->setLayout(6);
    y += 210;
    auto cc = root->addKeyboard({16, y, w, size.height - y - 12}, "CC knobs and buttons, one page of 16 in two rows");
    std::vector<int> ccNotes, ccTypes;
    std::vector<std::string> ccLabels;
    for (int i = 0; i < 16; ++i) {
        ccNotes.push_back(20 + i);
        // The place in a row of eight picks label and type: 0 to 5 are numbered with type 0, 6 is
        // HOLD with type 1, 7 is PUSH with type 2. So i = 9 gives "CC 29", and i = 14 gives HOLD
        // on 34.
        ccLabels.push_back(i % 8 >= 6 ? (i % 8 == 6 ? "HOLD" : "PUSH") : "CC " + std::to_string(20 + i));
        ccTypes.push_back(i % 8 == 6 ? 1 : i % 8 == 7 ? 2 : 0);
    }
    cc->setMapping(layoutsScreenMapping("cc", ccNotes, ccLabels, ccTypes), 7);
    cc->setNumRows(2);
    cc->setLayout(7);
    return root;
}

std::shared_ptr<plat::View> KeyboardLayoutsScreen::buildColumns(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<LayoutsScreenRoot>(Rect{0, 0, size.width, size.height});
    const double w = (size.width - 48) / 2;
    const double h = 200;
    struct Column {
        const char* title;
        int type;
        int position;
    };
    const Column columns[] = {
        {"Wheels on the left", 1, 0}, {"Wheels on the right", 1, 1},
        {"XY controller on the left", 2, 0}, {"XY controller on the right", 2, 1},
        {"Strum key on the left, two keys held", 3, 0}, {"Strum key on the right, two keys held", 3, 1},
    };
    auto xyMap = layoutsScreenMapping("xy", {74, 71}, {"CUTOFF", "RESONANCE"});
    for (int i = 0; i < 6; ++i) {
        const Column& c = columns[i];
        // Two boxes to a row: at a width of 1200, w is 576 and i = 3 lands at x 608, y 224.
        const Rect box{16 + (i % 2) * (w + 16), 12 + (i / 2) * (h + 12), w, h};
        auto kb = root->addKeyboard(box, c.title);
        kb->setOctaveRange(1);
        kb->setLayout(2);
        kb->setControllerWidth(110);
        kb->setControllerPosition(c.position);
        kb->setControllerType(c.type);
        if (c.type == 2) kb->setMapping(xyMap, 2);
        // Ids step by ten per keyboard, so the strum panels use 50, 51 and 60, 61 and share none
        // within the window.
        if (c.type == 3) layoutsScreenPress(kb, {36, 43}, 10 * (i + 1));
    }
    const double y = 12 + 3 * (h + 12);
    auto repeat = root->addKeyboard({16, y, w, size.height - y - 12}, "Note-repeat rates, 1/8 chosen");
    repeat->repeatRate = 4;
    repeat->setOctaveRange(1);
    repeat->setLayout(2);
    repeat->setNoteRepeatEnabled(true);
    auto arp = root->addKeyboard({32 + w, y, w, size.height - y - 12}, "Arpeggiator displays");
    TZ1Unit& unit = root->unit();
    // These pointers are borrowed from the unit, which the root keeps until its views are gone.
    // galleryParameter gives null for an unknown identifier.
    arp->arpRate = galleryParameter(unit, "lfoFreq");
    arp->arpMode = galleryParameter(unit, "voiceMode");
    arp->arpGate = galleryParameter(unit, "env1Release");
    arp->setOctaveRange(1);
    arp->setLayout(2);
    arp->setArpEnabled(true);
    return root;
}

std::shared_ptr<plat::View> KeyboardLayoutsScreen::buildValueList(plat::Size size) {
    galleryUseScratchHome();
    auto root = std::make_shared<LayoutsScreenRoot>(Rect{0, 0, size.width, size.height});
    const char* titles[] = {"MODE: five value names", "RATE: a maximum of 100 in tens"};
    for (int i = 0; i < 2; ++i) {
        auto panel = galleryPanel(*root, {16 + i * 252.0, 12, 236, size.height - 24}, titles[i]);
        auto list = std::make_shared<QXValueSelectTableViewController>();
        if (i == 0) {
            list->setValues(std::vector<std::string>{"UP", "DOWN", "UP/DWN", "RND", "ORDER"});
        } else {
            auto param = plat::ParameterTree::createParameter("arpRate", "Rate", 1, 0, 100, plat::ParameterUnit::Generic);
            // The list gets a raw pointer, so the root must take the parameter over. Moving the
            // unique_ptr leaves the parameter where it is, and the pointer stays good.
            list->setAUParameter(param.get());
            root->keepParameter(std::move(param));
        }
        plat::View& table = list->view();
        // Counted after the values are set. The popover is as tall as its rows but at most
        // size.height - 76: at 420 it ends no lower than 384 in a panel 396 high.
        const double rows = list->rowCount() * QXValueSelectTableViewController::kRowHeight;
        auto popover = std::make_shared<plat::View>(Rect{28, 40, 180, std::min(rows, size.height - 76)});
        popover->setBackgroundColor(galleryMainColor().withAlpha(0.35));
        popover->setCornerRadius(6.0);
        popover->setClipsToBounds(true);
        panel->addSubview(popover);
        table.setFrame(popover->bounds());
        table.setTintColor(galleryMainColor());
        popover->addSubview(list->sharedView());
        root->keepController(list);
    }
    return root;
}

}  // namespace snapshot

/*
 * Assembles an engine on in-memory devices, puts the real main screen on it, and then drives that
 * screen by searching the window's views and sending it touches and scrolls. The finders share one
 * walk over the visible views, and some narrow it to what a touch reaches. The controllers take
 * their engine from static settings that point into the HeadlessEngine, so it must outlive the
 * screen started on it.
 */
#include "app/driver/AppDriver.h"

#include "app/QXAudioSettingsViewController.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableView.h"

namespace AppDriver {

HeadlessEngine::HeadlessEngine(Options options) : session(std::make_unique<plat::AudioSession>()) {
    // The factory runs when the session makes its device, so device stays null until then and
    // play() returns no samples. The session gets ownership and only a raw pointer is kept here.
    // options is captured by value because the constructor's argument is gone by the time of a
    // later call.
    session->setDeviceFactory([this, options] {
        auto made = std::make_unique<plat::ManualAudioDevice>(options.outputName, options.outputChannels);
        device = made.get();
        return made;
    });
    auto layer = std::make_unique<plat::InMemoryMIDIBackend>();
    // Taken before the move below, which leaves layer empty.
    backend = layer.get();
    midi = std::make_unique<QXMidiEngine>(std::move(layer));
    if (!options.sharedMapper) ownMapper = std::make_unique<QXMidiMapper>();
    // ownMapper exists exactly when sharedMapper is false, so mapper is set either way.
    mapper = options.sharedMapper ? &QXMidiMapper::sharedObject() : ownMapper.get();
    registry = std::make_unique<plat::ComponentRegistry>();
    engine = std::make_unique<QXAudioEngine>(*midi, *session, *registry, *mapper);
    engine->setManualTapDelivery(true);
    QXAppViewController::useEngine(engine.get(), registry.get(), midi.get(), mapper);
    QXAudioSettingsViewController::useSession(session.get());
}

// The static pointers are cleared first, so no controller is handed an engine that is going away.
// The engine was built on the MIDI engine, session, registry and mapper, so it is destroyed before
// them.
HeadlessEngine::~HeadlessEngine() {
    QXAppViewController::useEngine(nullptr, nullptr);
    QXAudioSettingsViewController::useSession(nullptr);
    engine.reset();
    registry.reset();
    ownMapper.reset();
    midi.reset();
    session.reset();
}

std::shared_ptr<TZ1AppViewController> HeadlessEngine::start(plat::WindowScene& scene) {
    auto root = std::dynamic_pointer_cast<TZ1AppViewController>(
        plat::Storyboard::named(QXAppViewController::kStoryboard)->instantiateInitialViewController());
    scene.setRootViewController(root);
    // Loading runs viewDidLoad, which embeds the editor and configures the engine; the layout
    // after it then places what was added.
    if (root) root->loadViewIfNeeded();
    scene.window().layoutIfNeeded();
    return root;
}

std::vector<float> HeadlessEngine::play(double seconds, bool clock) {
    std::vector<float> left;
    // Whole buffers only: one second gives 44100 / 256 = 172.27, so 172 buffers and 44032 samples.
    const int buffers = static_cast<int>(seconds * 44100.0 / 256.0);
    for (int i = 0; i < buffers && device; ++i) {
        device->step(256);
        left.insert(left.end(), device->output(0).begin(), device->output(0).begin() + 256);
        engine->engine()->drainTap();
        // The clock moves once per 16 buffers, 4096 frames or about 93 ms, and not for a last
        // group that is not full: 172 buffers move it 10 times.
        if (clock && i % 16 == 15 && plat::MainQueue::main().usesVirtualClock()) plat::MainQueue::main().advanceBy(16 * 256 / 44100.0);
    }
    return left;
}

// Converting to a null view gives window coordinates, which is what the touches are sent in.
plat::Rect frameOf(plat::View& v) { return v.convertRect(v.bounds(), nullptr); }

plat::Point centre(plat::View& v) {
    const plat::Rect r = frameOf(v);
    return {r.midX(), r.midY()};
}

// Only the centre is tested, so a partly covered view still counts while its middle is free; a
// view with an empty frame never does.
bool reachable(plat::Window& window, plat::View& v) {
    const plat::Rect r = frameOf(v);
    if (r.width() <= 0 || r.height() <= 0 || !window.bounds().contains({r.midX(), r.midY()})) return false;
    plat::View* hit = window.hitTest({r.midX(), r.midY()}, nullptr);
    return hit && (hit == &v || hit->isDescendantOf(&v) || v.isDescendantOf(hit));
}

plat::Button* button(plat::Window& window, const std::string& title) {
    const auto found = find<plat::Button>(
        window, [&](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == title; }, true);
    return found.empty() ? nullptr : found.back();
}

std::vector<plat::TableViewCell*> cells(plat::Window& window, const std::string& text) {
    return find<plat::TableViewCell>(window, [&](plat::TableViewCell& c) {
        if (!c.textLabel()) return false;
        const std::string& t = c.textLabel()->text();
        // The 2 is the length of ". ", so at least one character must stand before it: "1. FM
        // Bass" matches "FM Bass", but ". FM Bass" does not.
        return t == text || (t.size() > text.size() + 2 && t.ends_with(". " + text));
    });
}

plat::TableViewCell* cell(plat::Window& window, const std::string& text) {
    plat::TableViewCell* last = nullptr;
    for (plat::TableViewCell* c : cells(window, text))
        if (reachable(window, *c)) last = c;
    return last;
}

plat::TableViewCell* revealCell(plat::Window& window, const std::string& text) {
    for (int turn = 0; turn < 8; ++turn) {
        const auto rows = cells(window, text);
        for (plat::TableViewCell* row : rows)
            if (reachable(window, *row)) return row;
        // The list on top (drawn last) that a finger reaches, turned towards the row or on by
        // most of its height when the row is not made yet.
        const auto lists = find<plat::TableView>(window, {}, true);
        bool turned = false;
        if (!lists.empty()) {
            plat::TableView* list = lists.back();
            const plat::Rect shown = frameOf(*list);
            // A row not made yet is looked for by three quarters of the list's height, so a
            // quarter of the old content stays in view. A row that exists gives the exact distance
            // instead: its middle at 700 in a list centred at 300 scrolls by 400.
            double by = shown.height() * 0.75;
            for (plat::TableViewCell* row : rows)
                if (row->isDescendantOf(list)) by = frameOf(*row).midY() - shown.midY();
            turned = window.sendScroll({shown.midX(), shown.midY()}, 0, by, false);
        }
        // A scroll that nothing took brings no new rows, so the search ends before its eight turns
        // are used up.
        if (!turned) return nullptr;
        // Gives work waiting on the virtual clock time to run before the rows are looked at again.
        if (plat::MainQueue::main().usesVirtualClock()) plat::MainQueue::main().advanceBy(0.5);
        window.layoutIfNeeded();
    }
    return nullptr;
}

plat::TableViewCell* rowBelow(plat::Window& window, const std::string& header) {
    const auto labels = find<plat::Label>(window, [&](plat::Label& l) { return l.text() == header; }, true);
    if (labels.empty()) return nullptr;
    const double below = frameOf(*labels.front()).maxY();
    plat::TableViewCell* nearest = nullptr;
    for (plat::TableViewCell* c : find<plat::TableViewCell>(window, {}, true)) {
        const double top = frameOf(*c).minY();
        // The slack of 1 admits a row that slightly overlaps the header: with the header ending at
        // 100, a top of 99 still counts. The smallest such top wins, whatever the drawing order.
        if (top >= below - 1 && (!nearest || top < frameOf(*nearest).minY())) nearest = c;
    }
    return nearest;
}

bool showsText(plat::Window& window, const std::string& text) {
    return !find<plat::Label>(window, [&](plat::Label& l) { return l.text().find(text) != std::string::npos; }, true).empty();
}

void tapAt(plat::Window& window, plat::Point p, double time) {
    window.sendTouches({{1, plat::TouchPhase::began, p, 0, 0}}, time);
    window.sendTouches({{1, plat::TouchPhase::ended, p, 0, 0}}, time + 0.05);
}

bool Finger::tap(plat::View* v) {
    if (!v) return false;
    touch_(centre(*v));
    return true;
}

bool Finger::tapBarItem(const std::string& title) {
    const auto found = find<plat::BarItemView>(window_, [&](plat::BarItemView& b) { return b.item().displayTitle() == title; });
    return !found.empty() && tap(found.back());
}

// A tab is not searched for as a view: its rectangle is asked of the bar by index and converted to
// window coordinates. The first bar with a matching title wins.
bool Finger::tapTab(const std::string& title) {
    for (plat::TabBar* bar : find<plat::TabBar>(window_))
        for (std::size_t i = 0; i < bar->items().size(); ++i)
            if (bar->items()[i]->title() == title) {
                const plat::Rect r = bar->convertRect(bar->tabRect(static_cast<int>(i)), nullptr);
                touch_({r.midX(), r.midY()});
                return true;
            }
    return false;
}

}  // namespace AppDriver

/*
 * Works the running application through simulated taps, drags, typing and MIDI bytes, and returns
 * views that show the state it ends in. The main, preset, device and MIDI screens hand an
 * AppScreenStage a callback that starts the application and then operates it. The preset lists,
 * preset menu, panels and samples instead drive the window of an AppScreenAlbum and keep
 * rectangles of it at chosen places in the album's screen. The small screens run no application
 * and put three view controllers side by side in a plain view. Steps find their controls by title
 * or type in what the step before left on screen, so their order matters, and appScreenRun between
 * them gives the interface time to catch up.
 */
#include "tools/snapshot/AppScreen.h"

#include "app/driver/AppDriver.h"
#include "tools/snapshot/AppScreenSupport.h"

#include "app/AppMainScene.h"
#include "app/QXAboutViewController.h"
#include "app/QXAudioEngine.h"
#include "app/QXLaunchViewController.h"
#include "app/QXPresetStorageSelectorViewController.h"
#include "app/TZ1AppViewController.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/AudioSession.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/link/LinkSession.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/MailComposeViewController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/Switch.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "platform/ui/widgets/TextField.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/browsers/QXPresetTableViewPresetCell.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXKnob.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace snapshot {

namespace {

using AppDriver::frameOf;
using AppDriver::reachable;

// SAVE, "Save as...", the category, the name typed, OK: a user preset of the current sound.
void appScreenSaveAs(plat::OffscreenWindow& window, const std::string& category, const std::string& name) {
    // Each tap opens the list the next one searches, so the order is fixed. If no text field turns
    // up the function returns early, saving nothing and leaving open whatever the taps opened.
    plat::Window& w = window.window();
    appScreenTapButton(w, "SAVE");
    appScreenTapCell(w, "Save as...");
    appScreenTapCell(w, category);
    const auto fields = AppDriver::find<plat::TextField>(w, [](plat::TextField&) { return true; });
    if (fields.empty()) return;
    appScreenTap(w, fields.front());
    window.typeText(name);
    // OK comes after the typing because the name goes into the field tapped just before.
    appScreenTapButton(w, "OK");
    appScreenRun(0.5);
}

// ROUTING, then on a few knobs a source of the knob's routing menu dragged to an amount and Done;
// the mode is ended after.
void appScreenRoute(plat::OffscreenWindow& window) {
    plat::Window& w = window.window();
    appScreenTapButton(w, "ROUTING");
    // Only knobs bound to a parameter are candidates. The list is gathered once, before any menu
    // opens, so a menu's own controls never enter it.
    const auto knobs = AppDriver::find<QXKnob>(w, [](QXKnob& k) { return k.auParameter() != nullptr; });
    // Five routes on the first knobs whose menu opens, each from another source.
    const struct {
        // Index of the menu row to drag, wrapped to the number of rows found.
        std::size_t source;
        // Horizontal drag distance from the slider's middle; a negative value drags to the left.
        double by;
    } routes[] = {{0, 40}, {3, -30}, {1, 60}, {5, 25}, {2, -50}};
    // Counts routes made, not knobs tried: a knob that is skipped uses up no entry of the table.
    std::size_t made = 0;
    // Tries knobs 2, 5, 8 and so on, which spreads the routes over the editor, and stops after
    // five routes or at the end of the list.
    for (std::size_t k = 2; k < knobs.size() && made < std::size(routes); k += 3) {
        if (!reachable(w, *knobs[k])) continue;
        // A menu's Done may end the mode: ROUTING again.
        if (plat::Button* routing = AppDriver::button(w, "ROUTING"); routing && !routing->isSelected()) appScreenTap(w, routing);
        // The tap has to come while ROUTING is selected, which the check above ensures; the rows
        // searched for next belong to the routing menu it opens.
        appScreenTap(w, knobs[k]);
        // A usable row has a value label and a slider a finger can reach, so rows scrolled out of
        // reach are not dragged.
        const auto rows = AppDriver::find<QXModRoutingSourceTableCell>(w, [&](QXModRoutingSourceTableCell& c) {
            return c.valueLabel() && c.slider() && reachable(w, *c.slider());
        });
        if (rows.empty()) {
            // Not a destination: whatever opened closes on a click below the editor.
            if (!appScreenFinger(w).tapBarItem("Done")) appScreenTouch(w, {4, w.bounds().maxY() - 4});
            continue;
        }
        // Takes the next route and moves the counter on. With four rows found, source 5 becomes 5
        // % 4 = 1, the second row, so a short menu never gives an index out of range.
        const auto& r = routes[made++];
        const plat::Rect slider = frameOf(*rows[r.source % rows.size()]->slider());
        window.drag({slider.midX(), slider.midY()}, {slider.midX() + r.by, slider.midY()}, 8);
        appScreenRun(0.5);
        appScreenFinger(w).tapBarItem("Done");
    }
    // Taps ROUTING only while it is still selected, since Done may already have ended the mode and
    // another tap would then start it again.
    if (plat::Button* routing = AppDriver::button(w, "ROUTING"); routing && routing->isSelected()) appScreenTap(w, routing);
}

// The star of a preset row.
bool appScreenTapStar(plat::Window& window, const std::string& preset) {
    // A preset that is not found leaves a null row, the cast then gives null too, and the result
    // is false. A row of another cell type or one with a hidden star ends the same way.
    plat::TableViewCell* row = AppDriver::revealCell(window, preset);
    auto* cell = dynamic_cast<QXPresetTableViewPresetCell*>(row);
    return cell && !cell->favButton()->isHidden() && appScreenTap(window, cell->favButton());
}

// A name without a colour falls back to black, so callers always get a usable colour.
plat::Color appScreenColor(const char* name) { return plat::Color::named(name).value_or(plat::Color::black()); }

}  // namespace

std::shared_ptr<plat::View> AppScreen::buildMain(plat::Size size, Main variant) {
    // The variant is captured by value, so the callback does not depend on this call's locals
    // whenever the stage runs it.
    return std::make_shared<AppScreenStage>(size, [variant](plat::WindowScene& scene, plat::Window&) {
        auto root = appScreenStart(scene);
        if (variant == Main::keyboardSettings) appScreenTapButton(scene.window(), "KEYBOARD SETUP");
        // Both the root controller and its volume knob may be absent; the picture then simply
        // shows no drag.
        if (variant == Main::levelDrag && root && root->outputVolumeKnob()) {
            // Down on OUT and half way down the strip's height: the finger stays.
            const plat::Point from = AppDriver::centre(*root->outputVolumeKnob());
            // Touch 1 goes down at time 100.0 and moves 6, 12, 18 and 24 points below its start,
            // at 100.02 to 100.08. No ended phase is sent, so the knob is still being dragged when
            // the picture is made.
            plat::Window& w = scene.window();
            w.sendTouches({{1, plat::TouchPhase::began, from}}, 100.0);
            for (int i = 1; i <= 4; ++i) w.sendTouches({{1, plat::TouchPhase::moved, {from.x, from.y + 6.0 * i}}}, 100.0 + 0.02 * i);
            // Settles the layout after the last move, so the picture shows what the drag changed.
            w.layoutIfNeeded();
        }
    });
}

std::shared_ptr<plat::View> AppScreen::buildPresets(plat::Size size) {
    return std::make_shared<AppScreenStage>(size, [](plat::WindowScene& scene, plat::Window& window) {
        appScreenStart(scene);
        // PRESETS in the strip, the Bass category, then a bass preset, as a user picks them.
        appScreenTapButton(window, "PRESETS");
        // The category has to be picked first, since the preset is then looked up among the rows
        // on screen.
        appScreenTapCell(window, "Bass");
        appScreenTapCell(window, "FM Bass");
        appScreenRun(0.5);
        window.layoutIfNeeded();
    });
}

std::shared_ptr<plat::View> AppScreen::buildPresetLists(plat::Size size) {
    // The application's window keeps the main size, while the given size is that of the album's
    // picture.
    AppScreenAlbum album(kMainSize, size);
    plat::OffscreenWindow& w = album.window();
    // Three user presets saved from the editor's SAVE menu, two of them leads.
    appScreenSaveAs(w, "Lead", "Glass Whistle");
    appScreenSaveAs(w, "Bass", "Rubber Band");
    appScreenSaveAs(w, "Lead", "Bright Saw");
    // The browser on Lead: factory and user leads, two of them starred.
    appScreenTapButton(w.window(), "PRESETS");
    // A star can only be tapped in a list that shows its preset, hence the walk from Lead to Bass
    // and back. Ending on Lead makes the first picture show the leads.
    appScreenTapCell(w.window(), "Lead");
    appScreenTapStar(w.window(), "Glass Whistle");
    appScreenTapStar(w.window(), "Saw Lead");
    appScreenTapCell(w.window(), "Bass");
    appScreenTapStar(w.window(), "Sub");
    appScreenTapCell(w.window(), "Lead");
    appScreenRun(0.5);
    // The browser's area, down to the rows shown.
    const auto bars = AppDriver::find<plat::TabBar>(w.window(), [](plat::TabBar&) { return true; });
    // The crop starts at the top of the view that holds the tab bar; 96 serves when there is no
    // tab bar or it has no parent.
    const double top = !bars.empty() && bars.front()->superview() ? frameOf(*bars.front()->superview()).minY() : 96;
    // Two pictures with a margin of 12 above, between and below make 36. At a height of 636 each
    // is 300 high, the first at 12 and the second at 324, ending at 624.
    const double height = (size.height - 36) / 2;
    album.keep({0, top, size.width, height}, {0, 12});
    // Favourites: what was starred, whichever list it was starred in.
    appScreenFinger(w.window()).tapTab("Favourites");
    appScreenRun(0.5);
    album.keep({0, top, size.width, height}, {0, 24 + height});
    return album.screen();
}

std::shared_ptr<plat::View> AppScreen::buildPresetMenu(plat::Size size) {
    AppScreenAlbum album(kMainSize, size);
    plat::OffscreenWindow& w = album.window();
    plat::WindowScene& scene = *plat::WindowScene::forWindow(&w.window());
    // SAVE in the editor's preset bar: the menu, then "Save as..." and its categories, each seen
    // with the preset bar and the editor around it.
    plat::Button* save = AppDriver::button(w.window(), "SAVE");
    // Without a SAVE button there is nothing to open, and the album's screen goes back with no
    // pictures in it.
    if (!save) return album.screen();
    // Measured before any menu opens and used for both pictures, so the preset bar sits at the
    // same height in each.
    const double top = frameOf(*save).minY() - 8;
    // Run anew for each picture, because the second menu may differ in size and place from the
    // first.
    auto around = [&] {
        const plat::Rect menu = appScreenPopoverFrame(scene);
        const double left = std::max(0.0, menu.minX() - 12);
        // Leaves 12 points around the menu, never starting left of the window. A menu from x 200
        // to 380 gives left 188 and width 204. The caps keep two pictures and three margins of 16
        // within the given width, and one picture with a margin above and below within the height.
        return plat::Rect{left, top, std::min((size.width - 48) / 2, menu.maxX() + 12 - left), std::min(size.height - 32, menu.maxY() + 12 - top)};
    };
    appScreenTap(w.window(), save);
    appScreenRun(0.5);
    // The first rectangle is kept because its width decides where the second picture goes.
    const plat::Rect menu = around();
    album.keep(menu, {16, 16});
    appScreenTapCell(w.window(), "Save as...");
    appScreenRun(0.5);
    // 32 is the left margin of 16 plus a gap of 16 after the first picture.
    album.keep(around(), {32 + menu.width(), 16});
    return album.screen();
}

std::shared_ptr<plat::View> AppScreen::buildDevices(plat::Size size) {
    return std::make_shared<AppScreenStage>(size, [](plat::WindowScene& scene, plat::Window& window) {
        appScreenStart(scene);
        // The output selector, then the left and right slots of channels 3 and 4.
        TZ1AppViewController* app = dynamic_cast<TZ1AppViewController*>(scene.rootViewController());
        appScreenTap(window, app ? app->outputSelector() : nullptr);
        const struct {
            const char* channel;
            const char* slot;
        } routes[] = {{"Studio Interface 3", "L"}, {"Studio Interface 4", "R"}};
        for (const auto& route : routes) {
            plat::TableViewCell* row = AppDriver::revealCell(window, route.channel);
            // A channel that is not listed is passed over and the other one is still routed.
            if (!row) continue;
            // The slot titles repeat from row to row, so the search is limited to buttons inside
            // this channel's row.
            const auto slots = AppDriver::find<plat::Button>(window, [&](plat::Button& b) {
                return b.isDescendantOf(row) && b.titleForState(plat::ControlState::normal).value_or("") == route.slot;
            });
            if (!slots.empty()) appScreenTap(window, slots.front());
        }
        appScreenRun(0.5);
        window.layoutIfNeeded();
    });
}

std::shared_ptr<plat::View> AppScreen::buildMidi(plat::Size size, Midi variant) {
    return std::make_shared<AppScreenStage>(size, [variant](plat::WindowScene& scene, plat::Window& window) {
        // Held by reference, so the bytes injected below go to the shared engine's own backend and
        // not to a copy.
        auto& made = AppScreenEngine::shared();
        appScreenStart(scene);
        if (variant == Midi::mapping) {
            // "Receive MIDI CC" on, then MIDI learn on the mapping screen: MAP on a row, then a
            // CC from the keyboard.
            appScreenTapButton(window, "MIDI");
            if (plat::TableViewCell* row = AppDriver::revealCell(window, "Receive MIDI CC")) {
                // A tap flips a switch, so it is tapped only when off; one that is already on must
                // stay on for the learning below.
                const auto switches = AppDriver::find<plat::Switch>(window, [&](plat::Switch& s) { return s.isDescendantOf(row); });
                if (!switches.empty() && !switches.front()->isOn()) appScreenTap(window, switches.front());
            }
            appScreenTapCell(window, "Configure Mapping");
            const struct {
                const char* parameter;
                std::uint8_t cc;
            } learnt[] = {{"Portamento", 7}, {"OSC1 Range", 74}, {"OSC1 Level", 127}};
            for (const auto& l : learnt) {
                plat::TableViewCell* row = AppDriver::revealCell(window, l.parameter);
                if (!row) continue;
                const auto maps = AppDriver::find<plat::Button>(window, [&](plat::Button& b) {
                    return b.isDescendantOf(row) && b.titleForState(plat::ControlState::normal).value_or("") == "MAP";
                });
                if (maps.empty()) continue;
                // MAP comes before the bytes, so that the row is already waiting when the
                // controller message arrives.
                appScreenTap(window, maps.front());
                // A control change on the first MIDI channel: status, controller number, value.
                // For Portamento the bytes are 0xB0, 7, 64.
                const std::uint8_t cc[] = {0xB0, l.cc, 64};
                made.backend->injectBytes(made.keys, cc);
                // Lets this message be handled before the next row is tapped, so that each
                // controller goes to its own row.
                appScreenRun(0.2);
            }
            // Closes the learning pass. The taps below then open the panel afresh, and the mapping
            // variant returns to its screen with the learnt controllers in place.
            appScreenClickAside(window);
        }
        appScreenTapButton(window, "MIDI");
        // The devices variant goes one level deeper through the row below "MIDI Input", the
        // mapping variant through "Configure Mapping"; any other stays on what the MIDI button
        // opened.
        if (variant == Midi::devices) appScreenFinger(window).tapRowBelow("MIDI Input");
        if (variant == Midi::mapping) appScreenTapCell(window, "Configure Mapping");
        // The push runs to its end, so nothing is left pending on the main queue.
        appScreenRun(1.0);
        window.layoutIfNeeded();
    });
}

std::shared_ptr<plat::View> AppScreen::buildPanel(plat::Size size, Panel panel) {
    AppScreenAlbum album(kMainSize, size);
    plat::OffscreenWindow& w = album.window();
    plat::Window& window = w.window();
    plat::WindowScene& scene = *plat::WindowScene::forWindow(&window);
    auto editor = std::dynamic_pointer_cast<TZ1PluginViewController>(album.app().pluginViewController);
    if (!editor) return album.screen();
    // The editor's containers are weak pointers. One that is gone or was never set gives an empty
    // rectangle, which the check after the switch replaces.
    auto panelFrame = [](const std::weak_ptr<plat::View>& v) {
        auto shown = v.lock();
        return shown ? frameOf(*shown) : plat::Rect{};
    };
    // The editor's second page, turned to with the wheel over the editor.
    auto secondPage = [&] {
        // The pointer is put at the middle of the editor's view, and the scroll is exactly one
        // page high.
        const plat::Rect shown = frameOf(editor->view());
        window.sendScroll({shown.midX(), shown.midY()}, 0, editor->pageHeight(), false);
        appScreenRun(0.5);
        window.layoutIfNeeded();
    };
    // A button of this title inside a view.
    auto tapIn = [&](const std::weak_ptr<plat::View>& inside, const std::string& title) {
        // The locked pointer keeps the container alive during the search. Limiting it to
        // descendants matters for titles such as "LFO", which may also stand elsewhere in the
        // editor.
        auto box = inside.lock();
        if (!box) return;
        const auto found = AppDriver::find<plat::Button>(window, [&](plat::Button& b) {
            return b.isDescendantOf(box.get()) && b.titleForState(plat::ControlState::normal).value_or("") == title;
        });
        if (!found.empty()) appScreenTap(window, found.front());
    };
    // Stays empty unless the chosen panel finds its frame.
    plat::Rect crop;
    switch (panel) {
    case Panel::settings:
        appScreenTapButton(window, "SETTINGS");
        crop = panelFrame(editor->settingsContainer);
        break;
    case Panel::matrix:
        // Makes the routes first, then shares the steps of the empty matrix; the routes are the
        // only difference between the two pictures.
        appScreenRoute(w);
        [[fallthrough]];
    case Panel::matrixEmpty:
        appScreenTapButton(window, "MATRIX");
        crop = panelFrame(editor->modMatrixContainer);
        break;
    case Panel::midiOutput:
        secondPage();
        // These buttons lie on the second page, so the page has to be turned before they are
        // tapped.
        for (const char* on : {"MIDI GEN", "ENV 1", "LFO"}) tapIn(editor->midiOutputContainer, on);
        crop = panelFrame(editor->midiOutputContainer);
        break;
    case Panel::userScale:
        secondPage();
        appScreenTapButton(window, "USER SCALE");
        appScreenRun(0.5);
        // C, D, Eb, F, G, Ab and Bb tapped on its keyboard, DONE stores them; opened again it
        // shows the stored scale.
        if (const auto keys = AppDriver::find<QXSimpleKeyboardView>(window, [](QXSimpleKeyboardView&) { return true; }); !keys.empty()) {
            // The tap points below are relative to this frame and get its origin added when they
            // are sent.
            const plat::Rect k = frameOf(*keys.front());
            // One octave has seven white keys, so this is the width of one.
            const double white = k.width() / 7;
            // White keys are hit at their middle, low down: 1.5 widths is D, 3.5 is F and 4.5 is
            // G. Black keys are hit high up on the border of two white ones: 2 is Eb, 5 is Ab and
            // 6 is Bb. At a width of 350 a white key is 50 wide and Eb is tapped at x 100. None of
            // the six points lies on C.
            const plat::Point taps[] = {{white * 1.5, k.height() * 0.85}, {white * 2, k.height() * 0.3},
                                        {white * 3.5, k.height() * 0.85}, {white * 4.5, k.height() * 0.85},
                                        {white * 5, k.height() * 0.3},    {white * 6, k.height() * 0.3}};
            for (const plat::Point& at : taps) appScreenTouch(window, {k.minX() + at.x, k.minY() + at.y});
            appScreenTapButton(window, "DONE");
            appScreenRun(0.5);
            appScreenTapButton(window, "USER SCALE");
            appScreenRun(0.5);
        }
        // Read after the scale has been stored and the popover reopened, so the frame is that of
        // the popover now on screen.
        crop = appScreenPopoverFrame(scene);
        break;
    case Panel::randomizer:
        appScreenTapButton(window, "PRESETS");
        appScreenFinger(window).tapTab("Randomizer");
        appScreenTapButton(window, "OSC");
        // The amount knob turned up a little.
        if (const auto knobs = AppDriver::find<QXKnob>(window, [&](QXKnob& k) { return reachable(window, k); }); !knobs.empty()) {
            // The first knob within reach is used, which passes over those that the open tab
            // covers or hides.
            const plat::Rect k = frameOf(*knobs.front());
            w.drag({k.midX(), k.midY()}, {k.midX(), k.midY() - 60}, 8);
        }
        crop = panelFrame(editor->presetsContainer);
        break;
    case Panel::presetExport: {
        appScreenSaveAs(w, "Lead", "Evening Lead");
        appScreenSaveAs(w, "Bass", "Rubber");
        appScreenTapButton(window, "PRESETS");
        appScreenTapCell(window, "Lead");
        appScreenFinger(window).tapBarItem("Mail");
        // No mail program here: the sheet says where the archive is.
        auto saved = plat::MailComposeViewController::transport();
        // The transport is shared by every mail sheet, so the unavailable one is in place only
        // while EXPORT is tapped. The saved one is put back straight after, and later screens do
        // not inherit it.
        auto none = std::make_shared<plat::RecordingMailTransport>();
        none->available = false;
        plat::MailComposeViewController::setTransport(none);
        appScreenTapButton(window, "EXPORT");
        plat::MailComposeViewController::setTransport(saved);
        appScreenRun(0.5);
        crop = appScreenPopoverFrame(scene);
        break;
    }
    }
    appScreenRun(0.5);
    // A panel that was not found still gives a picture: the window's top left part at the
    // requested size.
    if (crop.width() <= 0 || crop.height() <= 0) crop = {0, 0, size.width, size.height};
    // The crop is cut to the requested size and then centred. A panel 600 wide in a picture 800
    // wide starts at x 100, and one 900 wide is cut to 800 and starts at 0.
    const double width = std::min(crop.width(), size.width), height = std::min(crop.height(), size.height);
    album.keep({crop.minX(), crop.minY(), width, height}, {(size.width - width) / 2, (size.height - height) / 2});
    return album.screen();
}

std::shared_ptr<plat::View> AppScreen::buildSamples(plat::Size size, const std::vector<std::string>& editSelection,
                                                    const std::string& tapped) {
    AppScreenAlbum album(kMainSize, size);
    plat::Window& window = album.window().window();
    auto editor = std::dynamic_pointer_cast<TZ1PluginViewController>(album.app().pluginViewController);
    if (!editor) return album.screen();
    // A sample's row: its name, then its number in the library.
    const auto tapSample = [&](const std::string& name) {
        // The name must be followed by " (", so "Kick" matches "Kick (3)" but not "Kick 2 (4)".
        const auto rows = AppDriver::find<plat::TableViewCell>(
            window, [&](plat::TableViewCell& c) { return c.textLabel() && c.textLabel()->text().starts_with(name + " ("); }, true);
        // When several rows match, the last one found is tapped; when none does, the step is
        // skipped.
        if (!rows.empty()) appScreenTap(window, rows.back());
    };
    // PRESETS, the Samples tab, a row tapped; then Edit and rows tapped into the selection.
    appScreenTapButton(window, "PRESETS");
    appScreenFinger(window).tapTab("Samples");
    appScreenRun(0.5);
    // Tapped before Edit, so the first picture shows the browser's normal state, outside editing.
    tapSample(tapped);
    appScreenRun(0.5);
    const auto shown = editor->presetsContainer.lock();
    if (!shown) return album.screen();
    // Measured once and used for both pictures, so they show the same part of the window and can
    // be compared.
    const plat::Rect crop = frameOf(*shown);
    const double gap = 12, width = std::min(crop.width(), size.width);
    // Two pictures and three gaps of 12 share the height: at 636 each gets at most 300, and the
    // second starts 24 below the first one's height.
    const double height = std::min(crop.height(), (size.height - 3 * gap) / 2);
    album.keep({crop.minX(), crop.minY(), width, height}, {(size.width - width) / 2, gap});
    appScreenFinger(window).tapBarItem("Edit");
    // An empty selection leaves the second picture in edit mode with no further rows tapped.
    for (const std::string& row : editSelection) tapSample(row);
    appScreenRun(0.5);
    album.keep({crop.minX(), crop.minY(), width, height}, {(size.width - width) / 2, 2 * gap + height});
    return album.screen();
}

// The battery gauge is left out: the desktop application hides it.
std::shared_ptr<plat::View> AppScreen::buildSmall(plat::Size size) {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(appScreenColor("background"));
    root->setTintColor(appScreenColor("mainColor"));
    auto launch = std::make_shared<QXLaunchViewController>();
    launch->view().setFrame({16, 40, 420, 300});
    // Called by hand after the frame is set, so the controller's layout code works with the final
    // size.
    launch->viewDidLayoutSubviews();
    root->addSubview(launch->sharedView());
    galleryCaption(*root, {16, 16, 420, 18}, "Launch screen");

    auto about = std::make_shared<QXAboutViewController>();
    // The view is loaded before it gets its frame, so that what loading sets up does not come
    // after the frame chosen here.
    about->loadViewIfNeeded();
    about->view().setFrame({460, 40, 340, 220});
    root->addSubview(about->sharedView());
    galleryCaption(*root, {460, 16, 340, 18}, "About");

    auto storage = std::make_shared<QXPresetStorageSelectorViewController>();
    storage->loadViewIfNeeded();
    storage->view().setFrame({460, 320, 420, 220});
    root->addSubview(storage->sharedView());
    galleryCaption(*root, {460, 296, 360, 18}, "Preset storage");

    // Keep the controllers alive with the view.
    static std::vector<std::shared_ptr<plat::ViewController>> keep;
    // Holds one set at a time: another call replaces these three, and the controllers behind an
    // earlier view are then no longer kept alive from here.
    keep = {launch, about, storage};
    return root;
}

}  // namespace snapshot

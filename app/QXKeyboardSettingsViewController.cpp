/*
 * Builds the keyboard settings panel in code and keeps it in step with one keyboard view. A
 * control's event runs a named action through performAction; the action writes to the keyboard,
 * and _updateUI reads the keyboard back into the controls, so the keyboard holds the truth and the
 * panel only mirrors it. Controls are found again by outlet name, and button groups by tag. The
 * keyboard and the view may arrive in either order, as _updateUI does nothing until both are
 * there. Scale and mapping lists open as popovers and write to the keyboard once a row is chosen.
 */
#include "app/QXKeyboardSettingsViewController.h"

#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXSlider.h"
#include "ui/keyboard/QXMappingManager.h"
#include "ui/keyboard/QXValueSelectTableViewController.h"

#include <algorithm>
#include <cmath>

namespace {

const plat::Color kKbSettingsPanel = plat::Color::hex(0x202328);
const plat::Color kKbSettingsDim = plat::Color::hex(0x7C828C);
// The value list: wide enough for the longest scale name, eleven rows before it scrolls.
constexpr double kValueListWidth = 180.0, kValueListRows = 11.0;
// The CHORD notice starts right of the OCTAVES and ROWS buttons.
constexpr double kChordNoteLeft = 300.0;
// Below the selectors down to the panel's foot.
constexpr double kGlideFaderTop = 70.0, kGlideFaderHeight = 120.0;

// Layouts whose keys follow a root and scale: grid with note names, scale, chord.
bool kbSettingsLayoutUsesScale(std::int64_t layout) { return layout == 2 || layout == 3 || layout == 4; }

// Gives null when the sender carries no view or one of another type, and the actions then leave
// the keyboard alone. The glide fader is a QXSlider, so a cast to QXKnob reaches it through that
// base class.
template <class T>
T* kbSettingsSender(plat::Sender sender) {
    return dynamic_cast<T*>(sender.view);
}

// Reads the selected state as it stands when the action runs, so a toggle button must have flipped
// before its action is sent. A sender that is no control counts as off.
bool kbSettingsSelected(plat::Sender sender) {
    auto* c = kbSettingsSender<plat::Control>(sender);
    return c && c->isSelected();
}

}  // namespace

// The position in this list is the scale number the keyboard uses: 0 is Chromatic, 1 is Major, 22
// is Ryukyu. New names belong at the end, and the scale selector's maximum in loadView must
// follow; a reorder would put wrong names on the keyboard's scales.
const std::vector<std::string>& QXKeyboardSettingsViewController::scaleNames() {
    static const std::vector<std::string> names{
        "Chromatic", "Major",     "Dorian",   "Phrygian",  "Lydian",        "Mixolydian",    "Aeolian/Min", "Locrain",
        "HarmMinor", "MelMinor",  "MajBlues", "MinBlues",  "MajThird",      "MinThird",      "Fifth",       "Wholetone",
        "Octatonic", "MajPentatonic", "MinPentatonic", "Arabic", "Spanish", "Gypsy",         "Ryukyu"};
    return names;
}

// Turns a scale number into its name for the CHORD notice. Number 8 gives "HarmMinor"; a number
// outside the list, such as -1 or 23, gives "Major" instead of reading past the end.
std::string QXKeyboardSettingsViewController::scaleName(std::int64_t scale) {
    const std::vector<std::string>& names = scaleNames();
    return scale >= 0 && scale < static_cast<std::int64_t>(names.size()) ? names[static_cast<std::size_t>(scale)] : "Major";
}

// The index counts semitones above C, so 7 is G. Twelve names match the root selector's range of 0
// to 11.
const std::vector<std::string>& QXKeyboardSettingsViewController::rootNoteNames() {
    static const std::vector<std::string> names{"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    return names;
}

// The strings here must match, odd spellings included, those that loadView and
// lcdControlDidReceiveTouch hand to performAction, since an action is chosen by its name. A new
// control needs an entry here as well as its connection.
QXKeyboardSettingsViewController::QXKeyboardSettingsViewController() {
    registerActionTable(this, {
        {"setMode:", &QXKeyboardSettingsViewController::setMode},
        {"setRange:", &QXKeyboardSettingsViewController::setRange},
        {"setNumberOfRows:", &QXKeyboardSettingsViewController::setNumberOfRows},
        {"setNumberOfRowsContinous:", &QXKeyboardSettingsViewController::setNumberOfRowsContinous},
        {"setControllerType:", &QXKeyboardSettingsViewController::setControllerType},
        {"toggleGlide:", &QXKeyboardSettingsViewController::toggleGlide},
        {"toggleSlide:", &QXKeyboardSettingsViewController::toggleSlide},
        {"togglePressure:", &QXKeyboardSettingsViewController::togglePressure},
        {"toggleVelocity:", &QXKeyboardSettingsViewController::toggleVelocity},
        {"toggleVelocityInverted:", &QXKeyboardSettingsViewController::toggleVelocityInverted},
        {"setGlideSensitivity:", &QXKeyboardSettingsViewController::setGlideSensitivity},
        {"setSlideSensitivity:", &QXKeyboardSettingsViewController::setSlideSensitivity},
        {"setPressureSensitivity:", &QXKeyboardSettingsViewController::setPressureSensitivity},
        {"setVelocitySensitivity:", &QXKeyboardSettingsViewController::setVelocitySensitivity},
        {"setRootNote:", &QXKeyboardSettingsViewController::setRootNote},
        {"setScale:", &QXKeyboardSettingsViewController::setScale},
        {"showMappings:", &QXKeyboardSettingsViewController::showMappings},
    });
}

// The panel's own scene: rows of button groups on the left, selectors and sensitivities right.
void QXKeyboardSettingsViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 1100, 200});
    root->setBackgroundColor(kKbSettingsPanel);
    const auto up = plat::ControlEvent::touchUpInside;
    // Wires a control to a named action. The wiring is recorded with noteConnection, and what
    // addTarget returns is kept in actions_ for as long as the controller holds it. The control
    // passes itself as the sender, which is how the action later reads its tag, value or selected
    // state.
    auto connect = [this](plat::Control& control, std::uint32_t events, const std::string& action) {
        plat::Control* raw = &control;
        noteConnection(Connection::Kind::action, action, raw);
        actions_.push_back(control.addTarget(events, [this, action, raw](plat::Control&, const plat::Event*) {
            performAction(action, plat::Sender(static_cast<plat::View*>(raw)));
        }));
    };
    auto legend = [&root](plat::Rect frame, const std::string& text) {
        auto l = std::make_shared<plat::Label>(frame);
        l->setText(text);
        l->setFont(plat::Font::systemFont(11));
        l->setTextColor(kKbSettingsDim);
        root->addSubview(l);
    };
    // Lays out one labelled row of buttons and files them as an outlet collection. Each button's
    // tag is its index, which the actions read and reselect compares. Buttons start at x 88 with 4
    // points between them: the eighth LAYOUT button, 58 wide, runs from 522 to 580, clear of the
    // selectors at 640.
    auto group = [&](const char* collection, const char* action, double y, const std::string& title,
                     const std::vector<std::string>& titles, double width) {
        legend({12, y + 6, 72, 16}, title);
        std::vector<std::shared_ptr<plat::View>> buttons;
        for (std::size_t i = 0; i < titles.size(); ++i) {
            auto b = std::make_shared<QXButton>(plat::Rect{88 + i * (width + 4), y, width, 26});
            b->setTitle(titles[i]);
            b->setTag(static_cast<int>(i));
            connect(*b, up, action);
            root->addSubview(b);
            buttons.push_back(b);
        }
        setOutletCollection(collection, buttons);
    };
    // The order here fixes the layout numbers: PIANO is 0, NOTES 2, SCALE 3, CHORD 4, PADS 5, XY 6
    // and KNOBS 7. mappingKind, kbSettingsLayoutUsesScale and _updateUI test these numbers, so a
    // title put in the middle would shift what they mean.
    group("layoutButtons", "setMode:", 12, "LAYOUT", {"PIANO", "GRID", "NOTES", "SCALE", "CHORD", "PADS", "XY", "KNOBS"}, 58);
    // Tags start at 0 while octaves and rows start at 1, so setRange and setNumberOfRows add one
    // and _updateUI takes it off again.
    group("rangeButtons", "setRange:", 46, "OCTAVES", {"1", "2", "3", "4", "5"}, 34);
    group("rowButtons", "setNumberOfRows:", 80, "ROWS", {"1", "2", "3", "4"}, 34);
    // Tags are the keyboard's controller types: none, pitch and mod wheels, XY controller, strum key.
    group("ctrlTypeButtons", "setControllerType:", 114, "STRIP", {"NONE", "WHEELS", "XY", "STRUM"}, 58);

    legend({12, 154, 72, 16}, "EXPRESSION");
    const std::pair<const char*, const char*> switches[] = {{"glideButton", "toggleGlide:"},
                                                            {"slideButton", "toggleSlide:"},
                                                            {"pressureButton", "togglePressure:"},
                                                            {"velocityButton", "toggleVelocity:"}};
    const char* switchTitles[] = {"GLIDE", "SLIDE", "PRESSURE", "VELOCITY"};
    for (int i = 0; i < 4; ++i) {
        auto b = std::make_shared<QXButton>(plat::Rect{88.0 + i * 76.0, 148, 72, 26});
        b->setTitle(switchTitles[i]);
        // These buttons hold their own on or off state, unlike the groups above, where reselect
        // picks the lit one.
        b->setType(QXButton::kToggle);
        connect(*b, up, switches[i].second);
        root->addSubview(b);
        setOutlet(switches[i].first, b);
    }
    auto inverted = std::make_shared<QXButton>(plat::Rect{88 + 4 * 76.0, 148, 72, 26});
    inverted->setTitle("VEL INV");
    inverted->setType(QXButton::kToggle);
    connect(*inverted, up, "toggleVelocityInverted:");
    root->addSubview(inverted);

    const double lcdX = 640;
    const std::pair<const char*, const char*> selectors[] = {
        {"rooteNoteSelector", "setRootNote:"}, {"scaleSelector", "setScale:"}, {"numRowsSelector", "setNumberOfRowsContinous:"}};
    const char* selectorTitles[] = {"Root", "Scale", "Rows"};
    const double selectorWidths[] = {72, 132, 64};
    // x runs on past each selector and its gap of 8: 640, 720, 860, and 932 after the last. The
    // mapping button then sits at 936 and ends at 1086, inside the panel's width of 1100.
    double x = lcdX;
    for (int i = 0; i < 3; ++i) {
        auto lcd = QXLCDControl::fromInterface({x, 12, selectorWidths[i], 52});
        lcd->setTitle(std::string(selectorTitles[i]));
        lcd->setIncrement(0.1f);
        lcd->setMinValue(i == 2 ? 1 : 0);
        // The limits are the last valid entries: 11 for the twelve roots, 22 for the 23 scales.
        // Rows go from 1 to 4 here, and _updateUI raises the upper limit to 5 for layout 2.
        lcd->setMaxValue(i == 0 ? 11 : i == 1 ? 22 : 4);
        // The panel is not loaded from a nib, so this is called by hand, once the title, step and
        // range are set.
        lcd->awakeFromNib();
        connect(*lcd, plat::ControlEvent::valueChanged, selectors[i].second);
        root->addSubview(lcd);
        setOutlet(selectors[i].first, lcd);
        x += selectorWidths[i] + 8;
    }

    // Beside the rows below LAYOUT, under CHORD: shown while CHORD keeps an earlier scale.
    auto chordNote = std::make_shared<plat::Label>(plat::Rect{kChordNoteLeft, 46, lcdX - kChordNoteLeft - 12, 60});
    chordNote->setFont(plat::Font::systemFont(11));
    // A missing named colour falls back to a fixed red, so the notice still stands out.
    chordNote->setTextColor(plat::Color::named("superRed").value_or(plat::Color::rgb(0.88, 0.28, 0.24)));
    chordNote->setNumberOfLines(3);
    // Stays hidden until _updateUI finds that the chords use another scale than the one chosen.
    chordNote->setHidden(true);
    root->addSubview(chordNote);
    setOutlet("chordScaleNote", chordNote);

    legend({x + 4, 12, 150, 16}, "MAPPING");
    auto mapping = std::make_shared<QXButton>(plat::Rect{x + 4, 34, 150, 26});
    mapping->setTitle(std::string("\xE2\x80\x94"));
    connect(*mapping, up, "showMappings:");
    root->addSubview(mapping);
    setOutlet("mappingButton", mapping);

    // A fader tall enough for its handle to travel: its position shows.
    auto glide = std::make_shared<QXSlider>(plat::Rect{lcdX + 40, kGlideFaderTop, 64, kGlideFaderHeight});
    glide->setLabel("Glide Sens");
    glide->setMinValue(0);
    glide->setMaxValue(1);
    connect(*glide, plat::ControlEvent::valueChanged, "setGlideSensitivity:");
    root->addSubview(glide);
    setOutlet("glideSensitivitySlider", glide);
    const std::pair<const char*, const char*> knobs[] = {{"slideSensivitySlider", "setSlideSensitivity:"},
                                                         {"pressureSensivitySlider", "setPressureSensitivity:"},
                                                         {"velocitySensivitySlider", "setVelocitySensitivity:"}};
    const char* knobTitles[] = {"Slide", "Pressure", "Velocity"};
    // A title fills its knob's width: knobs 20 pt apart keep "PRESSURE" clear of "VELOCITY".
    const double kKnobsLeft = lcdX + 188.0, kKnobStep = 84.0;
    // With a step of 84 the knobs start at 828, 912 and 996, and the last ends at 1060. Their
    // outlet names are spelled "Sensivity", and _updateUI must look them up with that same
    // spelling.
    for (int i = 0; i < 3; ++i) {
        auto k = std::make_shared<QXModernKnob>(plat::Rect{kKnobsLeft + i * kKnobStep, 80, 64, 76});
        k->setLabel(knobTitles[i]);
        k->setMinValue(0);
        k->setMaxValue(1);
        connect(*k, plat::ControlEvent::valueChanged, knobs[i].second);
        root->addSubview(k);
        setOutlet(knobs[i].first, k);
    }
    setView(root);
}

// Finishes the selectors, which need their names before a value can be shown as text. The closing
// _updateUI covers a keyboard that was set before the view was loaded, when setKeyboardView's own
// refresh had to return early.
void QXKeyboardSettingsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (QXLCDControl* scale = lcd("scaleSelector")) {
        scale->setDisplayValues(scaleNames());
        scale->setSupportsPopover(true);
        // Makes this controller the one that hears a touch on the scale display, in
        // lcdControlDidReceiveTouch.
        scale->setValueSelectDelegate(this);
    }
    if (QXLCDControl* root = lcd("rooteNoteSelector")) root->setDisplayValues(rootNoteNames());
    _updateUI();
}

void QXKeyboardSettingsViewController::viewWillAppear(bool) { _updateUI(); }

void QXKeyboardSettingsViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    // Judged again at each layout pass, so the titles come back when the panel grows tall enough.
    const bool hide = view().frame().size.height < kTitlesHiddenBelowHeight;
    for (const char* name : {"rooteNoteSelector", "scaleSelector", "numRowsSelector"})
        if (QXLCDControl* l = lcd(name)) l->setIsTitleHidden(hide);
}

// Safe to call before the view exists or with null: the refresh then returns at once, and the
// actions check for a keyboard themselves.
void QXKeyboardSettingsViewController::setKeyboardView(std::shared_ptr<QXKeyboardView> keyboard) {
    keyboardView_ = std::move(keyboard);
    _updateUI();
}

void QXKeyboardSettingsViewController::lcdControlDidReceiveTouch(QXLCDControl& lcd) {
    // One popover at a time, and no list for a display that has no names to offer.
    if (presentedViewController() || lcd.displayValues().empty()) return;
    auto list = std::make_shared<QXValueSelectTableViewController>();
    list->setTitle(lcd.title().value_or(""));
    list->setValues(lcd.displayValues());
    list->tableView().setTintColor(view().tintColor());
    // The value the display shows is marked in the list.
    list->setCurrentRow(static_cast<int>(std::lround(lcd.value())));
    QXLCDControl* display = &lcd;
    // The parameter hides the method of the same name, hence this->lcd. A display other than the
    // scale selector is treated as the root selector.
    const char* action = display == this->lcd("scaleSelector") ? "setScale:" : "setRootNote:";
    list->onChoose = [this, display, action](int row) {
        // The row must be set first, because the action reads its number back from the display. A
        // choice from the list thus takes the same path to the keyboard as a change made on the
        // display itself.
        display->setValue(row);
        performAction(action, plat::Sender(static_cast<plat::View*>(display)));
    };
    list->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    const double rows = static_cast<double>(lcd.displayValues().size());
    // The list is as tall as its rows up to eleven; the 23 scales therefore show eleven and
    // scroll.
    list->setPreferredContentSize({kValueListWidth, std::min(rows, kValueListRows) * QXValueSelectTableViewController::kRowHeight});
    if (plat::PopoverPresentationController* popover = list->popoverPresentationController()) {
        popover->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        popover->setSourceView(&lcd);
        // The rectangle is in the coordinates of the source view, so the display's own bounds
        // point the arrow at the whole display.
        popover->setSourceRect(lcd.bounds());
    }
    present(list, true);
}

// Names the kind of mapping the keyboard can use now, or an empty string for none. Layouts 5 to 7
// decide by themselves; in the others strip type 2, the XY controller, brings in "xy". So GRID
// with an XY strip gives "xy", GRID with wheels gives nothing, and PADS stays "drum" whatever the
// strip.
std::string QXKeyboardSettingsViewController::mappingKind() const {
    const QXKeyboardView* kb = keyboardView_.get();
    if (!kb) return {};
    switch (kb->layout()) {
        case 5: return "drum";
        case 6: return "xy";
        case 7: return "cc";
        default: return kb->controllerType() == 2 ? "xy" : "";
    }
}

// Offers the mappings for the current kind. The kind doubles as the folder name given to the
// mapping manager, so the strings from mappingKind must match its folders. Nothing opens without a
// kind, a source view or a mapping to list, or while another screen is presented.
void QXKeyboardSettingsViewController::showMappings(plat::Sender sender) {
    const std::string kind = mappingKind();
    auto* source = dynamic_cast<plat::View*>(sender.view);
    if (kind.empty() || !source || presentedViewController()) return;
    const QXMappingManager::MappingList mappings = QXMappingManager::sharedObject().mappingsForFolder(kind);
    if (mappings.empty()) return;
    std::vector<std::string> names;
    for (const auto& m : mappings) names.push_back(m->name);
    auto list = std::make_shared<QXValueSelectTableViewController>();
    list->setTitle("Mapping");
    list->setValues(names);
    list->tableView().setTintColor(view().tintColor());
    // The mapping in force is marked in the list.
    if (const QXKeyboardView* kb = keyboardView_.get()) {
        // The mapping in force is matched by name, not by pointer, so a separate object with the
        // same name is still marked. Without one in force the loop does not run. If two entries
        // share the name, the later one ends up marked.
        const std::shared_ptr<KBMapping>& inForce = kind == "drum" ? kb->drumMapping : kind == "xy" ? kb->xyMapping : kb->ccMapping;
        for (std::size_t i = 0; inForce && i < mappings.size(); ++i)
            if (mappings[i] && mappings[i]->name == inForce->name) list->setCurrentRow(static_cast<int>(i));
    }
    // The closure keeps its own copy of the mappings, so the row still fits the list as it was
    // shown. The keyboard and its layout are read afresh, since both may have changed while the
    // list was open.
    list->onChoose = [this, mappings](int row) {
        QXKeyboardView* kb = keyboardView_.get();
        if (!kb || row < 0 || row >= static_cast<int>(mappings.size())) return;
        kb->setMapping(mappings[static_cast<std::size_t>(row)], kb->layout());
        // Puts the chosen mapping's name on the button.
        _updateUI();
    };
    list->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    const double rows = static_cast<double>(names.size());
    list->setPreferredContentSize({kValueListWidth, std::min(rows, kValueListRows) * QXValueSelectTableViewController::kRowHeight});
    if (plat::PopoverPresentationController* popover = list->popoverPresentationController()) {
        popover->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        popover->setSourceView(source);
        popover->setSourceRect(source->bounds());
    }
    present(list, true);
}

// The keyboard reports a change to its settings here. The panel is brought up to date first, so
// the owner's callback runs with the controls already showing the new values.
void QXKeyboardSettingsViewController::keyboardViewSettingsChanged(QXKeyboardView&) {
    _updateUI();
    if (onKeyboardChanged) onKeyboardChanged();
}

// --- Outlets ----------------------------------------------------------------------------------

std::vector<QXButton*> QXKeyboardSettingsViewController::buttons(const char* collection) const {
    // Entries that are not QXButtons are left out, so callers need no null test. The pointers are
    // borrowed: the outlet collection keeps the buttons.
    std::vector<QXButton*> list;
    for (const auto& v : outletCollection(collection))
        if (auto* b = dynamic_cast<QXButton*>(v.get())) list.push_back(b);
    return list;
}

// These three look a control up by its outlet name. Callers test the result for null before using
// it.
QXButton* QXKeyboardSettingsViewController::button(const char* name) const { return outlet<QXButton>(name); }
QXKnob* QXKeyboardSettingsViewController::knob(const char* name) const { return outlet<QXKnob>(name); }
QXLCDControl* QXKeyboardSettingsViewController::lcd(const char* name) const { return outlet<QXLCDControl>(name); }

// --- Refresh ----------------------------------------------------------------------------------

void QXKeyboardSettingsViewController::reselect(const char* collection, int state) {
    // Lights the button whose tag equals the state and clears the rest. A state without a button
    // clears the whole group: five rows give state 4, the row tags end at 3, and none is lit.
    for (QXButton* b : buttons(collection)) b->setSelected(b->tag() == state);
}

// Copies the keyboard's state into the panel. It needs both a keyboard and a loaded view, because
// the outlets are filled in loadView; calls that come too early are dropped and made good by
// viewDidLoad or setKeyboardView.
void QXKeyboardSettingsViewController::_updateUI() {
    QXKeyboardView* kb = keyboardView_.get();
    if (!kb || !isViewLoaded()) return;
    reselect("layoutButtons", static_cast<int>(kb->layout()));
    reselect("rangeButtons", kb->octaveRange() - 1);
    // The rows drawn, which a tall grid's top rows past the unit's notes make fewer than asked.
    reselect("rowButtons", kb->rowsShown() - 1);
    reselect("ctrlTypeButtons", kb->controllerType());
    if (QXButton* mapping = button("mappingButton")) {
        const std::string kind = mappingKind();
        // An empty kind also lands on the XY mapping here, which does no harm: the title below
        // tests the kind first and shows the placeholder. A kind with no mapping chosen reads
        // "default".
        const auto& chosen = kind == "drum" ? kb->drumMapping : kind == "cc" ? kb->ccMapping : kb->xyMapping;
        mapping->setEnabled(!kind.empty());
        mapping->setTitle(kind.empty() ? std::string("\xE2\x80\x94") : chosen ? chosen->name : std::string("default"));
    }
    if (QXLCDControl* rows = lcd("numRowsSelector")) rows->setValue(kb->rowsShown());
    const std::pair<const char*, bool> switches[] = {{"glideButton", kb->glideEnabled},
                                                     {"slideButton", kb->slideEnabled},
                                                     {"pressureButton", kb->pressureEnabled},
                                                     {"velocityButton", kb->velocityEnabled}};
    for (const auto& [name, on] : switches)
        if (QXButton* b = button(name)) b->setSelected(on);
    const std::pair<const char*, float> sensitivities[] = {{"glideSensitivitySlider", kb->glideSensitivity()},
                                                           {"slideSensivitySlider", kb->slideSensitivity()},
                                                           {"pressureSensivitySlider", kb->pressureSensitivity()},
                                                           {"velocitySensivitySlider", kb->velocitySensitivity()}};
    for (const auto& [name, value] : sensitivities)
        if (QXKnob* k = knob(name)) k->setValue(value);
    QXLCDControl* root = lcd("rooteNoteSelector");
    QXLCDControl* scale = lcd("scaleSelector");
    if (root) root->setValue(kb->rootNote());
    if (scale) scale->setValue(static_cast<double>(kb->scale()));
    // The selectors keep showing the root and scale in layouts that ignore them, but cannot be
    // changed there.
    const bool usesScale = kbSettingsLayoutUsesScale(kb->layout());
    if (root) root->setEnabled(usesScale);
    if (scale) scale->setEnabled(usesScale);
    // Layout 2 can take five rows, one more than the ROWS buttons offer; the other layouts stop at
    // four.
    if (QXLCDControl* rows = lcd("numRowsSelector")) rows->setMaxValue(kb->layout() == 2 ? 5 : 4);
    if (auto* note = outlet<plat::Label>("chordScaleNote")) {
        // The notice appears in CHORD when the chosen scale and the one the chords use differ.
        // With scale() at 10 and chordScale() at 1 it says that with MajBlues the chords stay on
        // Major; when the two are equal it is hidden.
        const bool kept = kb->layout() == 4 && kb->scale() != kb->chordScale();
        note->setHidden(!kept);
        if (kept) note->setText("CHORD builds on the seven modes, HarmMinor and MelMinor: with " + scaleName(kb->scale()) +
                                " the chords stay on " + scaleName(kb->chordScale()) + ".");
    }
}

// --- Actions ----------------------------------------------------------------------------------

void QXKeyboardSettingsViewController::setMode(plat::Sender sender) {
    auto* b = kbSettingsSender<QXButton>(sender);
    if (!b || !keyboardView_) return;
    keyboardView_->setLayout(b->tag());
    // Read back from the keyboard rather than taken from the tag, so the lit button is the layout
    // the keyboard really has.
    reselect("layoutButtons", static_cast<int>(keyboardView_->layout()));
    _updateUI();
}

void QXKeyboardSettingsViewController::setRange(plat::Sender sender) {
    auto* b = kbSettingsSender<QXButton>(sender);
    if (!b || !keyboardView_) return;
    // Tag 0 is the button marked "1", hence the added one.
    keyboardView_->setOctaveRange(b->tag() + 1);
    _updateUI();
}

void QXKeyboardSettingsViewController::setNumberOfRows(plat::Sender sender) {
    auto* b = kbSettingsSender<QXButton>(sender);
    if (!b || !keyboardView_) return;
    keyboardView_->setNumRows(b->tag() + 1);
    // The refresh lights the button for the rows actually shown, which may be fewer than the
    // number just asked for.
    _updateUI();
}

// The selectors store the entry they show: the display rounds.
void QXKeyboardSettingsViewController::setNumberOfRowsContinous(plat::Sender sender) {
    // The selector moves in steps of 0.1, so 2.4 still means two rows and 2.6 means three.
    if (auto* l = kbSettingsSender<QXLCDControl>(sender); l && keyboardView_)
        keyboardView_->setNumRows(static_cast<int>(std::lround(l->value())));
}

void QXKeyboardSettingsViewController::setControllerType(plat::Sender sender) {
    auto* b = kbSettingsSender<QXButton>(sender);
    if (!b || !keyboardView_) return;
    keyboardView_->setControllerType(b->tag());
    // Taken from the keyboard after the change. The full refresh is needed too, since the strip
    // type can decide whether a mapping applies and so whether the mapping button is enabled.
    reselect("ctrlTypeButtons", keyboardView_->controllerType());
    _updateUI();
}

// Stored with the keyboard's other settings, which also tells whoever shows them.
void QXKeyboardSettingsViewController::setExpression(bool QXKeyboardView::*flag, plat::Sender sender) {
    // The member pointer names the flag to write, so the four expression toggles share this one
    // path and differ only in the flag they pass.
    if (!keyboardView_) return;
    (*keyboardView_).*flag = kbSettingsSelected(sender);
    keyboardView_->_storePrefs();
}
void QXKeyboardSettingsViewController::toggleGlide(plat::Sender sender) { setExpression(&QXKeyboardView::glideEnabled, sender); }
void QXKeyboardSettingsViewController::toggleSlide(plat::Sender sender) { setExpression(&QXKeyboardView::slideEnabled, sender); }
void QXKeyboardSettingsViewController::togglePressure(plat::Sender sender) {
    setExpression(&QXKeyboardView::pressureEnabled, sender);
}
void QXKeyboardSettingsViewController::toggleVelocity(plat::Sender sender) {
    setExpression(&QXKeyboardView::velocityEnabled, sender);
}
void QXKeyboardSettingsViewController::toggleVelocityInverted(plat::Sender sender) {
    if (keyboardView_) keyboardView_->velocityInverted = kbSettingsSelected(sender);
}

void QXKeyboardSettingsViewController::setGlideSensitivity(plat::Sender sender) {
    // The faders and knobs run from 0 to 1, and their value goes to the keyboard unscaled. The
    // sensitivity actions below follow the same pattern, with a wrong sender or a missing keyboard
    // leaving the setting as it was.
    if (auto* k = kbSettingsSender<QXKnob>(sender); k && keyboardView_) keyboardView_->setGlideSensitivity(static_cast<float>(k->value()));
}
void QXKeyboardSettingsViewController::setSlideSensitivity(plat::Sender sender) {
    if (auto* k = kbSettingsSender<QXKnob>(sender); k && keyboardView_) keyboardView_->setSlideSensitivity(static_cast<float>(k->value()));
}
void QXKeyboardSettingsViewController::setPressureSensitivity(plat::Sender sender) {
    if (auto* k = kbSettingsSender<QXKnob>(sender); k && keyboardView_)
        keyboardView_->setPressureSensitivity(static_cast<float>(k->value()));
}
void QXKeyboardSettingsViewController::setVelocitySensitivity(plat::Sender sender) {
    if (auto* k = kbSettingsSender<QXKnob>(sender); k && keyboardView_)
        keyboardView_->setVelocitySensitivity(static_cast<float>(k->value()));
}

// Runs for a change on the display and for a row chosen in the list. Rounding gives the semitone
// shown: 6.7 becomes 7, which is G.
void QXKeyboardSettingsViewController::setRootNote(plat::Sender sender) {
    if (auto* l = kbSettingsSender<QXLCDControl>(sender); l && keyboardView_)
        keyboardView_->setRootNote(static_cast<std::int32_t>(std::lround(l->value())));
}

// The same rounding for scales, with llround because scale numbers are 64 bits wide: 9.6 becomes
// 10, MajBlues.
void QXKeyboardSettingsViewController::setScale(plat::Sender sender) {
    if (auto* l = kbSettingsSender<QXLCDControl>(sender); l && keyboardView_)
        keyboardView_->setScale(std::llround(l->value()));
}

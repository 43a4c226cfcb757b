// The editor's interaction modes: the four mode switches, the routing map that says which knobs
// stand for modulation destinations, info mode with its help texts, the value lists of LCD
// controls and the x-ray display of modulation on the modern knobs.
#include "ui/editor/QXAUViewController.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXMultiOptionSwitch.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXParameterValueTableViewController.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace {

// Tells whether the control behind an action is selected; a sender with no view, or with a view
// that is not a control, counts as off. The mode switches read the new state from here, so the
// button's selection must already be updated when its action runs.
bool modesSenderSelected(plat::Sender sender) {
    auto* control = dynamic_cast<plat::Control*>(sender.view);
    return control && control->isSelected();
}

// Text split at a character, as the platform splits a string into components.
std::vector<std::string> modesComponents(const std::string& text, char separator) {
    // The result has at least one part, so callers may use back() unchecked: an empty text gives
    // one empty part, and "a>" gives "a" and "". Empty parts are kept, which lets a caller count
    // separators by counting parts.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// --- Mode switches ----------------------------------------------------------------------------

std::vector<plat::View*> QXAUViewController::modeControls(ControlMode) const {
    // The mode argument does not narrow the list: every bound control is returned, and each switch
    // picks out the ones it can use by casting. The pointers are borrowed from controls, so they
    // hold only as long as that list keeps its entries.
    std::vector<plat::View*> all;
    for (const auto& c : controls) all.push_back(c.get());
    return all;
}

// Puts any open panel away, then passes the sender's state to each control that supports info mode
// and makes the editor its info delegate. Touches then come back through knobDidReceiveTouch,
// buttonDidReceiveTouch or the other delegate calls.
void QXAUViewController::toggleInfoMode(plat::Sender sender) {
    if (viewState != kMainView) resetToMainView();
    const bool on = modesSenderSelected(sender);
    for (plat::View* c : modeControls(ControlMode::info)) {
        // The mode interface and the concrete class are tested separately, because the delegate
        // setter belongs to the concrete types. A control that has the interface but matches no
        // branch below still changes mode, only without a delegate from here.
        auto* control = dynamic_cast<QXInfoModeControl*>(c);
        if (!control) continue;
        control->setInfoModeEnabled(on);
        if (auto* knob = dynamic_cast<QXKnobDelegateTaker*>(c))
            knob->setInfoDelegate(this);
        else if (auto* button = dynamic_cast<QXButton*>(c))
            button->setInfoDelegate(this);
        else if (auto* slider = dynamic_cast<QXBipolarSlider*>(c))
            slider->setInfoDelegate(this);
        else if (auto* options = dynamic_cast<QXMultiOptionSwitch*>(c))
            options->setInfoDelegate(this);
        else if (auto* lcd = dynamic_cast<QXLCDControl*>(c))
            lcd->setInfoDelegate(this);
    }
    // Switching off passes null, which brings the preset name back in place of the prompt.
    showModeStatus(on ? kInfoModeStatus : nullptr);
}

// Works like info mode but shows no prompt in the status text. The delegate is set when switching
// off as well, so it stays in place between uses of the mode.
void QXAUViewController::toggleMappingMode(plat::Sender sender) {
    if (viewState != kMainView) resetToMainView();
    const bool on = modesSenderSelected(sender);
    for (plat::View* c : modeControls(ControlMode::mapping)) {
        auto* control = dynamic_cast<QXMappingModeControl*>(c);
        if (!control) continue;
        control->setMappingModeEnabled(on);
        // Controls that binding did not reach (a panel's own) learn through the editor as well.
        if (auto* knob = dynamic_cast<QXKnobDelegateTaker*>(c))
            knob->setMappingDelegate(this);
        else if (auto* button = dynamic_cast<QXButton*>(c))
            button->setMappingDelegate(this);
        else if (auto* lcd = dynamic_cast<QXLCDControl*>(c))
            lcd->setMappingDelegate(this);
    }
}

// Only controls whose parameter has an entry in parameterIDtoModDestMap take part, so
// buildRoutingParameterMap must have filled the map before this has any effect. Without the map no
// control changes, though the prompt still follows the sender.
void QXAUViewController::toggleRoutingMode(plat::Sender sender) {
    if (viewState != kMainView) resetToMainView();
    const bool on = modesSenderSelected(sender);
    for (const auto& c : controls) {
        auto* control = dynamic_cast<QXRoutingModeControl*>(c.get());
        auto* bound = dynamic_cast<QXParameterControl*>(c.get());
        // All three are needed: the mode interface to switch, the parameter interface to learn the
        // identifier, and the map to decide whether this control stands for a destination.
        if (!control || !bound || !parameterIDtoModDestMap) continue;
        const plat::Parameter* parameter = bound->auParameter();
        // Presence in the map is enough here, whatever the index. An entry of 0 still lets the
        // knob enter routing mode, while the x-ray display ignores it.
        if (!parameter || !parameterIDtoModDestMap->contains(parameter->identifier())) continue;
        control->setRoutingModeEnabled(on);
        if (auto* knob = dynamic_cast<QXKnobDelegateTaker*>(c.get())) knob->setRoutingDelegate(this);
    }
    showModeStatus(on ? kRoutingModeStatus : nullptr);
}

// Acts on the source boxes rather than on the destination knobs. Each box inverts its own flag,
// and the sender's selected state is used only to choose between the prompt and the preset name.
void QXAUViewController::toggleSourceRoutingMode(plat::Sender sender) {
    if (viewState != kMainView) resetToMainView();
    for (const auto& box : routingSourceContainers) {
        if (!box) continue;
        box->setRoutingModeEnabled(!box->routingModeEnabled());
        box->setRoutingDelegate(this);
    }
    showModeStatus(modesSenderSelected(sender) ? kSourceRoutingModeStatus : nullptr);
}

// A mode's prompt, or (none) the preset name again.
void QXAUViewController::showModeStatus(const char* prompt) {
    if (prompt) {
        setStatusText(prompt);
        return;
    }
    // The text is cleared first because _updatePresetLabel writes nothing when there is neither a
    // current preset nor a stored sound name; the old prompt would otherwise stay on screen.
    setStatusText("");
    _updatePresetLabel();
}

// --- Routing map ------------------------------------------------------------------------------

std::optional<std::string> QXAUViewController::destinationNameForKnob(const QXKnob& knob) {
    // An identifier never set formats as "(null)", as does the literal text.
    const std::string& identifier = knob.routingDestinationIdentifier();
    // An explicit identifier wins over the parameter's display name. The result is the text that
    // amountRoutesToDestination compares with the part after ">" in an amount's name.
    if (!identifier.empty() && identifier != "(null)") return identifier;
    if (const plat::Parameter* p = knob.auParameter()) return p->displayName();
    return std::nullopt;
}

// Recognises a modulation amount by its display name. "LFO > Cutoff" splits into "LFO " and "
// Cutoff"; dropping the first character leaves "Cutoff", which must equal the destination exactly,
// including case. A name with no ">" or with more than one never matches.
bool QXAUViewController::amountRoutesToDestination(const std::string& displayName, const std::string& destination) {
    const auto parts = modesComponents(displayName, '>');
    if (parts.size() != 2) return false;
    // The blank after ">" is dropped as "the first character", whatever it is.
    const std::string& after = parts[1];
    // The empty case is tested before substr(1), which would throw on an empty string.
    return (after.empty() ? after : after.substr(1)) == destination;
}

// Reads the integer at the start of whatever follows the last ">": "a>17" gives 17, "a> 5x" gives
// 5, and text with no leading digits gives 0. An identifier without ">" is parsed as a whole.
std::int32_t QXAUViewController::destinationIndexFromIdentifier(const std::string& identifier) {
    const auto parts = modesComponents(identifier, '>');
    const std::string& last = parts.back();
    std::size_t i = 0;
    while (i < last.size() && std::isspace(static_cast<unsigned char>(last[i]))) ++i;
    bool negative = false;
    // One sign at most is consumed; the increment inside the comparison steps past it, so the
    // digit loop starts on the next character.
    if (i < last.size() && (last[i] == '+' || last[i] == '-')) negative = last[i++] == '-';
    long long value = 0;
    for (; i < last.size() && std::isdigit(static_cast<unsigned char>(last[i])); ++i) {
        value = value * 10 + (last[i] - '0');
        // The clamp sits one above the largest 32-bit value so that both signs come out right:
        // negated it is exactly the smallest 32-bit integer, and the positive case is lowered by
        // one below. Clamping at each digit also keeps the 64-bit value from overflowing on long
        // digit runs.
        if (value > 0x7FFFFFFFLL) value = 0x80000000LL;  // saturates as the platform's intValue does
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<std::int32_t>(value);
}

// Collects every amount that feeds one destination, in the tree's order. The result is empty when
// there is no audio unit or no parameter tree, and the pointers belong to the tree.
std::vector<plat::Parameter*> QXAUViewController::routingParametersForDestination(const std::string& destination) const {
    std::vector<plat::Parameter*> found;
    const auto unit = audioUnit();
    const auto tree = unit ? unit->parameterTree() : nullptr;
    if (!tree) return found;
    for (plat::Parameter* p : tree->allParameters())
        if (amountRoutesToDestination(p->displayName(), destination)) found.push_back(p);
    return found;
}

// Links each modern knob's own parameter identifier to a destination index, taken from the
// identifier of an amount that routes to that knob. Entries are added or overwritten but not
// removed, so a second call does not clear what an earlier one stored.
void QXAUViewController::buildRoutingParameterMap() {
    const auto unit = audioUnit();
    const auto tree = unit ? unit->parameterTree() : nullptr;
    if (!tree || !parameterIDtoModDestMap) return;
    // Fetched once, since the whole list is searched again for each knob.
    const auto all = tree->allParameters();
    for (const auto& c : controls) {
        const auto* knob = dynamic_cast<const QXModernKnob*>(c.get());
        if (!knob) continue;
        const auto destination = destinationNameForKnob(*knob);
        const plat::Parameter* own = knob->auParameter();
        if (!destination || !own) continue;
        for (const plat::Parameter* p : all) {
            if (!amountRoutesToDestination(p->displayName(), *destination)) continue;
            (*parameterIDtoModDestMap)[own->identifier()] = destinationIndexFromIdentifier(p->identifier());
            // The first matching amount settles the index; later amounts for the same destination
            // are not looked at.
            break;
        }
    }
}

// --- Info mode --------------------------------------------------------------------------------

std::map<std::string, std::string> QXAUViewController::readUIDescriptions() {
    // The file is read on each call and nothing is cached. A missing resource, or a root that is
    // not a dictionary, gives an empty map, and entries whose key or value is not a string are
    // left out.
    std::map<std::string, std::string> texts;
    const auto path = plat::Bundle::main().pathForResource("UIDescriptions", "plist");
    if (!path) return texts;
    const plat::PlistReadResult read = plat::PropertyList::readFile(*path);
    const plat::PlistDictionary* dict = read.value.asDictionary();
    if (!dict) return texts;
    for (const plat::PlistEntry& entry : *dict) {
        const auto key = entry.key.asString();
        const auto text = entry.value.asString();
        if (key && text) texts.emplace(std::string(*key), std::string(*text));
    }
    return texts;
}

// Returns nothing for an unknown key, so that the callers can fall back on the control's own
// description; an entry with empty text still counts as found.
std::optional<std::string> QXAUViewController::uiDescriptionForKey(const std::string& key) {
    const auto texts = readUIDescriptions();
    const auto it = texts.find(key);
    if (it == texts.end()) return std::nullopt;
    std::string text;
    const std::string& raw = it->second;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash followed by the letter n, two characters in the file, becomes one line
        // break. The length test keeps a backslash at the very end from reading past the text; it
        // is copied as it stands, like any other backslash.
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

namespace {

// Fills the popover and presents it from the editor at the control, unless a presentation of it
// is under way; when it is up it moves to the control, and when it is closing (a click outside it
// on this control) it opens again here once the close has ended.
void modesShowInfo(QXAUViewController& editor, QXInfoPopoverViewController& info, plat::Control& control,
                   const std::string& title, const std::string& text, std::uint32_t arrows) {
    info.setTintColor(editor.view().tintColor());
    if (info.titleLabel()) info.titleLabel()->setText(title);
    if (info.contentLabel()) info.contentLabel()->setText(text);
    // The labels are already updated at this point, so a popover still on its way in shows the new
    // text but keeps its first anchor.
    if (info.isBeingPresented()) return;
    plat::PopoverPresentationController* popover = info.popoverPresentationController();
    if (!popover) return;
    popover->setPermittedArrowDirections(arrows);
    popover->setSourceView(&control);
    popover->setSourceRect(control.bounds());
    popover->setBackgroundColor(plat::Color::white(0.3, 1.0));
    popover->setDelegate(&editor);
    // The popover is already up, so presenting it again would be wrong; a layout pass moves it to
    // the new source view and rectangle.
    if (info.presentingViewController() && !info.isBeingDismissed()) {
        if (plat::WindowScene* scene = editor.scene()) scene->layoutPresentations();
        return;
    }
    editor.present(info.shared_from_this(), false, [] {});
}

}  // namespace

// Finds the title, description and parameter by the control's concrete type, then prefers the text
// from the resource file. A control of another type leaves the title and description empty but
// still opens the popover.
void QXAUViewController::knobDidReceiveTouch(plat::Control& control) {
    if (!infoPopoverViewController) return;
    const plat::Parameter* parameter = nullptr;
    std::string title, description;
    if (auto* knob = dynamic_cast<QXKnob*>(&control)) {
        parameter = knob->auParameter();
        title = knob->label();
        description = knob->infoDescription();
    } else if (auto* slider = dynamic_cast<QXBipolarSlider*>(&control)) {
        parameter = slider->auParameter();
        title = slider->label();
        description = slider->infoDescription();
    } else if (auto* lcd = dynamic_cast<QXLCDControl*>(&control)) {
        // An LCD's title is often a legend beside it: the parameter names it then.
        parameter = lcd->auParameter();
        const std::string own = lcd->title().value_or("");
        title = !own.empty() || !parameter ? own : parameter->displayName();
        description = lcd->infoDescription();
    }
    std::optional<std::string> text;
    // Only the part after the last "_" is the key, so "a_b_cutoff" looks up "cutoff"; an
    // identifier without "_" is used whole.
    if (parameter) text = uiDescriptionForKey(modesComponents(parameter->identifier(), '_').back());
    modesShowInfo(*this, *infoPopoverViewController, control, title, text.value_or(description), plat::PopoverArrowDirection::any);
    plat::diag("%s\n", description.c_str());
}

// Buttons look up their whole parameter identifier, without the split at "_" used for knobs, and
// let the popover appear only above or below them.
void QXAUViewController::buttonDidReceiveTouch(QXButton& button) {
    if (!infoPopoverViewController) return;
    const auto text = uiDescriptionForKey(button.parameterIdentifier());
    modesShowInfo(*this, *infoPopoverViewController, button, button.titleForState(plat::ControlState::normal).value_or(""),
                  text.value_or(button.infoDescription()), plat::PopoverArrowDirection::up | plat::PopoverArrowDirection::down);
}

// --- Value lists ------------------------------------------------------------------------------

void QXAUViewController::lcdControlDidReceiveTouch(QXLCDControl& lcd) {
    QXParameterValueTableViewController::presentForLCD(*this, lcd, this);
}

// --- X-ray ------------------------------------------------------------------------------------

void QXAUViewController::toggleXRay(plat::Sender) {
    // The state comes from the editor's own flag, not from the sender, so each call flips it
    // whoever sends it.
    xRayEnabled = !xRayEnabled;
    if (xRayEnabled) {
        // The rings follow the modulation only while x-ray is on: an idle editor draws nothing.
        xRayDisplayLink_ = plat::MainQueue::main().addDisplayLinkAtRate(
            kXRayRefreshRate, [this](const plat::MainQueue::DisplayFrame&) { updateXRayIfEnabled(); });
        return;
    }
    // The refresh stops before the rings are zeroed, so that no later frame writes a modulation
    // value back over the zero.
    xRayDisplayLink_.cancel();
    for (const auto& c : controls)
        if (auto* knob = dynamic_cast<QXModernKnob*>(c.get())) knob->setActivityValue(0.0);
}

// Runs once per display frame: looks up each modern knob's destination index in the map and copies
// the first sample of that destination's buffer to the knob's ring. The unit and matrix are
// fetched anew each time, and nothing happens while either is missing.
void QXAUViewController::updateXRayIfEnabled() {
    const auto unit = audioUnit();
    QXDSPModMatrix* matrix = unit ? unit->getModMatrix() : nullptr;
    if (!matrix || !xRayEnabled || !parameterIDtoModDestMap) return;
    for (const auto& c : controls) {
        auto* knob = dynamic_cast<QXModernKnob*>(c.get());
        const plat::Parameter* parameter = knob ? knob->auParameter() : nullptr;
        if (!parameter) continue;
        const auto entry = parameterIDtoModDestMap->find(parameter->identifier());
        // A knob without an entry gets index 0 and is dropped by the range test below. With a
        // table of 40 buffers, indices 1 to 39 pass.
        const std::int32_t index = entry == parameterIDtoModDestMap->end() ? 0 : entry->second;
        // Index 0 never shows; an index outside the destination table is skipped.
        if (index <= 0 || index >= static_cast<std::int32_t>(matrix->destinationBuffers.size())) continue;
        float* buffer = matrix->destinationBuffers[static_cast<std::size_t>(index)];
        if (!buffer) continue;
        // The render thread writes this sample every block: one relaxed atomic read of it.
        const float value = std::atomic_ref<float>(buffer[0]).load(std::memory_order_relaxed);
        if (value == 0.0f) continue;  // a ring keeps its last value while the modulation is exactly 0
        knob->setActivityValue(static_cast<double>(value));
    }
}

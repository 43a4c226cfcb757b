// The side column of the keyboard view (note-repeat rates, arpeggiator displays, or the controller
// strip: wheels, XY controller or strum key), the value list an arpeggiator display opens, and the
// callbacks that turn the CC layout's knobs and buttons into control changes.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/audio/Parameter.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/keyboard/QXKeyboardWheel.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"
#include "ui/keyboard/QXValueSelectTableViewController.h"

#include <cmath>

namespace {

// One row of the arpeggiator column. The row names its parameter by member pointer, so the loop in
// _insertControllerView can fetch the current one from this view with this->*d.parameter.
struct ControllersArpDisplay {
    const char* title;
    plat::Parameter* QXKeyboardView::*parameter;
    float increment;
    // Set before binding: range, names and value (the binding replaces all but the names).
    bool presetRange;
    // Names set after binding.
    bool namesAfter;
    std::vector<std::string> names;
};

// Five names for the whole values 0 to 4, the range preset for MODE. A change in their number
// needs the same change in that range.
const std::vector<std::string>& controllersModeNames() {
    static const std::vector<std::string> names{"UP", "DOWN", "UP/DWN", "RND", "ORDER"};
    return names;
}

const std::vector<std::string>& controllersCountNames() {
    static const std::vector<std::string> names{"0", "1", "2", "3", "4"};
    return names;
}

// A rate button no shorter than this keeps its face around an 11 pt title.
constexpr double kRepeatRateMinHeight = 24.0;

}  // namespace

// The index is the rate's identity: it becomes the button's tag, is compared with repeatRate and
// is what the delegate receives. Tag 5 is "1/8T", for instance, so reordering the titles would
// change the meaning of stored and reported rates.
const std::array<const char*, 9>& QXKeyboardView::repeatRateTitles() {
    static const std::array<const char*, 9> titles{"SLIDE", "1/1", "1/2", "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"};
    return titles;
}

// Fills the side column with one of three contents, chosen in a fixed order: note repeat wins over
// the arpeggiator, and both win over the controller strip, since each of the first two branches
// returns. The scale, chord, pad and knob builders call it once their own controls are placed; the
// XY builder does not.
void QXKeyboardView::_insertControllerView() {
    const double H = keybedSizeForCurrentLayout().height;
    if (noteRepeatEnabled_) {
        auto stack = std::make_shared<plat::StackView>(plat::Rect{10.0, 0.0, 90.0, H});
        stack->setAxis(plat::LayoutAxis::vertical);
        stack->setDistribution(plat::StackDistribution::fillEqually);
        stack->setAlignment(plat::StackAlignment::fill);
        stack->setSpacing(0.0);
        addSubview(stack);
        // Nine rates one above the other where each keeps a face around its title, else two to
        // a row, 1/32 first and SLIDE alone at the foot.
        const int columns = H / 9.0 >= kRepeatRateMinHeight ? 1 : 2;
        std::shared_ptr<plat::StackView> row;
        for (int i = 0; i <= 8; ++i) {
            // Tags run against the loop so that the fastest rate comes first: i = 0 gives tag 8,
            // "1/32", and i = 8 gives tag 0, "SLIDE".
            const int tag = 8 - i;
            // At H = 180 a ninth is 20, under the minimum, so there are two columns and rows start
            // at i = 0, 2, 4, 6 and 8. At H = 216 it is exactly 24, which still counts as enough,
            // and each button gets its own row.
            if (i % columns == 0) {
                row = std::make_shared<plat::StackView>();
                row->setAxis(plat::LayoutAxis::horizontal);
                row->setDistribution(plat::StackDistribution::fillEqually);
                row->setAlignment(plat::StackAlignment::fill);
                row->setSpacing(0.0);
                stack->addArrangedSubview(row);
            }
            auto button = std::make_shared<QXButton>(plat::Rect{0.0, 0.0, 60.0, 30.0});
            button->setTag(tag);
            button->setStyle(1);
            button->setType(QXButton::kToggle);
            _styleColumnButton(*button);
            if (plat::Label* title = button->titleLabel()) title->setFont(plat::Font::systemFont(11.0, plat::FontWeight::medium));
            button->setTitle(std::string(repeatRateTitles()[static_cast<std::size_t>(tag)]));
            // The selection is taken from repeatRate, which repeatRateChanged does not write. A
            // tapped rate therefore outlives a rebuild of the column only if the property is
            // updated elsewhere.
            button->setSelected(repeatRate == tag);
            _addAction(*button, plat::ControlEvent::touchUpInside, &QXKeyboardView::repeatRateChanged);
            row->addArrangedSubview(button);
        }
        return;
    }
    if (arpEnabled_) {
        // The test uses the height of the whole view, not the keybed height H that sizes the
        // column.
        const float f = frame().size.height <= 400.0 ? 13.0f : 16.0f;
        auto stack = std::make_shared<plat::StackView>(plat::Rect{5.0, 0.0, 90.0, H});
        stack->setAxis(plat::LayoutAxis::vertical);
        stack->setDistribution(plat::StackDistribution::fillEqually);
        // The displays take the column's width: at their own 60 points "VARIATION" was cut.
        stack->setAlignment(plat::StackAlignment::fill);
        stack->setSpacing(0.0);
        addSubview(stack);
        const ControllersArpDisplay displays[] = {
            {"RATE", &QXKeyboardView::arpRate, 0.15f, false, false, {}},
            {"MODE", &QXKeyboardView::arpMode, 0.05f, true, false, controllersModeNames()},
            {"RANGE", &QXKeyboardView::arpRange, 0.05f, true, false, controllersCountNames()},
            {"REPEATS", &QXKeyboardView::arpRepeats, 0.05f, false, true, controllersCountNames()},
            {"GATE", &QXKeyboardView::arpGate, 1.0f, false, false, {}},
            {"VARIATION", &QXKeyboardView::arpVariation, 1.0f, false, false, {}},
        };
        // The order of calls matters: preset range and names go in before the parameter is bound,
        // REPEATS gets its names after, and the title, names and parameter set here are what
        // lcdControlDidReceiveTouch later reads back for the list.
        for (const ControllersArpDisplay& d : displays) {
            auto lcd = std::make_shared<QXLCDControl>(plat::Rect{0.0, 0.0, 60.0, 60.0});
            if (d.presetRange) {
                lcd->setMinValue(0.0);
                lcd->setMaxValue(4.0);
                lcd->setDisplayValues(d.names);
                lcd->setValue(0.0);
            }
            lcd->setAuParameter(this->*d.parameter, true, true);
            lcd->setIncrement(d.increment);
            lcd->setSupportsPopover(true);
            lcd->setValueSelectDelegate(this);
            lcd->setTitle(std::string(d.title));
            if (d.namesAfter) lcd->setDisplayValues(d.names);
            lcd->setFontSize(f);
            lcd->setTextColor(tintColor());
            lcd->setTintColor(plat::Color::white(0.2));
            // MODE alone also reports its changes to the delegate, through arpModeChanged.
            // Comparing member pointers picks out its row without relying on the title.
            if (d.parameter == &QXKeyboardView::arpMode)
                _addAction(*lcd, plat::ControlEvent::valueChanged, &QXKeyboardView::arpModeChanged);
            stack->addArrangedSubview(lcd);
        }
        return;
    }
    // Zero or a negative type means no strip; a type above 3 reaches the default case and adds
    // nothing either.
    if (controllerType_ <= 0) return;
    const double w = controllerWidth_;
    // Position 1 puts the strip beyond the keys; any other value keeps it at the view's left edge.
    const double x0 = controllerPosition_ == 1 ? keybedSizeForCurrentLayout().width - keybedOffsetForCurrentLayout() : 0.0;
    switch (controllerType_) {
        case 1: {
            const double g = 20.0;
            // Leaves 10 points at both sides and between the wheels. With w = 120 each wheel is 60
            // - 10 - 5 = 45 wide: pitch covers 10 to 55 and modulation 65 to 110.
            const double ww = w / 2.0 - g / 2.0 - 5.0;
            pitchWheel = std::make_shared<QXKeyboardWheel>(plat::Rect{x0 + 10.0, 0.0, ww, H});
            pitchWheel->setWheelType(0);
            modWheel = std::make_shared<QXKeyboardWheel>(plat::Rect{x0 + ww + g, 0.0, ww, H});
            modWheel->setWheelType(1);
            _addAction(*pitchWheel, plat::ControlEvent::valueChanged, &QXKeyboardView::pitchWheelAction);
            _addAction(*modWheel, plat::ControlEvent::valueChanged, &QXKeyboardView::modWheelAction);
            addSubview(pitchWheel);
            addSubview(modWheel);
            break;
        }
        case 2: {
            // The superview holds its own reference, so resetting the member alone would leave the
            // former pad on screen under the new one.
            if (xyController) {
                xyController->removeFromSuperview();
                xyController.reset();
            }
            auto pad = std::make_shared<QXKeyboardXYPadKey>(plat::Rect{x0 + 5.0, 0.0, w - 5.0, H});
            // Dressed as the XY layout's pads.
            pad->setKeyColor(plat::Color::white(0.1));
            pad->setHighlightColor(tintColor());
            pad->titleColor = plat::Color::white(1.0, 0.6);
            pad->delegate = this;
            pad->isLatched = true;
            // Entries 0 and 1 are the same ones pad A of the XY layout uses, so both drive the
            // same controllers. With no mapping, or one too short, -1 stands for no controller.
            pad->xCC = xyMapping ? xyMapping->noteAt(0).value_or(-1) : -1;
            pad->yCC = xyMapping ? xyMapping->noteAt(1).value_or(-1) : -1;
            if (xyMapping) {
                pad->xLabel = xyMapping->labelAt(0);
                pad->yLabel = xyMapping->labelAt(1);
            }
            xyController = pad;
            addSubview(pad);
            break;
        }
        case 3: {
            if (strumController) {
                strumController->removeFromSuperview();
                strumController.reset();
            }
            strumController = std::make_shared<QXKeyboardStrumKey>(plat::Rect{x0 + 5.0, 0.0, w - 5.0, H});
            strumController->delegate = this;
            addSubview(strumController);
            break;
        }
        default: break;
    }
}

// Colour white 0.175, the view's tint, corner radius 3; chosen: the tint fill with dark text.
void QXKeyboardView::_styleColumnButton(QXButton& button) const {
    // _loadKnobLayout dresses its CC buttons with this too, so a change here shows in both places.
    button.setColor(plat::Color::white(0.175));
    button.setTintColor(tintColor());
    button.setCornerRadius(3.0f);
    button.setHighlightColor(tintColor().withAlpha(0.85));
    button.setTitleColor(plat::Color::hex(0x16181C), plat::ControlState::selected);
}

// --- Column actions ----------------------------------------------------------------------------------

void QXKeyboardView::repeatRateChanged(QXButton& sender) {
    // One radio group over the column's rows: the chosen rate alone is selected. The view's
    // repeatRate stays as it is.
    plat::View* column = sender.superview();
    while (column && column->superview() && column->superview() != this) column = column->superview();
    // The lambda receives itself as an argument because it cannot name itself. It clears a control
    // without looking inside it and descends into other views, so it reaches the buttons in their
    // rows whether there are one or two to a row.
    const auto deselect = [](const auto& self, plat::View& v) -> void {
        for (const auto& child : v.subviews()) {
            if (auto* c = dynamic_cast<plat::Control*>(child.get())) c->setSelected(false);
            else self(self, *child);
        }
    };
    if (column) deselect(deselect, *column);
    // Has to follow the sweep, which clears the sender along with its neighbours.
    sender.setSelected(true);
    if (delegate) delegate->keyboardViewRepeatRateChanged(sender.tag());
}

// The cast drops the fraction, so a value of 2.9 is reported as mode 2, "UP/DWN".
void QXKeyboardView::arpModeChanged(QXLCDControl& sender) {
    if (delegate) delegate->keyboardViewArpModeChanged(static_cast<int>(sender.value()));
}

void QXKeyboardView::glideSliderChanged(QXKnob& sender) { setGlideSensitivity(static_cast<float>(sender.value())); }

// Builds the value list from what the touched display holds at that moment and hands it to the
// delegate. The view keeps no reference to the list, so whoever presents it must own it.
void QXKeyboardView::lcdControlDidReceiveTouch(QXLCDControl& display) {
    auto list = std::make_shared<QXValueSelectTableViewController>();
    list->setAUParameter(display.auParameter());
    list->setTitle(display.title().value_or(""));
    const std::vector<std::string>& names = display.displayValues();
    // An empty set of names is passed as no value at all, so the list can tell "no names" from a
    // list of them. The size below follows the same test: five names give a height of 160, none
    // gives the fixed 352.
    list->setValues(names.empty() ? std::nullopt : std::optional<std::vector<std::string>>(names));
    list->tableView().setTintColor(tintColor());
    list->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    list->setPreferredContentSize(names.empty() ? plat::Size{180.0, 352.0}
                                                : plat::Size{180.0, 32.0 * static_cast<double>(names.size())});
    if (plat::PopoverPresentationController* popover = list->popoverPresentationController()) {
        popover->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        popover->setSourceView(&display);
        // The rectangle is in the source view's own coordinates, so the display's bounds anchor
        // the popover to the whole display.
        popover->setSourceRect(display.bounds());
        popover->setBackgroundColor(tintColor().withAlpha(0.35));
    }
    // The client presents it; the keyboard never does.
    if (delegate) delegate->keyboardViewWantsToPresentViewController(list);
}

// --- CC knobs and buttons -----------------------------------------------------------------------------

std::optional<int> QXKeyboardView::ccControllerForTag(int tag) const {
    // The page of 16 entries repeats: the controller follows the entry that gave label and kind.
    if (!ccMapping || tag < 0) return std::nullopt;
    // Tag 18 reads entry 2. Negative tags must be turned away first: -1 % 16 is still -1, and the
    // cast would make it a huge index.
    return ccMapping->noteAt(static_cast<std::size_t>(tag % 16));
}

// Turns the setting, counted from 1, into a channel counted from 0: 5 gives 4. Values below 1 fall
// back to channel 0 and large ones stop at the last channel.
int QXKeyboardView::ccChannel() const {
    return midiOutputChannel >= 1 ? std::min(midiOutputChannel - 1, kMaxChannels - 1) : 0;
}

void QXKeyboardView::knobdidUpdateTracking(QXKnob& knob) {
    if (layout_ != 7) return;
    const std::optional<int> cc = ccControllerForTag(knob.tag());
    if (!cc) return;
    const double v = knob.value();
    // The fraction is dropped, so 63.9 goes out as 63. Converting NaN or infinity to int is
    // undefined in C++, hence the check that sends 0 instead. The 0 to 127 range comes from the
    // limits _loadKnobLayout sets on the knob.
    sendMIDICC(*cc, std::isfinite(v) ? static_cast<int>(v) : 0, ccChannel());
}

// Sends the resting value once more by the same path, so the last message matches where the knob
// stopped.
void QXKeyboardView::knobDidEndTracking(QXKnob& knob) { knobdidUpdateTracking(knob); }

// Does nothing, as knobdidUpdateTracking reads the value from the knob itself and sends it.
void QXKeyboardView::knobDidUpdateTrackingWithValue(QXKnob&, float) {}

// Sends the "on" value, except for a toggle that is already selected: that press is the start of
// switching off, which ccButtonUp completes.
void QXKeyboardView::ccButtonDown(QXButton& sender) {
    if (sender.type() == QXButton::kToggle && sender.isSelected()) return;
    if (const std::optional<int> cc = ccControllerForTag(sender.tag())) sendMIDICC(*cc, 127, ccChannel());
}

// Relies on a toggle having changed its selection before this runs. First tap: down sends 127, up
// finds it selected and sends nothing. Second tap: down sends nothing, up finds it unselected and
// sends 0. A momentary button that stays unselected sends 127 and then 0 on each tap.
void QXKeyboardView::ccButtonUp(QXButton& sender) {
    if (sender.isSelected()) return;
    if (const std::optional<int> cc = ccControllerForTag(sender.tag())) sendMIDICC(*cc, 0, ccChannel());
}

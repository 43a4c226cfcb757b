// MIDI learn from the editor: the mapping popover of a touched control, and storing the number
// it dials for the control's address in the shared mapper.
#include "ui/editor/QXAUViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXKnob.h"
#include "ui/panels/QXMappingPopoverViewController.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {
constexpr int kNoControlChange = -1;
}  // namespace

void QXAUViewController::knobDidSelectForMapping(QXKnob& knob) { showMappingPopoverForControl(knob); }

void QXAUViewController::buttonDidSelectForMapping(QXButton& button) { showMappingPopoverForControl(button); }

void QXAUViewController::lcdDidSelectForMapping(QXLCDControl& lcd) {
    plat::diag("lcd\n");
    showMappingPopoverForControl(lcd);
}

void QXAUViewController::showMappingPopoverForControl(plat::Control& control) {
    auto* bound = dynamic_cast<QXParameterControl*>(&control);
    const plat::Parameter* parameter = bound ? bound->auParameter() : nullptr;
    plat::diag("%s\n", parameter ? parameter->displayName().c_str() : "(null)");

    auto popover = std::make_shared<QXMappingPopoverViewController>();
    popover->loadViewIfNeeded();
    popover->setTintColor(view().tintColor());
    popover->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    using Popover = QXMappingPopoverViewController;
    popover->setPreferredContentSize({Popover::kPreferredWidth, Popover::kPreferredHeight});
    popover->view().setFrame({0, 80, Popover::kPreferredWidth, Popover::kPreferredHeight});
    popover->setTitle("Mapping");
    if (plat::TraitCollection::deviceIdiom() != plat::InterfaceIdiom::pad)
        popover->view().setBackgroundColor(plat::Color::white(0.3, 1.0));

    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    std::int32_t cc = 0;
    std::string name;
    if (parameter && parameter->address() != 0) {
        cc = mapper.controlForMapping(parameter->address());
        popover->addressToMap = parameter->address();
        name = parameter->displayName();
    } else {
        const auto* mappable = dynamic_cast<QXMappingModeControl*>(&control);
        const std::int32_t address = mappable ? mappable->mappingAddress() : 0;
        // Widened with its sign, as the address of a pseudo parameter.
        popover->addressToMap = static_cast<std::uint64_t>(static_cast<std::int64_t>(address));
        cc = mapper.controlForMapping(popover->addressToMap);
        if (auto* knob = dynamic_cast<QXKnob*>(&control))
            name = knob->label();
        else if (auto* lcd = dynamic_cast<QXLCDControl*>(&control))
            name = lcd->title().value_or("(null)");
        else if (auto* button = dynamic_cast<plat::Button*>(&control))
            name = button->currentTitle();
        // A button that stands for a parameter (a source selector) is named after it: its title shows the CC.
        const auto unit = audioUnit();
        const auto tree = unit ? unit->parameterTree() : nullptr;
        const bool isButton = dynamic_cast<plat::Button*>(&control) != nullptr;
        if (const plat::Parameter* p =
                tree && isButton && address > 0 ? tree->parameterWithAddress(static_cast<plat::ParameterAddress>(address)) : nullptr)
            name = p->displayName();
        name = mappingName(control, name);
    }
    // An unmapped control shows "--" (one step below CC 0); saving "--" leaves it unmapped.
    if (cc < 0) cc = kNoControlChange;
    popover->titleLabel()->setText("MIDI MAP: " + name);

    QXKnob& knob = *popover->amountKnob();
    std::vector<std::string> names{"--"};
    for (int n = 0; n <= 127; ++n) names.push_back(std::to_string(n));
    knob.setType(QXKnob::kStepped);
    knob.setDisplayValues(std::move(names));
    knob.setMinValue(kNoControlChange);
    knob.setMaxValue(127);
    knob.setValue(cc);
    knob.setIncrement(1.0f);
    knob.setValueSuffix("");
    knob.setLabel("CC");
    knob.setLabelFormat(std::string("%.0f"));  // whole numbers: a CC has no fraction
    if (bound) knob.setParameterIdentifier(bound->parameterIdentifier());
    knob.setTintColor(view().tintColor());
    popover->origin = control.shared();

    if (plat::PopoverPresentationController* pop = popover->popoverPresentationController()) {
        pop->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        pop->setSourceView(&control);
        pop->setSourceRect(control.bounds());
        pop->setBackgroundColor(plat::Color::white(0.3, 1.0));
        pop->setDelegate(this);
    }
    // The save button's second action; it reads the popover kept for this touch.
    mappingPopover_ = popover;
    mappingSaveAction_ = popover->doneButton()->addTarget(plat::ControlEvent::touchUpInside,
                                                           [this](plat::Control& c, const plat::Event*) { knobDidChooseMapping(&c); });
    present(popover, false, [] {});
}

void QXAUViewController::knobDidChooseMapping(plat::Sender sender) {
    // Only the popover of this touch, found by its own save button: its own action may already
    // have dismissed it, and a mapping is never taken from anything else.
    const auto popover = mappingPopover_;
    if (!popover || (sender.view && sender.view != popover->doneButton())) return;
    const auto cc = static_cast<std::int32_t>(std::lround(popover->amountKnob()->value()));
    // "--" maps no controller to the control (not CC 0, Bank Select): the one it had is taken away.
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    std::string failure;
    const bool saved = cc < 0 ? mapper.removeMapping(popover->addressToMap, &failure)
                              : mapper.setMapping(cc, popover->addressToMap, &failure);
    // A mapping that could not be saved holds in this process only: the user is told once the
    // popover is gone.
    std::function<void()> tell;
    if (!saved)
        tell = [this, failure] {
            auto alert = plat::AlertController::make("Error", "The MIDI mapping was not saved: " + failure,
                                                     plat::AlertControllerStyle::alert);
            alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
            present(alert, true);
        };
    if (presentedViewController() == popover.get())
        dismiss(true, tell);
    else if (tell)
        tell();
    if (popover->origin) popover->origin->setNeedsDisplay();
    showMappingsAgain();
}

// Off and on again: each control takes its controller's number afresh and redraws what shows it.
void QXAUViewController::showMappingsAgain() {
    for (plat::View* c : modeControls(ControlMode::mapping)) {
        auto* control = dynamic_cast<QXMappingModeControl*>(c);
        if (!control || !control->mappingModeEnabled()) continue;
        control->setMappingModeEnabled(false);
        control->setMappingModeEnabled(true);
    }
}

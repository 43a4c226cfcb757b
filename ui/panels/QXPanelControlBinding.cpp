/*
 * Matches panel controls to a unit's parameters by identifier and opens a value list when a bound
 * LCD is tapped. bind has to run before attach, because attach passes over an LCD that has no
 * parameter yet. The LCDs call back into the ValueLists object, which keeps its presenter by
 * reference, so the presenter must outlive it.
 */
#include "ui/panels/QXPanelControlBinding.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/controller/ViewController.h"
#include "ui/controls/QXControlContract.h"
#include "ui/panels/QXParameterValueTableViewController.h"

namespace QXPanelControlBinding {

std::vector<plat::Control*> controlsForIdentifier(const std::vector<std::shared_ptr<plat::Control>>& controls,
                                                  const std::string& identifier) {
    std::vector<plat::Control*> found;
    for (const auto& c : controls) {
        // The cast gives null for an empty entry as well as for a control that takes no parameter,
        // so both are skipped. Several controls may share one identifier.
        auto* bindable = dynamic_cast<QXParameterControl*>(c.get());
        if (bindable && bindable->parameterIdentifier() == identifier) found.push_back(c.get());
    }
    return found;
}

void bind(const std::vector<std::shared_ptr<plat::Control>>& controls, const QXAudioUnit* unit) {
    if (!unit || !unit->parameterTree()) return;
    // Driven by the parameters, so a control whose identifier matches none keeps what it had.
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        for (plat::Control* c : controlsForIdentifier(controls, p->identifier())) {
            if (auto* bindable = dynamic_cast<QXParameterControl*>(c)) bindable->setAuParameter(p, true);
        }
    }
}

void ValueLists::attach(const std::vector<std::shared_ptr<plat::Control>>& controls) {
    for (const auto& c : controls) {
        auto* lcd = dynamic_cast<QXLCDControl*>(c.get());
        if (!lcd || !lcd->auParameter()) continue;
        lcd->setSupportsPopover(true);
        lcd->setValueSelectDelegate(this);
    }
}

void ValueLists::lcdControlDidReceiveTouch(QXLCDControl& lcd) {
    // Ignores the tap while the presenter is already presenting something.
    if (presenter_.presentedViewController()) return;
    QXParameterValueTableViewController::presentForLCD(presenter_, lcd, nullptr);
}

}  // namespace QXPanelControlBinding

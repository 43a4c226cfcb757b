// Binding a panel's outlet collection of parameter controls to a unit: each control that
// carries a parameter identifier takes the unit's parameter of that identifier.
#pragma once

#include "ui/controls/QXLCDControl.h"

#include <memory>
#include <string>
#include <vector>

class QXAudioUnit;
namespace plat {
class Control;
class ViewController;
}

namespace QXPanelControlBinding {

// Controls of the collection carrying the identifier, in collection order.
std::vector<plat::Control*> controlsForIdentifier(const std::vector<std::shared_ptr<plat::Control>>& controls,
                                                  const std::string& identifier);
// Gives every control its parameter of the unit (nothing without a unit or a tree).
void bind(const std::vector<std::shared_ptr<plat::Control>>& controls, const QXAudioUnit* unit);

// The value lists of a panel's LCDs: a tap on a bound LCD opens its parameter's values beside
// it, presented by the panel.
class ValueLists : public QXLCDValueSelectDelegate {
public:
    explicit ValueLists(plat::ViewController& presenter) : presenter_(presenter) {}
    // Every LCD of the collection that has a parameter opens its list on a tap.
    void attach(const std::vector<std::shared_ptr<plat::Control>>& controls);
    void lcdControlDidReceiveTouch(QXLCDControl& lcd) override;

private:
    plat::ViewController& presenter_;
};

}  // namespace QXPanelControlBinding

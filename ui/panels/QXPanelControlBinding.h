// Binding a panel's outlet collection of parameter controls to a unit: each control that
// carries a parameter identifier takes the unit's parameter of that identifier.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QXAudioUnit;
namespace plat {
class Control;
}

namespace QXPanelControlBinding {

// Controls of the collection carrying the identifier, in collection order.
std::vector<plat::Control*> controlsForIdentifier(const std::vector<std::shared_ptr<plat::Control>>& controls,
                                                  const std::string& identifier);
// Gives every control its parameter of the unit (nothing without a unit or a tree).
void bind(const std::vector<std::shared_ptr<plat::Control>>& controls, const QXAudioUnit* unit);

}  // namespace QXPanelControlBinding

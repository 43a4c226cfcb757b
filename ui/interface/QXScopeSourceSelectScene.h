// The scope-source list as an interface scene: a navigation controller holding the list, whose
// "defaultCell" rows the scene provides. Registered into an editor's storyboard under the name of
// the segue that presents it ("showScopeSourceSelectSegue"); registering replaces whatever stood
// there (a placeholder), in any order.
#pragma once

#include "platform/ui/controller/Storyboard.h"

#include <string>

namespace QXScopeSourceSelectScene {

inline constexpr const char* kScene = "showScopeSourceSelectSegue";
inline constexpr const char* kSegue = "showScopeSourceSelectSegue";

// Registers (or replaces) the scene in the storyboard.
void registerScene(const std::string& storyboard);
// The popover segue into the scene of the same storyboard, anchored at the sender.
plat::SegueDefinition segue();

}  // namespace QXScopeSourceSelectScene

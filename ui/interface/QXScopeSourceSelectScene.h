// The scope-source list as an interface scene: a navigation controller holding the list, whose
// "defaultCell" rows the scene provides. An editor scene lists segue() among its segues to
// present it as a popover under "showScopeSourceSelectSegue".
#pragma once

#include "platform/ui/controller/Storyboard.h"

namespace QXScopeSourceSelectScene {

inline constexpr const char* kStoryboard = "ScopeSourceSelect";
inline constexpr const char* kScene = "ScopeSourceSelect";
inline constexpr const char* kSegue = "showScopeSourceSelectSegue";

// Registers the storyboard and its scene (again: replaces them).
void registerScene();
// The popover segue into the scene, anchored at the sender.
plat::SegueDefinition segue();

}  // namespace QXScopeSourceSelectScene

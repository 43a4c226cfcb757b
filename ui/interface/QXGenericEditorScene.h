// The generic editor's scene, built in code: a menu bar (preset label, tempo, panel toggles),
// the instrument (knobs, a button and an LCD control carrying product parameter identifiers, a
// scope, a routing source) in a scroll view, and the panel containers behind it: the preset
// browser and the modulation matrix. It is a bench for the editor's controller (tests and the
// snapshot tool); the product shows the product editor, so it carries no settings panel and no
// sample export.
#pragma once

#include "platform/ui/graphics/Geometry.h"

namespace QXGenericEditorScene {

inline constexpr const char* kStoryboard = "GenericEditor";
inline constexpr const char* kEditorScene = "QXGenericEditor";
inline constexpr plat::Size kDefaultSize{960, 600};
inline constexpr double kMenuBarHeight = 52.0;
// Identifier no parameter carries: the control stays unbound.
inline constexpr const char* kUnboundIdentifier = "genericEditorUnbound";

// Registers the storyboard (initial scene: the editor) and stand-ins for its panel scenes; a real
// scene registered under a panel name, before or after, wins.
void registerScenes();

}  // namespace QXGenericEditorScene

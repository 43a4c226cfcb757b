// The look's colours as the scenes built in code use them, taken from the one named-colour table.
#pragma once

#include "platform/ui/graphics/Color.h"

namespace QXSceneColors {

inline const plat::Color kBackground = *plat::Color::named("background");
inline const plat::Color kPanel = *plat::Color::named("panel");
inline const plat::Color kPanelEdge = *plat::Color::named("panelEdge");
inline const plat::Color kLegend = *plat::Color::named("legend");
inline const plat::Color kDimLegend = *plat::Color::named("dimLegend");
inline const plat::Color kMain = *plat::Color::named("mainColor");
inline const plat::Color kLCDBackground = *plat::Color::named("lcdBackground");
inline const plat::Color kControlBody = *plat::Color::named("knobBodyLight");

}  // namespace QXSceneColors

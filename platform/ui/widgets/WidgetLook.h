// What the widgets share of the look: its colours by name, and the opacity of a selected fill.
#pragma once

#include "platform/ui/graphics/Color.h"

namespace plat {

// The look's colour of that name; black for a name the look lacks.
inline Color widgetColor(const char* name) { return Color::named(name).value_or(Color::black()); }

// A selected button or cell fills with the accent at this opacity.
inline constexpr double kWidgetSelectedFillAlpha = 0.85;

}  // namespace plat

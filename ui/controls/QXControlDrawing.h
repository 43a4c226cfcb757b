// Small helpers the controls share: named images rendered sharp at the size they are drawn,
// printf formats taken from outside checked before use, and all-caps titles.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/graphics/Image.h"

#include <string>
#include <string_view>

namespace qxcontrols {

// The named image rendered so that drawing it into a rect of width points at contentScale
// maps its pixels one to one.
plat::Image namedImageForWidth(std::string_view name, double width, double contentScale);

// One number through a printf format that must hold exactly one floating conversion
// (flags, width and precision allowed, "%%" as literal); any other format falls back to "%g".
std::string formatNumber(std::string_view format, double value);

// "%i" of the integer part, safe for values beyond the int range and NaN.
std::string formatInteger(double value);

// The text with its ASCII letters in upper case (bytes of other characters kept).
std::string upperCased(std::string s);

}  // namespace qxcontrols

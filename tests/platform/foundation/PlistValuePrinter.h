// GoogleTest prints property-list values through their description.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <ostream>

namespace plat {
inline void PrintTo(const PlistValue& v, std::ostream* os) { *os << v.description(); }
}  // namespace plat

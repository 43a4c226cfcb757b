/*
 * Builds, merges and compares trait collections in which a field may be left unspecified.
 * Overlaying and matching both skip unspecified fields, so a collection with a single field set
 * works as an override as well as a query. Window traits come from comparing the size with two
 * minimums and adding the process-wide idiom, which sits in one atomic.
 */
#include "platform/ui/controller/TraitCollection.h"

#include "platform/foundation/ProcessInfo.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace plat {

namespace {
std::atomic<InterfaceIdiom> traitDeviceIdiom{InterfaceIdiom::pad};

const char* sizeClassName(SizeClass c) {
    switch (c) {
        case SizeClass::compact: return "Compact";
        case SizeClass::regular: return "Regular";
        default: return "Unspecified";
    }
}
}  // namespace

TraitCollection TraitCollection::withHorizontalSizeClass(SizeClass c) {
    TraitCollection t;
    t.horizontalSizeClass = c;
    return t;
}

TraitCollection TraitCollection::withVerticalSizeClass(SizeClass c) {
    TraitCollection t;
    t.verticalSizeClass = c;
    return t;
}

TraitCollection TraitCollection::withIdiom(InterfaceIdiom idiom) {
    TraitCollection t;
    t.userInterfaceIdiom = idiom;
    return t;
}

TraitCollection TraitCollection::combining(const std::vector<TraitCollection>& collections) {
    // Starts from the default collection, which an empty list returns unchanged; compact followed
    // by regular in the same field ends as regular.
    TraitCollection result;
    for (const auto& c : collections) result = result.overriddenBy(c);
    return result;
}

TraitCollection TraitCollection::overriddenBy(const TraitCollection& other) const {
    TraitCollection r = *this;
    if (other.horizontalSizeClass != SizeClass::unspecified) r.horizontalSizeClass = other.horizontalSizeClass;
    if (other.verticalSizeClass != SizeClass::unspecified) r.verticalSizeClass = other.verticalSizeClass;
    if (other.userInterfaceIdiom != InterfaceIdiom::unspecified) r.userInterfaceIdiom = other.userInterfaceIdiom;
    if (other.displayScale > 0.0) r.displayScale = other.displayScale;
    // The flag has no unspecified value, so it is or-ed: an overlay can turn it on but not off.
    r.isMacCatalyst = isMacCatalyst || other.isMacCatalyst;
    return r;
}

bool TraitCollection::containsTraits(const TraitCollection& other) const {
    // A default-constructed other matches any collection, because its unspecified fields and false
    // flag ask for nothing.
    return (other.horizontalSizeClass == SizeClass::unspecified || other.horizontalSizeClass == horizontalSizeClass) &&
           (other.verticalSizeClass == SizeClass::unspecified || other.verticalSizeClass == verticalSizeClass) &&
           (other.userInterfaceIdiom == InterfaceIdiom::unspecified || other.userInterfaceIdiom == userInterfaceIdiom) &&
           (other.displayScale <= 0.0 || other.displayScale == displayScale) && (!other.isMacCatalyst || isMacCatalyst);
}

TraitCollection TraitCollection::forWindow(Size size, double scale) {
    TraitCollection t;
    // A 600 by 499 window is regular in width and compact in height; a NaN size fails the
    // comparison and gives compact.
    t.horizontalSizeClass = size.width >= kRegularWidthMinimum ? SizeClass::regular : SizeClass::compact;
    t.verticalSizeClass = size.height >= kRegularHeightMinimum ? SizeClass::regular : SizeClass::compact;
    t.userInterfaceIdiom = deviceIdiom();
    // Zero would read as unspecified in overriddenBy, so an unusable scale becomes 1.
    t.displayScale = std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
    t.isMacCatalyst = ProcessInfo::isMacCatalystApp();
    return t;
}

// Relaxed order is enough for a lone value that no other data here depends on.
InterfaceIdiom TraitCollection::deviceIdiom() { return traitDeviceIdiom.load(std::memory_order_relaxed); }

void TraitCollection::setDeviceIdiom(InterfaceIdiom idiom) { traitDeviceIdiom.store(idiom, std::memory_order_relaxed); }

std::string TraitCollection::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<TraitCollection: idiom %d, horizontal %s, vertical %s, scale %g%s>",
                  static_cast<int>(userInterfaceIdiom), sizeClassName(horizontalSizeClass),
                  sizeClassName(verticalSizeClass), displayScale, isMacCatalyst ? ", catalyst" : "");
    return buf;
}

}  // namespace plat

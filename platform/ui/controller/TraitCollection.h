// The traits a view controller adapts to: horizontal and vertical size classes, the interface
// idiom, the display scale and whether the process runs as the desktop (Catalyst) build. A
// window derives its size classes from its size; unset fields of a collection are unspecified
// and take the value of the collection they are combined with.
#pragma once

#include "platform/ui/graphics/Geometry.h"

#include <string>
#include <vector>

namespace plat {

// The platform's numbers: 0 unspecified, 1 compact, 2 regular.
enum class SizeClass { unspecified = 0, compact = 1, regular = 2 };
// The platform's numbers: -1 unspecified, 0 phone, 1 pad, 5 mac.
enum class InterfaceIdiom { unspecified = -1, phone = 0, pad = 1, mac = 5 };

struct TraitCollection {
    SizeClass horizontalSizeClass = SizeClass::unspecified;
    SizeClass verticalSizeClass = SizeClass::unspecified;
    InterfaceIdiom userInterfaceIdiom = InterfaceIdiom::unspecified;
    double displayScale = 0.0;  // 0: unspecified
    bool isMacCatalyst = false;

    friend bool operator==(const TraitCollection&, const TraitCollection&) = default;

    static TraitCollection withHorizontalSizeClass(SizeClass c);
    static TraitCollection withVerticalSizeClass(SizeClass c);
    static TraitCollection withIdiom(InterfaceIdiom idiom);
    // Later collections' specified fields win.
    static TraitCollection combining(const std::vector<TraitCollection>& collections);
    // This collection with other's specified fields laid over it.
    TraitCollection overriddenBy(const TraitCollection& other) const;
    // True when every specified field of other has the same value here.
    bool containsTraits(const TraitCollection& other) const;

    // What a window of this size shows: width from kRegularWidthMinimum up is regular, height
    // from kRegularHeightMinimum up is regular; the idiom and flag are the process's.
    static TraitCollection forWindow(Size size, double scale);
    static constexpr double kRegularWidthMinimum = 600.0;
    static constexpr double kRegularHeightMinimum = 500.0;

    // The device's idiom: pad unless a test sets otherwise (the desktop form is the tablet form
    // scaled, so it reports the pad idiom).
    static InterfaceIdiom deviceIdiom();
    static void setDeviceIdiom(InterfaceIdiom idiom);

    std::string description() const;
};

}  // namespace plat

/*
 * Walks up from the control's superview to the root, so the control itself is not tested, and
 * stops at the first moving scroll view.
 */
#include "ui/controls/QXPageMotion.h"

#include "platform/ui/widgets/ScrollView.h"

bool QXPageIsMoving(const plat::View& control) {
    for (const plat::View* v = control.superview(); v; v = v->superview())
        if (const auto* scroll = dynamic_cast<const plat::ScrollView*>(v);
            scroll && (scroll->isDragging() || scroll->isDecelerating() || scroll->isScrollAnimating() || scroll->isWheelScrolling()))
            return true;
    return false;
}

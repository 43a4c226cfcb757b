#include "app/QXTableView.h"

#include "platform/ui/widgets/Button.h"
#include "ui/controls/QXLCDControl.h"

plat::View* QXTableView::hitTest(plat::Point point, const plat::Event* event) {
    plat::View* hit = TableView::hitTest(point, event);
    if (!hit) return nullptr;
    // A row's button gets its touch too (the table would keep it, and MAP would never learn).
    if (dynamic_cast<QXLCDControl*>(hit) || dynamic_cast<plat::Button*>(hit)) return hit;
    return this;
}

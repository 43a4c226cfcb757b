#include "app/QXTableView.h"

#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/view/Touch.h"
#include "platform/ui/widgets/Button.h"
#include "ui/controls/QXLCDControl.h"

plat::View* QXTableView::hitTest(plat::Point point, const plat::Event* event) {
    plat::View* hit = TableView::hitTest(point, event);
    if (!hit) return nullptr;
    // A row's button gets its touch too (the table would keep it, and MAP would never learn).
    if (dynamic_cast<QXLCDControl*>(hit) || dynamic_cast<plat::Button*>(hit)) return hit;
    return this;
}

bool QXTableView::gestureRecognizerShouldReceiveTouch(plat::GestureRecognizer& recognizer, const plat::Touch& touch) {
    const plat::GestureRecognizer& pan = panGestureRecognizer();
    if (&recognizer == &pan && dynamic_cast<QXLCDControl*>(touch.view().get())) return false;
    return TableView::gestureRecognizerShouldReceiveTouch(recognizer, touch);
}

// A table view whose hit test hands a touch to an LCD control or a button in a row (so a row's CC
// control and its MAP button work) and keeps every other touch for the table itself.
#pragma once

#include "platform/ui/widgets/TableView.h"

class QXTableView : public plat::TableView {
public:
    using TableView::TableView;
    plat::View* hitTest(plat::Point point, const plat::Event* event) override;
    // A touch on an LCD control is that control's drag, never the table's scroll (the wheel
    // still scrolls): what the display shows when the touch ends is what its row stores.
    bool gestureRecognizerShouldReceiveTouch(plat::GestureRecognizer& recognizer, const plat::Touch& touch) override;
};

/*
 * Converts stored window locations into a view's coordinates on request, and picks an event's
 * touches by view.
 */
#include "platform/ui/view/Touch.h"

#include "platform/ui/view/View.h"

namespace plat {

Point Touch::locationIn(const View* view) const { return view ? view->convertPointFromWindow(location_) : location_; }

Point Touch::previousLocationIn(const View* view) const {
    return view ? view->convertPointFromWindow(previousLocation_) : previousLocation_;
}

TouchSet Event::touchesFor(const View* view) const {
    TouchSet out;
    for (const auto& t : all_) {
        // A null view matches touches whose view is gone.
        if (t->view().get() == view) out.push_back(t);
    }
    return out;
}

}  // namespace plat

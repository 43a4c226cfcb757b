// Whether the page a control sits on is moving: a scroll view around it is dragged, decelerates,
// animates to a page or follows the wheel. A wheel notch over a control turns it only while its
// page rests; while the page moves the notch goes on to the page, so the controls that slide
// under a still pointer are not turned by a wheel gesture meant for the page.
#pragma once

namespace plat {
class View;
}

bool QXPageIsMoving(const plat::View& control);

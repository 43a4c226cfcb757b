// What a controller's container presents, for the browser tests: the root of its parent chain
// is the one that presents.
#pragma once

#include "platform/ui/controller/ViewController.h"

namespace browsers_test {

inline plat::ViewController* presentedByContainer(plat::ViewController& vc) {
    plat::ViewController* root = &vc;
    while (root->parent()) root = root->parent();
    return root->presentedViewController();
}

}  // namespace browsers_test

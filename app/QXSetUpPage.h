// A page of the first run's set-up: a title, a text and two choices side by side, each button
// sending its action by name to the page's controller and kept as its outlet.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/view/View.h"
#include "platform/ui/widgets/Label.h"

#include <memory>

struct QXSetUpChoice {
    const char* outlet;
    const char* title;
    const char* action;
};

struct QXSetUpPage {
    static constexpr double kWidth = 420, kHeight = 220;
    std::shared_ptr<plat::View> root;
    std::shared_ptr<plat::Label> text;
};

QXSetUpPage makeSetUpPage(plat::ViewController& page, const char* title, const char* text,
                          const QXSetUpChoice (&choices)[2]);

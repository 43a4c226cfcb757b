// The rating screen: asks for the store's rating prompt, which this platform does not have.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <string>

class QXAppRatingViewController : public plat::ViewController {
public:
    QXAppRatingViewController();
    std::string appID;  // nothing sets it
    void done(plat::Sender);
    void rate(plat::Sender);
    void writeReview(plat::Sender);
};

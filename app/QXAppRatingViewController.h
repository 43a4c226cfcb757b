// The rating screen: asks for the store's rating prompt, which this platform does not have.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"

#include <string>
#include <vector>

class QXAppRatingViewController : public plat::ViewController {
public:
    QXAppRatingViewController();
    void loadView() override;
    std::string appID;  // nothing sets it
    void done(plat::Sender);
    void rate(plat::Sender);
    void writeReview(plat::Sender);

    void viewDidLoad() override;

private:
    std::vector<plat::RegistrationToken> actions_;
    plat::RegistrationToken linkFailures_;
};

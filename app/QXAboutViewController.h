// The about screen: name and version, links to the maker's web page and a mail to the maker,
// and the way on to the rating screen ("showRatingSegue").
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"

#include <vector>

namespace plat {
class Label;
}

class QXAboutViewController : public plat::ViewController {
public:
    static constexpr const char* kWebsiteURL = "https://halvarn.example/tessaryn";
    static constexpr const char* kContactAddress = "support@halvarn.example";
    static constexpr const char* kShowRatingSegue = "showRatingSegue";

    QXAboutViewController();
    void loadView() override;
    void viewDidLoad() override;
    plat::Label* versionLabel() const { return versionLabel_; }

    void done(plat::Sender);
    void website(plat::Sender);
    void contact(plat::Sender);
    // "mailto:<address>?subject=<display name, percent-encoded>".
    static std::string contactURL();

    // While `from` shows with nothing over it, a link the system could not open is said on
    // screen, its address in a field to copy. The token ends the watch.
    static plat::RegistrationToken watchLinkFailures(plat::ViewController& from);

private:
    plat::Label* versionLabel_ = nullptr;
    std::vector<plat::RegistrationToken> actions_;
    plat::RegistrationToken linkFailures_;
};

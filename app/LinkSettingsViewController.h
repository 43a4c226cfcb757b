// The settings view of the Link session for its popover: a switch that turns the session on and
// off and a line that says whether it is on and how many peers it sees, refreshed every second
// on the main run loop while the view exists.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/link/LinkSession.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/Switch.h"

#include <memory>
#include <string>

class LinkSettingsViewController final : public plat::ViewController {
public:
    static constexpr double kRefreshInterval = 1.0;

    // Not owned; null shows a switched-off session that cannot be switched on.
    explicit LinkSettingsViewController(plat::LinkRef* link);

    void loadView() override;
    void viewDidLoad() override;

    plat::Switch* enabledSwitch() const noexcept { return switch_.get(); }
    plat::Label* statusLabel() const noexcept { return status_.get(); }
    // "Off", "On: no peers", "On: 1 peer", "On: 3 peers".
    static std::string statusText(bool enabled, std::size_t peers);
    void refresh();

private:
    plat::LinkRef* link_;
    std::shared_ptr<plat::Switch> switch_;
    std::shared_ptr<plat::Label> status_;
    plat::RegistrationToken switchAction_;
    plat::RegistrationToken timer_;
};

// A first-run choice: presets stored locally or in the cloud folder; the cloud choice is offered
// only while a cloud container exists.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>

namespace plat {
class Button;
class Label;
}  // namespace plat
class QXAudioUnit;

class QXPresetStorageSelectorViewController : public plat::ViewController {
public:
    static constexpr const char* kContinueSegue = "continue";
    static constexpr const char* kNoCloudText =
        "It appears iCloud Drive is not configured on this device. In order to use iCloud for Patch Storage "
        "please configure iCloud Drive.";
    QXPresetStorageSelectorViewController();
    void loadView() override;
    void viewWillAppear(bool animated) override;
    std::shared_ptr<QXAudioUnit> audioUnit;
    plat::Button* iCloudButton() const { return outlet<plat::Button>("iCloudButton"); }
    plat::Button* localButton() const { return outlet<plat::Button>("localButton"); }
    plat::Label* textLabel() const;
    void selectiCloudStorage(plat::Sender);
    void selectLocalStorage(plat::Sender);
    void done(plat::Sender);

private:
    void choose(std::int32_t location);
};

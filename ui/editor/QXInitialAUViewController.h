// The extension's principal view controller: loads the plug-in scene that fits the platform,
// embeds its editor as its only child and passes the host's requests on to it.
#pragma once

#include "platform/audio/ComponentDescription.h"
#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <mutex>
#include <string>

class QXAudioUnit;
class QXAUViewController;

class QXInitialAUViewController : public plat::ViewController {
public:
    static constexpr const char* kExtensionBundleName = "TESSARYNAppExtensionMac.appex";
    static constexpr const char* kDesktopStoryboard = "MainInterface_mac";
    static constexpr const char* kPadStoryboard = "MainInterface";
    static constexpr const char* kPhoneStoryboard = "MainInterface_iphone";

    QXInitialAUViewController();
    ~QXInitialAUViewController() override;

    void viewDidLoad() override;
    // The storyboard for the desktop flag and the device idiom.
    static std::string storyboardName();

    // Any thread: loads the view first (on the main queue when called elsewhere), so the request
    // always reaches the editor.
    std::shared_ptr<QXAudioUnit> createAudioUnitWithComponentDescription(const plat::ComponentDescription& description,
                                                                        std::string* error);
    // Any thread: stores the unit and hands the stored one to the editor on the main queue.
    void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    std::shared_ptr<QXAudioUnit> audioUnit() const;

    std::shared_ptr<QXAUViewController> pluginViewController;
    bool isStandalone = false;
    std::string appExtensionBundleName;

private:
    mutable std::mutex audioUnitMutex_;
    std::shared_ptr<QXAudioUnit> audioUnit_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

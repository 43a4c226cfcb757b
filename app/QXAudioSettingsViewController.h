// The audio settings popover: back end (JACK, ALSA, PulseAudio), output device and buffer size.
// A choice is stored in the standard defaults and applied at once: the session opens the chosen
// device and the engine rebuilds its graph on it, as after a loss of the media services, keeping
// its unit (the sound is not reloaded). Under the drivers the screen names the device that plays,
// or why the chosen one did not open. The application applies the stored choice before its engine
// starts.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class AudioDevice;
class AudioSession;
}  // namespace plat

class QXAudioSettingsViewController : public plat::ViewController,
                                      private plat::TableViewDataSource,
                                      private plat::TableViewDelegate {
public:
    static constexpr const char* kBackendKey = "audioBackend";
    static constexpr const char* kDeviceKey = "audioDevice";
    static constexpr const char* kBufferFramesKey = "audioBufferFrames";
    static constexpr const char* kDefaultDevice = "Default";
    static const std::vector<int>& bufferSizes();

    // Where back ends and devices come from and how a device is made (RtAudio unless a test
    // says otherwise).
    struct Devices {
        std::function<std::vector<std::string>()> backends;
        std::function<std::vector<std::string>(const std::string& backend)> outputDevices;
        std::function<std::unique_ptr<plat::AudioDevice>(const std::string& backend, const std::string& device)> make;
    };
    static Devices& devices();
    static void resetDevices();

    explicit QXAudioSettingsViewController(plat::AudioSession& session);
    // The session the application's screens use: the shared one unless a test points elsewhere.
    static plat::AudioSession& sessionToUse();
    static void useSession(plat::AudioSession* session);

    // Sets the session's device factory and buffer duration from the stored choice.
    static void applyStoredSettings(plat::AudioSession& session);

    void loadView() override;
    void viewDidLoad() override;
    plat::TableView* tableView() const { return table_.get(); }

    int numberOfSectionsInTableView(plat::TableView&) override { return 3; }
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int section) override;
    // Under the drivers: the device that plays, or why the chosen one did not open.
    std::optional<std::string> titleForFooterInSection(plat::TableView&, int section) override;
    std::optional<double> heightForFooterInSection(plat::TableView&, int section) override;
    std::string playingText() const;
    void didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;

    std::string backend() const;
    std::string device() const;
    int bufferFrames() const;

private:
    void apply();
    plat::AudioSession& session_;
    std::vector<std::string> backends_;
    std::vector<std::string> devices_;
    std::shared_ptr<plat::TableView> table_;
};

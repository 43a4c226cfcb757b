// The instrument settings page: MIDI mode and channel, MPE bend range, note priority, what
// program changes select, preset storage, interface preferences and three read-only labels. It
// owns no setting: each control writes the standard defaults, the app-group suite or the unit,
// and refreshes read them back. Button groups carry their values in their tags; the MIDI-mode and
// storage groups' tags stand opposite to their values (tag 0 = MPE, tag 0 = cloud).
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class ImageView;
class Label;
class Parameter;
class UserDefaults;
}
class QXAudioUnit;
class QXButton;
class QXKnob;
class QXLCDControl;

class QXInstrumentSettingsViewController : public plat::ViewController {
public:
    static constexpr const char* kCloudIcon = "icon_icloud";
    static constexpr const char* kLocalIcon = "iTunesArtwork";

    QXInstrumentSettingsViewController();
    ~QXInstrumentSettingsViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    virtual void updateUI();

    // Identity: derived from the bundle identifier when first needed (view load or unit hand-over).
    const std::optional<std::string>& groupIdentifier() const { return groupIdentifier_; }
    void setGroupIdentifier(std::optional<std::string> identifier) { groupIdentifier_ = std::move(identifier); }
    const std::optional<std::string>& instrumentName() const { return instrumentName_; }
    plat::UserDefaults* sharedUserDefaults() const { return sharedUserDefaults_; }
    plat::Parameter* midiModeParameter() const { return midiModeParameter_; }
    plat::Parameter* midiChannelParameter() const { return midiChannelParameter_; }
    plat::Parameter* globalTuneParameter() const { return globalTuneParameter_; }

    // Outlets, set by the scene before the view loads.
    std::vector<std::shared_ptr<QXButton>> midiModeButtons;
    std::vector<std::shared_ptr<QXButton>> storageButtons;
    std::vector<std::shared_ptr<QXButton>> programChangeButtons;
    std::vector<std::shared_ptr<QXButton>> colorThemeButtons;
    std::vector<std::shared_ptr<QXButton>> notePriorityButtons;
    std::shared_ptr<QXLCDControl> channelControl;
    std::shared_ptr<QXLCDControl> bendRangeControl;
    std::shared_ptr<QXKnob> tuneControl;
    std::shared_ptr<QXButton> contrastButton;
    std::shared_ptr<QXButton> scrollingButton;
    std::shared_ptr<plat::ImageView> storageIconView;
    // What the storage choice offers: why CLOUD cannot be chosen, or that it can.
    std::shared_ptr<plat::Label> storageNoteLabel;
    static constexpr const char* kCloudMissingNote = "The cloud needs its folder to be present.";
    static constexpr const char* kCloudAvailableNote = "CLOUD shares presets through the cloud folder.";
    std::shared_ptr<plat::Label> versionLabel, sampleRateLabel, bufferSizeLabel;

    // Actions.
    void toggleMidiMode(QXButton& sender);
    void setMIDIChannel(QXLCDControl& sender);
    void setMPEBendRange(QXLCDControl& sender);
    void togglePatchStorage(QXButton& sender);
    void setNotePriority(QXButton& sender);
    void setColorTheme(QXButton& sender);
    void setProgramChangeTarget(QXButton& sender);
    void toggleScrolling(plat::Sender sender);
    void toggleHighContrastMode(plat::Sender sender);

protected:
    // Installs the target-actions of the outlets (once, when the view loads).
    virtual void connectActions();
    std::vector<plat::RegistrationToken> actions_;

    void _updateLabels();
    void _updateStorageButtons();
    void _updateMIDIButtons();
    void _updateMIDIChannel();
    void _updateBendRange();
    void _updateScrollSetting();
    void _updateProgramChangeSetting();
    void _updateColorThemeButtons();
    void _updateNotePriorityButtons();

private:
    void deriveIdentity();
    void selectOnly(const std::vector<std::shared_ptr<QXButton>>& group, const QXButton& sender);
    void storeSuiteInteger(const char* key, std::int64_t value);
    void updateStorageIcon(std::int32_t location);

    std::shared_ptr<QXAudioUnit> audioUnit_;
    std::optional<std::string> groupIdentifier_;
    std::optional<std::string> instrumentName_;
    plat::UserDefaults* sharedUserDefaults_ = nullptr;
    plat::Parameter* midiModeParameter_ = nullptr;
    plat::Parameter* midiChannelParameter_ = nullptr;
    plat::Parameter* globalTuneParameter_ = nullptr;
};

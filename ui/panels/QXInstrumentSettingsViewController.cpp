/*
 * Connects a page of setting controls to where their values live: the standard defaults, a
 * defaults suite shared under a group name, and the parameters of the audio unit. Loading the view
 * derives the group name and installs the actions; handing over a unit looks up its parameters and
 * refreshes the page. Data runs both ways: an action writes what the user chose, and updateUI
 * reads the stored state back into the controls. View load and unit hand-over may come in either
 * order, so outlets, suite and parameters are checked for null before use.
 */
#include "ui/panels/QXInstrumentSettingsViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXModernKnob.h"

#include <cmath>
#include <cstdio>

namespace {

// The MIDI mode and channel keys are written to the standard defaults; the keys below them belong
// to the shared suite. A key read from the other store would not find the saved value.
constexpr const char* kSettingsMidiModeKey = "midiMode";
constexpr const char* kSettingsMidiChannelKey = "midiChannel";
constexpr const char* kSettingsBendRangeKey = "midiMPEBendRange";
constexpr const char* kSettingsNotePriorityKey = "midiNotePriority";
constexpr const char* kSettingsProgramChangeKey = "MIDIprogramChangeTarget";
constexpr const char* kSettingsScrollingKey = "UIscrollingEnabled";
constexpr const char* kSettingsContrastKey = "UIHighContrastEnabled";
constexpr const char* kSettingsColorThemeKey = "UIColorTheme";

// An entry that is missing or not a string comes back as the text "(null)", so callers can join
// the result into a label or name without a check.
std::string settingsInfoString(std::string_view key) {
    const plat::PlistValue v = plat::Bundle::main().infoValue(key);
    const auto s = v.asString();
    return s ? std::string(*s) : std::string("(null)");
}

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. The pattern must not be empty: an empty one matches at every position and
// the loop would not end.
std::string settingsReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Keeps empty parts, so n separators always give n + 1 parts: "a..b" gives "a", "" and "b", and an
// empty text gives one empty part. Callers can rely on at least one element.
std::vector<std::string> settingsSplit(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A mode that was never stored counts as 0, the mode in which the channel control is enabled.
std::int64_t settingsStandardMidiMode() {
    return plat::UserDefaults::standard().integerForKey(kSettingsMidiModeKey).value_or(0);
}

}  // namespace

QXInstrumentSettingsViewController::QXInstrumentSettingsViewController() = default;
QXInstrumentSettingsViewController::~QXInstrumentSettingsViewController() = default;

void QXInstrumentSettingsViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    if (versionLabel) {
        versionLabel->setText("Version " + settingsInfoString("CFBundleShortVersionString") + " (Build: " +
                              settingsInfoString("CFBundleVersion") + ")");
    }
    if (channelControl) {
        // OMNI takes position 0, so channel n stands at position n. The offset of one in
        // setMIDIChannel and _updateMIDIChannel depends on this order.
        std::vector<std::string> names{"OMNI"};
        for (int ch = 1; ch <= 16; ++ch) names.push_back(std::to_string(ch));
        channelControl->setDisplayValues(std::move(names));
    }
    deriveIdentity();
    connectActions();
}

// Finds the suite name and the instrument name from the bundle identifier. "com.example.synth"
// becomes "group.example.synth", splits into three parts and yields the instrument name "synth".
// Parts after the third are dropped, so "com.example.synth.extra" leads to the same suite. On Mac
// Catalyst the team identifier takes the place of "group". With fewer than three parts the
// replaced text serves as the suite name and no instrument name is set.
void QXInstrumentSettingsViewController::deriveIdentity() {
    // A name that is already known, derived earlier or set from outside, is kept; only a suite
    // that is not open yet is opened. This makes repeated calls harmless.
    if (groupIdentifier_) {
        if (!sharedUserDefaults_) sharedUserDefaults_ = plat::UserDefaults::suite(*groupIdentifier_);
        return;
    }
    const std::string replaced =
        settingsReplaceAll(plat::Bundle::main().bundleIdentifier().value_or(std::string()), "com.", "group.");
    const std::vector<std::string> parts = settingsSplit(replaced, '.');
    std::string identifier = replaced;
    if (parts.size() > 2) {
        instrumentName_ = parts[2];
        identifier = plat::ProcessInfo::isMacCatalystApp()
                         ? settingsInfoString("TeamIdentifier") + "." + parts[1] + "." + parts[2]
                         : "group." + parts[1] + "." + parts[2];
    }
    groupIdentifier_ = identifier;
    sharedUserDefaults_ = plat::UserDefaults::suite(identifier);
}

void QXInstrumentSettingsViewController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    if (audioUnit_) updateUI();
}

void QXInstrumentSettingsViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    // The group name must be known before the first look-up, even before the view loads.
    deriveIdentity();
    // These are plain pointers looked up in the unit's tree. They are cleared first so that a
    // missing unit, tree or group leaves null here, not pointers from the previous unit.
    midiModeParameter_ = midiChannelParameter_ = globalTuneParameter_ = nullptr;
    plat::ParameterGroup* group = nullptr;
    if (audioUnit_ && audioUnit_->parameterTree() && instrumentName_) group = audioUnit_->parameterTree()->group(*instrumentName_);
    if (group) midiModeParameter_ = group->parameter("midiMode");
    // The stored mode is pushed into the new unit, while channel and tuning are not written here:
    // the page shows the values the unit already has.
    if (midiModeParameter_) midiModeParameter_->setValue(static_cast<float>(settingsStandardMidiMode()));
    if (group) {
        midiChannelParameter_ = group->parameter("midiChannel");
        globalTuneParameter_ = group->parameter("globalTune");
    }
    // Also runs with a null parameter, which detaches the knob from the previous unit's tuning.
    if (tuneControl) tuneControl->setAuParameter(globalTuneParameter_);
    updateUI();
}

void QXInstrumentSettingsViewController::updateUI() {
    // The cloud comes and goes with its folder: CLOUD and the note follow it.
    const bool cloud = QXAudioUnit::iCloudIsAvailable();
    // Relies on the cloud button being the first of the group; the tag is not consulted here.
    if (!storageButtons.empty() && storageButtons.front()) storageButtons.front()->setEnabled(cloud);
    if (storageNoteLabel) storageNoteLabel->setText(cloud ? kCloudAvailableNote : kCloudMissingNote);
    _updateLabels();
    _updateStorageButtons();
    _updateMIDIButtons();
    _updateMIDIChannel();
    _updateBendRange();
    _updateScrollSetting();
    _updateProgramChangeSetting();
    _updateColorThemeButtons();
    _updateNotePriorityButtons();
}

// --- Refreshers ---------------------------------------------------------------------------------

void QXInstrumentSettingsViewController::_updateLabels() {
    if (!audioUnit_) return;
    char text[64];
    if (sampleRateLabel) {
        // The fraction is cut, not rounded: 44100.0 gives "Sample Rate: 44100hz".
        std::snprintf(text, sizeof text, "Sample Rate: %ihz", static_cast<int>(std::trunc(audioUnit_->sampleRate())));
        sampleRateLabel->setText(text);
    }
    if (bufferSizeLabel) {
        std::snprintf(text, sizeof text, "Buffer Size: %i samples", static_cast<int>(audioUnit_->blockSize()));
        bufferSizeLabel->setText(text);
    }
}

void QXInstrumentSettingsViewController::_updateStorageButtons() {
    if (!audioUnit_) return;
    const std::int32_t source = audioUnit_->presetSource();
    for (const auto& b : storageButtons) {
        // Compared with "not equal" because the tags stand opposite to the values: for source 0
        // the button with tag 1 lights up. This works only for a pair tagged 0 and 1; a third
        // button would be selected along with another.
        if (b) b->setSelected(b->tag() != source);
    }
    updateStorageIcon(source);
}

void QXInstrumentSettingsViewController::updateStorageIcon(std::int32_t location) {
    // Every location other than 0 shows the cloud icon.
    if (storageIconView) storageIconView->setImage(plat::Image::named(location != 0 ? kCloudIcon : kLocalIcon));
}

void QXInstrumentSettingsViewController::_updateMIDIButtons() {
    const std::int64_t mode = settingsStandardMidiMode();
    // Same inverted comparison as for storage: in mode 1 the button with tag 0 is selected. The
    // two controls below exclude each other, the channel being open in mode 0 and the bend range
    // in mode 1.
    for (const auto& b : midiModeButtons) {
        if (b) b->setSelected(b->tag() != mode);
    }
    if (channelControl) channelControl->setEnabled(mode == 0);
    if (bendRangeControl) bendRangeControl->setEnabled(mode == 1);
}

void QXInstrumentSettingsViewController::_updateMIDIChannel() {
    if (channelControl && midiChannelParameter_) {
        // The parameter counts channels from 0 and the control from 1: parameter 2 shows position
        // 3, and -1 shows position 0, OMNI.
        channelControl->setValue(std::trunc(midiChannelParameter_->value()) + 1.0);
    }
}

void QXInstrumentSettingsViewController::_updateBendRange() {
    if (bendRangeControl && sharedUserDefaults_) {
        bendRangeControl->setValue(sharedUserDefaults_->floatForKey(kSettingsBendRangeKey).value_or(0.0f));
    }
}

void QXInstrumentSettingsViewController::_updateScrollSetting() {
    if (scrollingButton && sharedUserDefaults_) {
        scrollingButton->setSelected(sharedUserDefaults_->boolForKey(kSettingsScrollingKey).value_or(false));
    }
}

namespace {

// Here a tag equals its value, unlike in the mode and storage groups. Without a suite or a stored
// value the result is 0, so the button tagged 0 is shown as chosen.
void settingsSelectByValue(const std::vector<std::shared_ptr<QXButton>>& group, plat::UserDefaults* suite, const char* key) {
    const std::int64_t value = suite ? suite->integerForKey(key).value_or(0) : 0;
    for (const auto& b : group) {
        if (b) b->setSelected(b->tag() == value);
    }
}

}  // namespace

void QXInstrumentSettingsViewController::_updateProgramChangeSetting() {
    settingsSelectByValue(programChangeButtons, sharedUserDefaults_, kSettingsProgramChangeKey);
}

void QXInstrumentSettingsViewController::_updateColorThemeButtons() {
    settingsSelectByValue(colorThemeButtons, sharedUserDefaults_, kSettingsColorThemeKey);
}

void QXInstrumentSettingsViewController::_updateNotePriorityButtons() {
    settingsSelectByValue(notePriorityButtons, sharedUserDefaults_, kSettingsNotePriorityKey);
}

// --- Actions ------------------------------------------------------------------------------------

void QXInstrumentSettingsViewController::connectActions() {
    // Tokens from an earlier run are dropped before new ones are collected, so the list describes
    // one set of registrations.
    actions_.clear();
    auto onButtons = [this](const std::vector<std::shared_ptr<QXButton>>& group, void (QXInstrumentSettingsViewController::*action)(QXButton&)) {
        for (const auto& b : group) {
            if (!b) continue;
            // The cast to QXButton holds because this handler is added to buttons only. The token
            // goes into actions_, tying the registration to this controller, which the handler
            // captures as a plain pointer.
            actions_.push_back(b->addTarget(plat::ControlEvent::touchUpInside, [this, action](plat::Control& c, const plat::Event*) {
                (this->*action)(static_cast<QXButton&>(c));
            }));
        }
    };
    onButtons(midiModeButtons, &QXInstrumentSettingsViewController::toggleMidiMode);
    onButtons(storageButtons, &QXInstrumentSettingsViewController::togglePatchStorage);
    onButtons(programChangeButtons, &QXInstrumentSettingsViewController::setProgramChangeTarget);
    onButtons(colorThemeButtons, &QXInstrumentSettingsViewController::setColorTheme);
    onButtons(notePriorityButtons, &QXInstrumentSettingsViewController::setNotePriority);
    auto onLCD = [this](const std::shared_ptr<QXLCDControl>& lcd, void (QXInstrumentSettingsViewController::*action)(QXLCDControl&)) {
        if (!lcd) return;
        // LCD controls report through valueChanged, so each change is handled as it arrives and
        // not on the release of a touch.
        actions_.push_back(lcd->addTarget(plat::ControlEvent::valueChanged, [this, action](plat::Control& c, const plat::Event*) {
            (this->*action)(static_cast<QXLCDControl&>(c));
        }));
    };
    onLCD(channelControl, &QXInstrumentSettingsViewController::setMIDIChannel);
    onLCD(bendRangeControl, &QXInstrumentSettingsViewController::setMPEBendRange);
    if (scrollingButton) {
        actions_.push_back(scrollingButton->addTarget(plat::ControlEvent::touchUpInside,
                                                      [this](plat::Control& c, const plat::Event*) { toggleScrolling(&c); }));
    }
    if (contrastButton) {
        actions_.push_back(contrastButton->addTarget(plat::ControlEvent::touchUpInside,
                                                     [this](plat::Control& c, const plat::Event*) { toggleHighContrastMode(&c); }));
    }
}

// Compares the object, not the tag, so it works alike for groups with direct and with inverted
// tags.
void QXInstrumentSettingsViewController::selectOnly(const std::vector<std::shared_ptr<QXButton>>& group, const QXButton& sender) {
    for (const auto& b : group) {
        if (b) b->setSelected(b.get() == &sender);
    }
}

// Does nothing without a suite; the callers have already moved the selection by then.
void QXInstrumentSettingsViewController::storeSuiteInteger(const char* key, std::int64_t value) {
    if (!sharedUserDefaults_) return;
    sharedUserDefaults_->setInteger(key, value);
    sharedUserDefaults_->synchronize();
}

void QXInstrumentSettingsViewController::toggleMidiMode(QXButton& sender) {
    selectOnly(midiModeButtons, sender);
    // Tag 0 stands for mode 1, and any other tag gives mode 0.
    const int mode = sender.tag() == 0 ? 1 : 0;
    plat::UserDefaults& standard = plat::UserDefaults::standard();
    standard.setInteger(kSettingsMidiModeKey, mode);
    standard.synchronize();
    if (midiModeParameter_) midiModeParameter_->setValue(static_cast<float>(mode));
    // Must follow the store above: the refresh reads the mode back from the standard defaults to
    // decide which of the two controls is enabled.
    _updateMIDIButtons();
}

// Position 0, OMNI, is stored as -1 and channel 1 as 0. A control value of 2.6 rounds to 3 and is
// stored as 2.
void QXInstrumentSettingsViewController::setMIDIChannel(QXLCDControl& sender) {
    // Rounded as the display rounds it: the channel stored is the one shown.
    const int channel = static_cast<int>(std::lround(sender.value())) - 1;
    plat::UserDefaults& standard = plat::UserDefaults::standard();
    standard.setInteger(kSettingsMidiChannelKey, channel);
    standard.synchronize();
    if (midiChannelParameter_) midiChannelParameter_->setValue(static_cast<float>(channel));
}

void QXInstrumentSettingsViewController::setMPEBendRange(QXLCDControl& sender) {
    if (!sharedUserDefaults_) return;
    sharedUserDefaults_->setFloat(kSettingsBendRangeKey, static_cast<float>(sender.value()));
    sharedUserDefaults_->synchronize();
}

void QXInstrumentSettingsViewController::togglePatchStorage(QXButton& sender) {
    // Selection and icon change before the unit is asked, so a refusal has to undo both;
    // _updateStorageButtons resets the two together.
    selectOnly(storageButtons, sender);
    const std::int32_t location = sender.tag() == 0 ? QXAudioUnit::kCloudStorage : QXAudioUnit::kLocalStorage;
    updateStorageIcon(location);
    // A refused location (cloud unavailable) shows the one in force again, read back from the unit.
    if (audioUnit_ && !audioUnit_->setStorageLocation(location)) _updateStorageButtons();
}

void QXInstrumentSettingsViewController::setNotePriority(QXButton& sender) {
    selectOnly(notePriorityButtons, sender);
    // The tag itself is the stored value, here and in the next two actions. Renumbering the
    // buttons would change what existing settings mean.
    storeSuiteInteger(kSettingsNotePriorityKey, sender.tag());
}

void QXInstrumentSettingsViewController::setColorTheme(QXButton& sender) {
    selectOnly(colorThemeButtons, sender);
    storeSuiteInteger(kSettingsColorThemeKey, sender.tag());
}

void QXInstrumentSettingsViewController::setProgramChangeTarget(QXButton& sender) {
    selectOnly(programChangeButtons, sender);
    storeSuiteInteger(kSettingsProgramChangeKey, sender.tag());
}

void QXInstrumentSettingsViewController::toggleScrolling(plat::Sender) {
    if (!sharedUserDefaults_ || !scrollingButton) return;
    // Stores the button's state as it stands and does not flip it, so the button must have changed
    // its selection before the action arrives.
    sharedUserDefaults_->setBool(kSettingsScrollingKey, scrollingButton->isSelected());
    sharedUserDefaults_->synchronize();
}

// Sets title colours per control class through Appearance, not on single controls. The colours
// change even when no suite is open; only the stored flag depends on it. Switching off passes
// nullopt, which withdraws the explicit colours.
void QXInstrumentSettingsViewController::toggleHighContrastMode(plat::Sender) {
    if (!contrastButton) return;
    const bool on = contrastButton->isSelected();
    if (sharedUserDefaults_) sharedUserDefaults_->setBool(kSettingsContrastKey, on);
    if (on) {
        plat::Appearance::set<QXModernKnob>("titleColor", [](QXModernKnob& k) { k.setTitleColor(plat::Color::whiteColor()); });
        plat::Appearance::set<QXButton>("titleColor", [](QXButton& b) { b.setTitleColor(plat::Color::white(1.0, 0.6)); });
    } else {
        plat::Appearance::set<QXModernKnob>("titleColor", [](QXModernKnob& k) { k.setTitleColor(std::nullopt); });
        plat::Appearance::set<QXButton>("titleColor", [](QXButton& b) { b.setTitleColor(std::nullopt); });
    }
    if (sharedUserDefaults_) sharedUserDefaults_->synchronize();
}

/*
 * Runs a table screen where the user picks the audio back end, output device and buffer size, and
 * keeps the choices in the user defaults. A tapped row writes its choice to the defaults, and
 * apply() reads the choices back, hands them to the audio session and makes it reopen its device.
 * applyStoredSettings() puts stored choices into a session without restarting it. Listing and
 * creating devices goes through one replaceable set of functions shared by every instance, and row
 * numbers are tied to names by the order of the cached lists.
 */
#include "app/QXAudioSettingsViewController.h"

#include "platform/audioengine/AudioSession.h"
#include "platform/audioengine/RtAudioDevice.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <algorithm>

namespace {

// Used when no size is stored or the stored one is not offered in bufferSizes().
constexpr int kAudioSettingsDefaultFrames = 256;
// Turns frames into the seconds the session asks for, whatever rate it runs at: 256 / 44100 is
// about 5.8 ms.
constexpr double kAudioSettingsNominalRate = 44100.0;
// Not owned. While null, sessionToUse() falls back to the shared session; a session set here must
// stay alive until it is replaced.
plat::AudioSession* gAudioSettingsSession = nullptr;

void audioSettingsUseRtAudio(QXAudioSettingsViewController::Devices& d) {
    d.backends = [] { return plat::RtAudioDevice::backends(); };
    d.outputDevices = [](const std::string& backend) { return plat::RtAudioDevice::outputDevices(backend); };
    d.make = [](const std::string& backend, const std::string& device) -> std::unique_ptr<plat::AudioDevice> {
        return std::make_unique<plat::RtAudioDevice>(backend, device);
    };
}

}  // namespace

// The order is also the row order of the third section, so row 2 means 256 frames both when drawn
// and when tapped.
const std::vector<int>& QXAudioSettingsViewController::bufferSizes() {
    static const std::vector<int> sizes{64, 128, 256, 512, 1024};
    return sizes;
}

// Built on first use and returned by mutable reference, so a replaced function affects every later
// call until resetDevices() puts the RtAudio ones back.
QXAudioSettingsViewController::Devices& QXAudioSettingsViewController::devices() {
    static Devices d = [] {
        Devices made;
        audioSettingsUseRtAudio(made);
        return made;
    }();
    return d;
}

void QXAudioSettingsViewController::resetDevices() { audioSettingsUseRtAudio(devices()); }

plat::AudioSession& QXAudioSettingsViewController::sessionToUse() {
    return gAudioSettingsSession ? *gAudioSettingsSession : plat::AudioSession::shared();
}

void QXAudioSettingsViewController::useSession(plat::AudioSession* session) { gAudioSettingsSession = session; }

QXAudioSettingsViewController::QXAudioSettingsViewController(plat::AudioSession& session) : session_(session) {
    setTitle("Audio");
    setPreferredContentSize({320, 660});
}

std::string QXAudioSettingsViewController::backend() const {
    return plat::UserDefaults::standard().stringForKey(kBackendKey).value_or("");
}

std::string QXAudioSettingsViewController::device() const {
    return plat::UserDefaults::standard().stringForKey(kDeviceKey).value_or("");
}

// A stored value counts only if it is in the list: 300 gives 256, while 512 is returned as it is.
int QXAudioSettingsViewController::bufferFrames() const {
    const auto frames = plat::UserDefaults::standard().integerForKey(kBufferFramesKey).value_or(kAudioSettingsDefaultFrames);
    const auto& sizes = bufferSizes();
    return std::find(sizes.begin(), sizes.end(), frames) != sizes.end() ? static_cast<int>(frames) : kAudioSettingsDefaultFrames;
}

// Touches only what was stored: with no back end or device name the session keeps its present
// factory, and with no listed buffer size it keeps its present duration.
void QXAudioSettingsViewController::applyStoredSettings(plat::AudioSession& session) {
    plat::UserDefaults& d = plat::UserDefaults::standard();
    const std::string backend = d.stringForKey(kBackendKey).value_or("");
    const std::string device = d.stringForKey(kDeviceKey).value_or("");
    if (!backend.empty() || !device.empty()) {
        auto make = devices().make;
        // The lambda holds copies, since the session may call it after this function has returned.
        session.setDeviceFactory([make, backend, device] { return make(backend, device); });
    }
    const auto frames = d.integerForKey(kBufferFramesKey);
    const auto& sizes = bufferSizes();
    if (frames && std::find(sizes.begin(), sizes.end(), *frames) != sizes.end())
        session.setPreferredIOBufferDuration(static_cast<double>(*frames) / kAudioSettingsNominalRate);
}

void QXAudioSettingsViewController::loadView() {
    table_ = std::make_shared<plat::TableView>(plat::Rect{0, 0, 320, 660}, plat::TableViewStyle::grouped);
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    table_->setBackgroundColor(plat::Color::white(0.05));
    setView(table_);
}

// Both lists are read here, the devices for the stored back end. A missing function gives an empty
// list, which leaves only the first, default row in that section.
void QXAudioSettingsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    backends_ = devices().backends ? devices().backends() : std::vector<std::string>{};
    devices_ = devices().outputDevices ? devices().outputDevices(backend()) : std::vector<std::string>{};
    table_->registerCell("audioCell", [](const std::string& id) {
        return std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, id);
    });
}

// The extra row is the default choice at the top, so list entry n sits at row n + 1: three back
// ends make four rows, and row 3 is backends_[2].
int QXAudioSettingsViewController::numberOfRowsInSection(plat::TableView&, int section) {
    if (section == 0) return static_cast<int>(backends_.size()) + 1;
    if (section == 1) return static_cast<int>(devices_.size()) + 1;
    return static_cast<int>(bufferSizes().size());
}

std::optional<std::string> QXAudioSettingsViewController::titleForHeaderInSection(plat::TableView&, int section) {
    static const char* const titles[] = {"Driver", "Output Device", "Buffer Size"};
    return section >= 0 && section < 3 ? std::optional<std::string>(titles[section]) : std::nullopt;
}

// Names the open device, or else builds a failure text from the stored choice. With back end A,
// device B and error "busy" it starts: "A" (B) could not open: busy.
std::string QXAudioSettingsViewController::playingText() const {
    const plat::AudioDevice* playing = session_.device();
    if (!session_.usesNullDevice() && playing) return "Playing through " + playing->name() + ".";
    const std::string b = backend(), dev = device();
    std::string chosen = b.empty() ? std::string("No audio device") : "\"" + b + "\"";
    if (!dev.empty()) chosen += " (" + dev + ")";
    const std::string& why = session_.deviceOpenError();
    return chosen + (b.empty() ? " could be opened" : " could not open") + (why.empty() ? std::string() : ": " + why) +
           ". Nothing is heard: choose another driver or device.";
}

std::optional<std::string> QXAudioSettingsViewController::titleForFooterInSection(plat::TableView&, int section) {
    if (section != 0 || !session_.isActive()) return std::nullopt;
    return playingText();
}

// Follows the same condition as the footer text; the failure message is longer and needs the
// greater height.
std::optional<double> QXAudioSettingsViewController::heightForFooterInSection(plat::TableView&, int section) {
    if (section != 0 || !session_.isActive()) return std::nullopt;
    return session_.usesNullDevice() ? 58.0 : 30.0;
}

// Cells are reused, so the text, colours and checkmark are set on every call, including the case
// of no checkmark. A stored name that is no longer listed leaves its section without a mark.
std::shared_ptr<plat::TableViewCell> QXAudioSettingsViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                         plat::IndexPath ip) {
    auto cell = table.dequeueReusableCell("audioCell", ip);
    std::string text;
    bool chosen = false;
    const auto row = static_cast<std::size_t>(ip.row);
    if (ip.section == 0) {
        // row is unsigned, so row - 1 may be evaluated only when row is not 0; otherwise it would
        // wrap to a huge index.
        text = row == 0 ? "Automatic" : backends_[row - 1];
        chosen = row == 0 ? backend().empty() : backends_[row - 1] == backend();
    } else if (ip.section == 1) {
        text = row == 0 ? kDefaultDevice : devices_[row - 1];
        chosen = row == 0 ? device().empty() : devices_[row - 1] == device();
    } else {
        text = std::to_string(bufferSizes()[row]) + " frames";
        chosen = bufferSizes()[row] == bufferFrames();
    }
    cell->textLabel()->setText(text);
    cell->textLabel()->setTextColor(plat::Color::white(1.0, 0.7));
    cell->setBackgroundColor(plat::Color::clear());
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    cell->setAccessoryType(chosen ? plat::TableViewCellAccessory::checkmark : plat::TableViewCellAccessory::none);
    cell->setTintColor(table.tintColor());
    return cell;
}

// The defaults must be written before apply(), which reads them back. Tapping the row already
// chosen goes the same way and restarts the device too.
void QXAudioSettingsViewController::didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath ip) {
    plat::UserDefaults& d = plat::UserDefaults::standard();
    const auto row = static_cast<std::size_t>(ip.row);
    if (ip.section == 0) {
        if (row == 0) d.removeObject(kBackendKey);
        else d.setString(kBackendKey, backends_[row - 1]);
        d.removeObject(kDeviceKey);  // devices belong to their back end
        // backend() already returns the new choice here. The list must be renewed before
        // reloadData(), because it decides the row count and the names of the second section.
        devices_ = devices().outputDevices ? devices().outputDevices(backend()) : std::vector<std::string>{};
    } else if (ip.section == 1) {
        if (row == 0) d.removeObject(kDeviceKey);
        else d.setString(kDeviceKey, devices_[row - 1]);
    } else {
        d.setInteger(kBufferFramesKey, bufferSizes()[row]);
    }
    d.synchronize();
    apply();
    table.reloadData();
}

// Sets the factory even when both names are empty, unlike applyStoredSettings(), because the
// session may still hold one from an earlier choice. Factory and duration go in before the session
// is made inactive, so the reopening finds the new values.
void QXAudioSettingsViewController::apply() {
    auto make = devices().make;
    const std::string b = backend(), dev = device();
    session_.setDeviceFactory([make, b, dev] { return make(b, dev); });
    session_.setPreferredIOBufferDuration(static_cast<double>(bufferFrames()) / kAudioSettingsNominalRate);
    plat::diag("Audio settings: %s / %s / %d frames", b.empty() ? "automatic" : b.c_str(),
               dev.empty() ? kDefaultDevice : dev.c_str(), bufferFrames());
    // The engine rebuilds its graph on the new device, as after a media-services reset, and keeps
    // its unit; the session opens the device afresh once it is made inactive.
    session_.setActive(false);
    session_.postMediaServicesReset();
}

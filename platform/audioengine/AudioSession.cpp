/*
 * Opens, replaces and closes the device the process plays through, and answers questions on rate,
 * channels and route from it. The preference setters only check and store values; setActive(true)
 * gathers them into a request, opens a device from the factory or the defaults, and turns to the
 * null device when that fails. A device that stops by itself sets lost_, which makes the next
 * setActive(true) open another. lastRoute_ holds the route between calls, so that a route-change
 * notification can carry the previous one.
 */
#include "platform/audioengine/AudioSession.h"

#include "platform/audioengine/NullAudioDevice.h"
#include "platform/audioengine/RtAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <cmath>

namespace plat {

namespace {
constexpr std::uint32_t kAudioSessionMaxBufferFrames = 4096;
constexpr std::uint32_t kAudioSessionMinBufferFrames = 16;

// The defaults are read anew for each device made, so a changed key takes effect at the next
// opening.
std::unique_ptr<AudioDevice> audioSessionDefaultDevice() {
    auto& defaults = UserDefaults::standard();
    return std::make_unique<RtAudioDevice>(defaults.stringForKey(AudioSession::kBackendKey).value_or(""),
                                           defaults.stringForKey(AudioSession::kDeviceKey).value_or(""));
}
}  // namespace

std::string AudioSessionRoute::description() const {
    std::string text = "<AudioSessionRoute inputs = (";
    for (std::size_t i = 0; i < inputs.size(); ++i) text += (i ? ", " : "") + inputs[i].portName;
    text += "); outputs = (";
    for (std::size_t i = 0; i < outputs.size(); ++i) text += (i ? ", " : "") + outputs[i].portName;
    return text + ")>";
}

AudioSession::AudioSession() = default;
// device_ is declared before lost_ and so would be destroyed after it. Closing here, in the body,
// happens while the members that the stop handler uses still exist.
AudioSession::~AudioSession() {
    if (device_) device_->close();
}

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

void AudioSession::setDeviceFactory(DeviceFactory factory) { factory_ = std::move(factory); }

// Any string is accepted, but only kCategoryPlayAndRecord changes the device request, and only at
// the next opening: a working device is kept as it is.
bool AudioSession::setCategory(std::string_view category, unsigned options, std::string*) {
    category_ = std::string(category);
    categoryOptions_ = options;
    return true;
}

// The answer comes before this call returns, on the caller's thread.
void AudioSession::requestRecordPermission(const std::function<void(bool)>& answer) {
    if (answer) answer(true);
}

bool AudioSession::overrideOutputToSpeaker(std::string*) { return true; }

bool AudioSession::setPreferredSampleRate(double rate, std::string* error) {
    // NaN compares false with both limits and would pass them, hence the isfinite test. Both
    // limits are themselves accepted, and a refused rate leaves the earlier one in place.
    if (!std::isfinite(rate) || rate < 8000.0 || rate > 384000.0) {
        if (error) *error = "sample rate out of range";
        return false;
    }
    preferredRate_ = rate;
    return true;
}

bool AudioSession::setPreferredIOBufferDuration(double seconds, std::string* error) {
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 1.0) {
        if (error) *error = "buffer duration out of range";
        return false;
    }
    preferredDuration_ = seconds;
    return true;
}

bool AudioSession::setPreferredOutputNumberOfChannels(int channels, std::string* error) {
    if (channels < 1 || channels > 64) {
        if (error) *error = "channel count out of range";
        return false;
    }
    preferredOutputs_ = channels;
    return true;
}

// A stored kBufferFramesKey wins over duration times rate. The default duration of 256 / 44100 s
// gives 256 frames at 44100 Hz and 279 at 48000 Hz (278.64 rounded); one second at 44100 Hz is cut
// to 4096.
std::uint32_t AudioSession::preferredBufferFrames() const noexcept {
    const auto stored = UserDefaults::standard().integerForKey(kBufferFramesKey);
    std::int64_t frames = stored.value_or(std::llround(preferredDuration_ * preferredRate_));
    if (frames < kAudioSessionMinBufferFrames) frames = kAudioSessionMinBufferFrames;
    if (frames > kAudioSessionMaxBufferFrames) frames = kAudioSessionMaxBufferFrames;
    return static_cast<std::uint32_t>(frames);
}

bool AudioSession::setActive(bool active, std::string*) {
    if (!active) {
        if (device_) device_->close();
        device_.reset();
        active_ = false;
        return true;
    }
    // A lost device is opened afresh; a working one is kept.
    if (active_ && device_ && device_->isOpen() && !lost_.load()) return true;
    // The old device is closed before its successor is made, so the two are not open at the same
    // time.
    if (device_) device_->close();
    // Left set, this would make every later setActive(true) reopen a working device.
    lost_ = false;
    AudioDeviceConfig wanted;
    wanted.sampleRate = preferredRate_;
    wanted.bufferFrames = preferredBufferFrames();
    wanted.outputChannels = static_cast<std::uint32_t>(preferredOutputs_);
    wanted.inputChannels = category_ == kCategoryPlayAndRecord ? 2 : 0;
    device_ = factory_ ? factory_() : audioSessionDefaultDevice();
    nullDevice_ = false;
    openError_.clear();
    if (!device_ || !device_->open(wanted)) {
        // The message is copied now because the device that holds it is replaced by the null
        // device below.
        openError_ = device_ && !device_->lastError().empty() ? device_->lastError() : std::string("no device was made");
        diag("[AudioSession] no audio device opened (%s); playing into the null device\n",
             device_ ? device_->lastError().c_str() : "none");
        device_ = std::make_unique<NullAudioDevice>();
        device_->open(wanted);
        nullDevice_ = true;
    }
    // A device that stops by itself is a loss of the media services.
    device_->setStopHandler([this](const std::string& reason) {
        // The flag is atomic and the notification goes through the main queue, so a device may
        // report from its own thread. active_ stays true after a loss; lost_ alone tells
        // setActive(true) to reopen.
        lost_ = true;
        diag("[AudioSession] audio device stopped: %s\n", reason.c_str());
        MainQueue::main().async([this] { postMediaServicesLost(); });
    });
    active_ = true;
    lastRoute_ = currentRoute();
    return true;
}

double AudioSession::sampleRate() const {
    return device_ && device_->isOpen() ? device_->config().sampleRate : preferredRate_;
}

double AudioSession::outputLatency() const { return device_ ? device_->outputLatencySeconds() : 0.0; }

std::uint32_t AudioSession::outputChannelCount() const {
    return device_ && device_->isOpen() ? device_->config().outputChannels : static_cast<std::uint32_t>(preferredOutputs_);
}

std::uint32_t AudioSession::inputChannelCount() const {
    return device_ && device_->isOpen() ? device_->config().inputChannels : 0;
}

// An open device gives one output port, and one input port of the same name if it has input
// channels. The null device counts as open, so it shows up here too.
AudioSessionRoute AudioSession::currentRoute() const {
    AudioSessionRoute route;
    if (!device_ || !device_->isOpen()) return route;
    route.outputs.push_back({device_->name(), device_->portType(), device_->outputChannelNames()});
    if (device_->config().inputChannels > 0)
        route.inputs.push_back({device_->name(), "LineIn", device_->inputChannelNames()});
    return route;
}

bool AudioSession::setInputDataSource(const AudioSessionDataSource&, std::string*) { return true; }

void AudioSession::postInterruption(bool began) {
    NotificationCenter::defaultCenter().post(std::string(kInterruptionNotification), this,
                                             {{"type", std::uint64_t{began ? 1u : 0u}}});
}

void AudioSession::postRouteChange(std::uint64_t reason) {
    // The old route is copied before lastRoute_ is overwritten, and lastRoute_ is current before
    // observers run, so a nested post starts from the new route.
    const AudioSessionRoute previous = lastRoute_;
    lastRoute_ = currentRoute();
    NotificationCenter::defaultCenter().post(std::string(kRouteChangeNotification), this,
                                             {{"reason", reason}, {"previousRoute", previous}});
}

void AudioSession::postMediaServicesLost() {
    NotificationCenter::defaultCenter().post(std::string(kMediaServicesWereLostNotification), this);
}

void AudioSession::postMediaServicesReset() {
    NotificationCenter::defaultCenter().post(std::string(kMediaServicesWereResetNotification), this);
}

}  // namespace plat

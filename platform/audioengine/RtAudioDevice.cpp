/*
 * Opens, runs and closes one RtAudio stream on behalf of the engine. open() chooses the device and
 * format and keeps what was granted in config_; start() then stores the callback and starts the
 * stream, after which RtAudio calls render() once per buffer through a free function. Exceptions
 * are caught here: open() and start() turn them into false and a text in error_. RtAudio's error
 * callback finds its device through one process-wide pointer, which start() sets and stop()
 * clears.
 */
#include "platform/audioengine/RtAudioDevice.h"

#include "platform/runtime/DiagnosticsDebug.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <iostream>

namespace plat {

namespace {

// RtAudio's error callback carries no context: the device whose stream runs is kept here.
std::atomic<RtAudioDevice*> rtAudioRunningDevice{nullptr};

// An empty or unknown name falls through to UNSPECIFIED, which leaves the choice of API to
// RtAudio.
RtAudio::Api rtAudioApiFor(const std::string& backend) {
    if (backend == "jack") return RtAudio::UNIX_JACK;
    if (backend == "alsa") return RtAudio::LINUX_ALSA;
    if (backend == "pulse") return RtAudio::LINUX_PULSE;
    return RtAudio::UNSPECIFIED;
}

int rtAudioDeviceCallback(void* output, void* input, unsigned frames, double, RtAudioStreamStatus, void* user) {
    return static_cast<RtAudioDevice*>(user)->render(static_cast<float*>(output), static_cast<const float*>(input),
                                                     frames);
}

// RtAudio prints its probing warnings on std::cerr while it picks an API, before showWarnings()
// can be called: they are trace lines, kept off the console unless those are enabled.
class RtAudioQuietProbe {
public:
    // With debug output on, saved_ stays null and the destructor leaves std::cerr alone; otherwise
    // the whole process's std::cerr is silent while this object lives, so its scope is kept small.
    RtAudioQuietProbe() : saved_(diagDebugEnabled() ? nullptr : std::cerr.rdbuf(nullptr)) {}
    ~RtAudioQuietProbe() {
        if (saved_) std::cerr.rdbuf(saved_);
    }
    // A copy would put the saved buffer back a second time, possibly while another probe still
    // holds the stream silent.
    RtAudioQuietProbe(const RtAudioQuietProbe&) = delete;
    RtAudioQuietProbe& operator=(const RtAudioQuietProbe&) = delete;

private:
    std::streambuf* saved_;
};

}  // namespace

// Keeps the RtAudio types out of the header. The running flag is atomic because the error callback
// can clear it while another thread reads isRunning().
struct RtAudioDevice::Impl {
    std::unique_ptr<RtAudio> audio;
    std::atomic<bool> running{false};
    static void onError(RtAudioError::Type type, const std::string& text);
};

// Warnings leave the stream running and are dropped; other errors count as the end of the running
// device's stream.
void RtAudioDevice::Impl::onError(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    if (RtAudioDevice* device = rtAudioRunningDevice.load()) {
        // Cleared before the report, so a stop handler that asks isRunning() already gets false.
        device->impl_->running = false;
        device->reportStopped(text);
    }
}

RtAudioDevice::RtAudioDevice(std::string backend, std::string device)
    : impl_(std::make_unique<Impl>()), backend_(std::move(backend)), wantedDevice_(std::move(device)) {}

RtAudioDevice::~RtAudioDevice() { close(); }

std::vector<std::string> RtAudioDevice::backends() {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::vector<std::string> names;
    for (auto api : apis) names.push_back(RtAudio::getApiName(api));
    return names;
}

std::vector<std::string> RtAudioDevice::outputDevices(const std::string& backend) {
    std::vector<std::string> names;
    try {
        const RtAudioQuietProbe quiet;
        RtAudio audio(rtAudioApiFor(backend));
        for (unsigned i = 0; i < audio.getDeviceCount(); ++i) {
            const auto info = audio.getDeviceInfo(i);
            // Details of a device that could not be probed are not usable, and input-only devices
            // are left out.
            if (info.probed && info.outputChannels > 0) names.push_back(info.name);
        }
    } catch (const std::exception&) {
    }
    // After an exception this holds the names gathered so far, possibly none.
    return names;
}

bool RtAudioDevice::open(const AudioDeviceConfig& wanted) {
    // Reopening starts from nothing: the old stream is stopped and freed before a new one is
    // sought.
    close();
    try {
        {
            const RtAudioQuietProbe quiet;
            impl_->audio = std::make_unique<RtAudio>(rtAudioApiFor(backend_));
        }
        impl_->audio->showWarnings(false);
        const unsigned count = impl_->audio->getDeviceCount();
        if (count == 0) {
            error_ = "no audio device";
            impl_->audio.reset();
            return false;
        }
        // The default stands unless a device bears the wanted name exactly; with several of that
        // name the last one wins.
        unsigned id = impl_->audio->getDefaultOutputDevice();
        for (unsigned i = 0; i < count && !wantedDevice_.empty(); ++i)
            if (impl_->audio->getDeviceInfo(i).name == wantedDevice_) id = i;
        const auto info = impl_->audio->getDeviceInfo(id);
        if (!info.probed || info.outputChannels == 0) {
            error_ = "device " + info.name + " has no output";
            impl_->audio.reset();
            return false;
        }
        RtAudio::StreamParameters out;
        out.deviceId = id;
        // At least one output is asked for, and no more than the device has: 8 wanted on a stereo
        // device gives 2, and 0 wanted gives 1.
        out.nChannels = std::min<unsigned>(info.outputChannels, std::max<unsigned>(wanted.outputChannels, 1));
        RtAudio::StreamParameters in;
        in.deviceId = id;
        // May come to 0, in which case openStream gets a null input and the stream is output only.
        in.nChannels = std::min<unsigned>(info.inputChannels, wanted.inputChannels);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
        options.streamName = "Tessaryn";
        unsigned frames = wanted.bufferFrames;
        unsigned rate = static_cast<unsigned>(wanted.sampleRate);
        // A rate the device does not list is replaced by its preferred one: 44100 wanted where
        // only 48000 is listed opens at 48000. Callers must read config() for the real rate.
        if (!info.sampleRates.empty() &&
            std::find(info.sampleRates.begin(), info.sampleRates.end(), rate) == info.sampleRates.end())
            rate = info.preferredSampleRate;
        // frames is passed by address because RtAudio may change it to the buffer size it really
        // uses.
        impl_->audio->openStream(&out, in.nChannels > 0 ? &in : nullptr, RTAUDIO_FLOAT32, rate, &frames,
                                 &rtAudioDeviceCallback, this, &options, &Impl::onError);
        config_.sampleRate = impl_->audio->getStreamSampleRate();
        config_.bufferFrames = frames;
        config_.outputChannels = out.nChannels;
        config_.inputChannels = in.nChannels;
        // Frames to seconds: 480 frames at 48000 Hz make 0.01 s.
        latency_ = static_cast<double>(impl_->audio->getStreamLatency()) / config_.sampleRate;
        deviceName_ = info.name;
        // Sized here so that render() only fills the pointers and allocates nothing on the audio
        // thread.
        outputPointers_.assign(out.nChannels, nullptr);
        inputPointers_.assign(in.nChannels, nullptr);
        return true;
    } catch (const std::exception& e) {
        error_ = e.what();
        impl_->audio.reset();
        return false;
    }
}

void RtAudioDevice::close() {
    // Stopping first also withdraws this device from the error callback's pointer before the
    // RtAudio object goes away.
    stop();
    if (!impl_->audio) return;
    try {
        if (impl_->audio->isStreamOpen()) impl_->audio->closeStream();
    } catch (const std::exception&) {
    }
    impl_->audio.reset();
}

bool RtAudioDevice::start(Callback callback) {
    if (!impl_->audio) return false;
    // Stored before the stream starts, since render() may be called before startStream() returns.
    callback_ = std::move(callback);
    try {
        rtAudioRunningDevice = this;
        impl_->audio->startStream();
        impl_->running = true;
        return true;
    } catch (const std::exception& e) {
        error_ = e.what();
        rtAudioRunningDevice = nullptr;
        return false;
    }
}

void RtAudioDevice::stop() {
    if (!impl_->audio) return;
    try {
        if (impl_->audio->isStreamRunning()) impl_->audio->stopStream();
    } catch (const std::exception&) {
    }
    // Reached even when stopStream() throws, so the device never stays marked as running.
    impl_->running = false;
    // The exchange clears the pointer only if it still names this device, so one started later
    // keeps its registration. A failed exchange overwrites its first argument, hence the local
    // copy.
    RtAudioDevice* self = this;
    rtAudioRunningDevice.compare_exchange_strong(self, nullptr);
}

bool RtAudioDevice::isOpen() const { return impl_->audio && impl_->audio->isStreamOpen(); }

bool RtAudioDevice::isRunning() const { return impl_->running.load(); }

int RtAudioDevice::render(float* output, const float* input, unsigned frames) {
    // Non-interleaved: channel c starts c * frames into the buffer.
    for (std::size_t c = 0; c < outputPointers_.size(); ++c) outputPointers_[c] = output + c * frames;
    // The pointer count stays fixed even when RtAudio passes no input; the callback then sees null
    // channel pointers.
    for (std::size_t c = 0; c < inputPointers_.size(); ++c)
        inputPointers_[c] = input != nullptr ? input + c * frames : nullptr;
    callback_(outputPointers_.data(), static_cast<std::uint32_t>(outputPointers_.size()),
              inputPointers_.empty() ? nullptr : inputPointers_.data(),
              static_cast<std::uint32_t>(inputPointers_.size()), frames, hostTimeNanos());
    // Zero tells RtAudio to keep the stream going.
    return 0;
}

}  // namespace plat

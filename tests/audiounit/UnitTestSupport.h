// Test helpers for the audio unit: a clean environment (temporary home root, virtual main-queue
// clock, the desktop build), a delegate that records what the unit reports, and a host that
// calls the unit's render block directly with a transport, tempo and event list the test sets.
#pragma once

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace unit_test {

// Fresh home root and main queue for one test; restores the desktop build afterwards.
class UnitEnvironment {
public:
    UnitEnvironment() {
        plat::MainQueue::main().useVirtualClock();
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::Diagnostics::drain();
    }
    ~UnitEnvironment() {
        plat::MainQueue::main().useVirtualClock();
        plat::ProcessInfo::setMacCatalystApp(true);
    }
    UnitEnvironment(const UnitEnvironment&) = delete;
    UnitEnvironment& operator=(const UnitEnvironment&) = delete;

    const std::string& home() const { return home_.path(); }

private:
    foundation_test::TemporaryHome home_;
};

// One MIDI message as the host received it.
struct SentMIDI {
    plat::EventSampleTime time = 0;
    std::uint8_t cable = 0;
    int length = 0;
    std::array<std::uint8_t, 3> bytes{};

    bool is(std::uint8_t a, std::uint8_t b, std::uint8_t c) const {
        return length == 3 && bytes[0] == a && bytes[1] == b && bytes[2] == c;
    }
};

// Records every report as text ("playback 2", "reset", "processed 256", "module 4 1", "midiOut",
// "sent 90 3c 7f", "trigger 60").
class RecordingDelegate : public QXAudioUnitDelegate, public TessarynAUDelegate {
public:
    RecordingDelegate() { log.reserve(4096); }

    void audioUnitDidProcessBuffer(QXAudioUnit&, const plat::BufferList& buffer, int frames) override {
        log.push_back("processed " + std::to_string(frames));
        lastBuffer = &buffer;
    }
    void audioUnitDidChangePlaybackState(QXAudioUnit&, int state) override {
        log.push_back("playback " + std::to_string(state));
    }
    void audioUnitDidResetTimeline(QXAudioUnit&, bool reset) override { log.push_back(reset ? "reset" : "no reset"); }
    void audioUnitDidTriggerVoiceForNote(QXAudioUnit&, int note) override {
        log.push_back("trigger " + std::to_string(note));
    }
    void auDidSendMIDI(plat::EventSampleTime, std::uint8_t, int length, const std::uint8_t* bytes) override {
        std::string text = "sent";
        char hex[4];
        for (int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
            text += hex;
        }
        log.push_back(text);
    }
    void auModuleStateChanged(int module, int state) override {
        log.push_back("module " + std::to_string(module) + " " + std::to_string(state));
    }
    void auDidOutputMIDI() override { log.push_back("midiOut"); }

    // Entries equal to text.
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& entry : log) n += entry == text;
        return n;
    }

    std::vector<std::string> log;
    const plat::BufferList* lastBuffer = nullptr;
};

// Calls the unit's render block as a host does, with the transport and tempo the test sets, and
// collects the MIDI the unit sends. Buffers and the MIDI record are sized up front.
class BlockHost {
public:
    static constexpr std::uint32_t kFrames = plat::kMaxRenderFrames;

    explicit BlockHost(TZ1Unit& unit, bool installTransport = true, bool installTempo = true)
        : unit_(unit), left_(kFrames), right_(kFrames) {
        sent.reserve(16384);
        if (installTransport)
            unit.setTransportStateBlock([this](plat::HostTransportFlags* f, double* p, double*, double*) {
                if (f) *f = flags;
                if (p) *p = position;
                return true;
            });
        if (installTempo)
            unit.setMusicalContextBlock([this](double* t, double*, std::int64_t*, double*, std::int64_t*, double*) {
                if (t) *t = tempo;
                return true;
            });
        unit.setMIDIOutputEventBlock(
            [this](plat::EventSampleTime time, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes) {
                SentMIDI m;
                m.time = time;
                m.cable = cable;
                m.length = static_cast<int>(length);
                for (int i = 0; i < 3 && i < length; ++i) m.bytes[static_cast<std::size_t>(i)] = bytes[i];
                if (sent.size() < sent.capacity()) sent.push_back(m);
                return plat::AudioError::NoError;
            });
        render_ = unit.internalRenderBlock();
    }

    // One render call at the current sample time; moves the sample time on when it succeeds.
    plat::AudioStatus render(std::uint32_t frames, const plat::RenderEvent* events = nullptr) {
        list[0] = {1, frames * 4, left_.data()};
        list[1] = {1, frames * 4, right_.data()};
        plat::RenderActionFlags actionFlags = 0;
        const auto timestamp = plat::RenderTimestamp::atSample(sampleTime);
        const plat::AudioStatus status = render_(actionFlags, timestamp, frames, 0, list, events, nullptr);
        if (status == plat::AudioError::NoError) {
            lastFrames = frames;
            sampleTime += frames;
            if (flags & plat::HostTransport::Moving) position += frames;
        }
        return status;
    }

    // Renders `frames` in calls of `block`, keeping the audio.
    void renderInto(std::vector<float>& outLeft, std::vector<float>& outRight, std::uint64_t frames,
                    std::uint32_t block) {
        while (frames > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, block));
            render(n);
            outLeft.insert(outLeft.end(), left_.begin(), left_.begin() + n);
            outRight.insert(outRight.end(), right_.begin(), right_.begin() + n);
            frames -= n;
        }
    }

    const float* left() const { return left_.data(); }
    const float* right() const { return right_.data(); }
    float* leftMemory() { return left_.data(); }

    plat::HostTransportFlags flags = plat::HostTransport::Moving;
    double position = 1.0;
    double tempo = 120.0;
    double sampleTime = 0.0;
    std::uint32_t lastFrames = 0;
    plat::FixedBufferList<2> list;
    std::vector<SentMIDI> sent;

private:
    TZ1Unit& unit_;
    std::vector<float> left_;
    std::vector<float> right_;
    plat::RenderBlock render_;
};

inline std::shared_ptr<TZ1Unit> makeUnit() { return std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription); }

// Sets a parameter of the unit's tree by identifier, as a host or control would.
inline void setParameter(TZ1Unit& unit, const std::string& identifier, float value) {
    plat::Parameter* p = unit.parameterTree()->parameterForKeyPath("tessaryn." + identifier);
    if (p) p->setValue(value);
}

}  // namespace unit_test

// The product kernel end to end: MIDI bytes and parameter events in, stereo audio out.
#include "audiounit/TessarynDSPKernel.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace sig = testing_signal;

constexpr double kTessarynDSPKernelRate = 44100.0;
constexpr int kTessarynDSPKernelBlock = 256;

// Voice parameter addresses (the same in both voices).
constexpr int kOsc1EnvDecay = 12;
constexpr int kDelaySend = 92;
constexpr int kReverbSend = 95;

// Drives one kernel render call by render call and keeps what it rendered.
class Host {
public:
    explicit Host(TessarynDSPKernel& kernel) : kernel_(kernel), left_(4096), right_(4096) {}

    // Renders `seconds` in blocks; the events go with the first block.
    void render(double seconds, plat::RenderEventListBuilder* events = nullptr) {
        const int total = static_cast<int>(seconds * kTessarynDSPKernelRate);
        for (int done = 0; done < total; done += kTessarynDSPKernelBlock) {
            const int n = std::min(kTessarynDSPKernelBlock, total - done);
            renderBlock(n, done == 0 && events ? events->head() : nullptr);
            left.insert(left.end(), left_.begin(), left_.begin() + n);
            right.insert(right.end(), right_.begin(), right_.begin() + n);
        }
    }

    void renderBlock(int frames, const plat::RenderEvent* events) {
        plat::FixedBufferList<2> out;
        out[0] = {1, static_cast<std::uint32_t>(frames * 4), left_.data()};
        out[1] = {1, static_cast<std::uint32_t>(frames * 4), right_.data()};
        kernel_.setBuffers(nullptr, &out);
        const plat::RenderTimestamp ts = plat::RenderTimestamp::atSample(sampleTime_);
        const plat::AudioStatus status =
            kernel_.processWithEvents(&ts, static_cast<plat::FrameCount>(frames), events);
        ASSERT_EQ(status, plat::AudioError::NoError);
        sampleTime_ += frames;
        kernel_.setBuffers(nullptr, nullptr);
    }

    // Samples from `from` to `to` seconds of what was rendered.
    std::vector<float> window(const std::vector<float>& x, double from, double to) const {
        const auto a = static_cast<std::size_t>(from * kTessarynDSPKernelRate);
        const auto b = std::min(x.size(), static_cast<std::size_t>(to * kTessarynDSPKernelRate));
        return std::vector<float>(x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b));
    }

    // The last block rendered.
    const float* lastLeft() const { return left_.data(); }
    const float* lastRight() const { return right_.data(); }

    std::vector<float> left;
    std::vector<float> right;

private:
    TessarynDSPKernel& kernel_;
    std::vector<float> left_;
    std::vector<float> right_;
    double sampleTime_ = 0.0;
};

class TessarynDSPKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel.init(2, kTessarynDSPKernelRate, 4096);
        kernel.prepare(static_cast<float>(kTessarynDSPKernelRate), 4096);
    }

    QXTessarynVoice& voice(int i) {
        return static_cast<QXTessarynVoice&>(*kernel.instrument->voices[static_cast<std::size_t>(i)]);
    }

    // Frequency of a held note, measured past its attack.
    double heldPitch(int note, std::vector<float>* rightOut = nullptr) {
        Host host(kernel);
        plat::RenderEventListBuilder on;
        on.noteOn(0, note, 100);
        host.render(0.5, &on);
        plat::RenderEventListBuilder off;
        off.noteOff(0, note);
        host.render(0.01, &off);
        if (rightOut) *rightOut = host.window(host.right, 0.1, 0.5);
        return sig::zeroCrossingFrequency(host.window(host.left, 0.1, 0.5), kTessarynDSPKernelRate);
    }

    TessarynDSPKernel kernel;
};

TEST_F(TessarynDSPKernelTest, InitBuildsTheProductInstrument) {
    QXDSPInstrument& in = *kernel.instrument;
    EXPECT_EQ(in.key, "tessaryn");
    EXPECT_EQ(in.name, "Tessaryn");
    ASSERT_EQ(in.voices.size(), 2u);
    EXPECT_NE(dynamic_cast<QXTessarynVoice*>(in.voices[1].get()), nullptr);
    EXPECT_EQ(in.voiceNumber.value, 1.0f);
    EXPECT_EQ(in.voiceMode.value, 1.0f);
    EXPECT_EQ(in.currentVoiceMode, 1);
    EXPECT_EQ(in.legato.value, 1.0f);
    EXPECT_EQ(in.slideAmount.value, 1.0f);
    EXPECT_EQ(in.aftertouchAmount.value, 1.0f);
    EXPECT_EQ(in.modwheelAmount.value, 1.0f);
    EXPECT_EQ(kernel.tempo, 120.0f);
    EXPECT_EQ(kernel.sampleRate, 44100.0f);
    EXPECT_EQ(kernel.numChannels, 2);
    EXPECT_EQ(kernel.blockSize, 4096);
    // both voices answer the same addresses, and their rows are the first voice's
    EXPECT_EQ(in.addressForIdentifier("lfo2BPMSync"), 98);
    EXPECT_EQ(voice(0).gateAmp1Row, voice(1).gateAmp1Row);
}

TEST_F(TessarynDSPKernelTest, PrepareReachesTheVoices) {
    kernel.prepare(48000.0f, 1024);
    EXPECT_EQ(kernel.blockSize, 1024);
    EXPECT_EQ(kernel.sampleRate, 48000.0f);
    EXPECT_EQ(voice(0).currentSampleRate, 48000.0f);
    EXPECT_EQ(voice(1).levelRampFrames(), 16800);
}

TEST_F(TessarynDSPKernelTest, HeldNoteSoundsAtItsPitchInBothChannels) {
    std::vector<float> right;
    const double f = heldPitch(57, &right);  // A3
    EXPECT_NEAR(f, 220.0, 1.0);
    EXPECT_NEAR(sig::zeroCrossingFrequency(right, kTessarynDSPKernelRate), 220.0, 1.0);
    EXPECT_GT(sig::rms(right), 0.05);
}

TEST_F(TessarynDSPKernelTest, NotesAFifthApartHaveARatioOfOneAndAHalf) {
    const double low = heldPitch(60);
    const double high = heldPitch(67);
    EXPECT_NEAR(high / low, 1.5, 0.01);
    EXPECT_NEAR(low, 261.63, 1.5);
}

TEST_F(TessarynDSPKernelTest, EnvelopesShapeTheLevel) {
    Host host(kernel);
    plat::RenderEventListBuilder on;
    on.noteOn(0, 57, 100);
    host.render(0.5, &on);
    plat::RenderEventListBuilder off;
    off.noteOff(0, 57);
    host.render(1.5, &off);

    const double onset = sig::rms(host.window(host.left, 0.0, 0.0015));
    const double held = sig::rms(host.window(host.left, 0.4, 0.5));
    const double early = sig::rms(host.window(host.left, 0.55, 0.65));
    const double late = sig::rms(host.window(host.left, 0.95, 1.05));
    const double gone = sig::rms(host.window(host.left, 1.8, 2.0));
    EXPECT_LT(onset, 0.5 * held);  // the rise
    EXPECT_LT(early, held);        // the fall after the note-off
    EXPECT_LT(late, 0.7 * early);
    EXPECT_LT(gone, 0.01 * held);
}

TEST_F(TessarynDSPKernelTest, SendsAddADecayingTailAfterTheNoteOff) {
    const auto tail = [this](bool sends) {
        TessarynDSPKernel k;
        k.init(2, kTessarynDSPKernelRate, 4096);
        k.prepare(static_cast<float>(kTessarynDSPKernelRate), 4096);
        Host host(k);
        plat::RenderEventListBuilder on;
        on.parameter(kOsc1EnvDecay, 0.2f);  // a fall of about 60 ms
        if (sends) on.parameter(kDelaySend, 50.0f).parameter(kReverbSend, 60.0f);
        on.noteOn(0, 57, 100);
        host.render(0.3, &on);
        plat::RenderEventListBuilder off;
        off.noteOff(0, 57);
        host.render(2.5, &off);
        EXPECT_TRUE(sig::allFinite(host.left));
        EXPECT_TRUE(sig::allFinite(host.right));
        return std::vector<double>{sig::rms(host.window(host.left, 0.6, 0.9)), sig::rms(host.window(host.right, 0.6, 0.9)),
                                   sig::rms(host.window(host.left, 2.3, 2.8))};
    };
    const std::vector<double> dry = tail(false);
    const std::vector<double> wet = tail(true);
    EXPECT_LT(dry[0], 1e-4);
    EXPECT_GT(wet[0], 1e-3);
    EXPECT_GT(wet[1], 1e-3);
    EXPECT_LT(wet[2], 0.5 * wet[0]);  // the tail dies away
}

TEST_F(TessarynDSPKernelTest, MuteGivesZeros) {
    kernel.muted = true;
    Host host(kernel);
    plat::RenderEventListBuilder on;
    on.noteOn(0, 57, 100);
    host.render(0.2, &on);
    EXPECT_TRUE(sig::allZero(host.left));
    EXPECT_TRUE(sig::allZero(host.right));
    kernel.muted = false;
    host.render(0.1);
    EXPECT_GT(sig::peak(host.window(host.left, 0.2, 0.3)), 0.05f);
}

TEST_F(TessarynDSPKernelTest, OutputIsAlwaysFiniteAndRenderingAllocatesNothing) {
    std::mt19937 rng(11);
    QXTessarynVoice& v = voice(0);
    Host host(kernel);
    for (int round = 0; round < 8; ++round) {
        // parameter and MIDI events are built before the render, as a host does
        plat::RenderEventListBuilder events;
        for (int a = 1; a <= 628; ++a) {
            const QXDSPParameter* p = v.parameterForAddress(a);
            if (!p) continue;
            std::uniform_real_distribution<float> range(p->minimum, p->maximum);
            events.parameter(static_cast<plat::ParameterAddress>(a), range(rng));
        }
        events.parameter(static_cast<plat::ParameterAddress>(kernel.instrument->voiceNumber.address),
                         round % 2 ? 2.0f : 1.0f);
        events.noteOn(0, 36 + round * 5, 60 + round * 8).pitchBend(0, 8192 + round * 700).controlChange(0, 1, round * 15);
        const plat::RenderEvent* head = events.head();
        const int frames = round == 7 ? 4096 : kTessarynDSPKernelBlock;
        bool finite = true;
        testing_alloc::AllocationScope scope;
        for (int b = 0; b < 40; ++b) {
            host.renderBlock(frames, b == 0 ? head : nullptr);
            finite = finite && sig::allFinite(host.lastLeft(), frames) && sig::allFinite(host.lastRight(), frames);
        }
        EXPECT_EQ(scope.count(), 0u) << round;
        EXPECT_TRUE(finite) << round;
    }
}

TEST_F(TessarynDSPKernelTest, CopiesShareTheInstrument) {
    auto copy = std::make_unique<TessarynDSPKernel>(kernel);
    EXPECT_EQ(copy->instrument, kernel.instrument);
    copy.reset();
    EXPECT_NEAR(heldPitch(57), 220.0, 1.0);  // the instrument outlives the copy

    // and a copy keeps it alive after the original is gone
    auto original = std::make_unique<TessarynDSPKernel>();
    original->init(2, kTessarynDSPKernelRate, 4096);
    original->prepare(static_cast<float>(kTessarynDSPKernelRate), 4096);
    TessarynDSPKernel survivor(std::move(*original));
    original.reset();
    Host host(survivor);
    plat::RenderEventListBuilder on;
    on.noteOn(0, 57, 100);
    host.render(0.3, &on);
    EXPECT_NEAR(sig::zeroCrossingFrequency(host.window(host.left, 0.1, 0.3), kTessarynDSPKernelRate), 220.0, 1.5);
}

}  // namespace

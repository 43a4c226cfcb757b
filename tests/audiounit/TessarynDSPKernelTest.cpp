// The product kernel end to end: MIDI bytes and parameter events in, stereo audio out.
#include "audiounit/TessarynDSPKernel.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace sig = testing_signal;

// Converts seconds to sample indexes as well as setting up the kernels, so a Host belongs on a
// kernel prepared at this rate: 0.5 s is 22050 frames.
constexpr double kTessarynDSPKernelRate = 44100.0;
// About 5.8 ms at 44.1 kHz; the last block of a render may be shorter.
constexpr int kTessarynDSPKernelBlock = 256;

// Voice parameter addresses (the same in both voices).
constexpr int kOsc1EnvDecay = 12;
constexpr int kDelaySend = 92;
constexpr int kReverbSend = 95;

// Drives one kernel render call by render call and keeps what it rendered.
class Host {
public:
    // The scratch buffers hold 4096 frames, the largest call the kernels here are prepared for,
    // and renderBlock does not check its count against them.
    explicit Host(TessarynDSPKernel& kernel) : kernel_(kernel), left_(4096), right_(4096) {}

    // Renders `seconds` in blocks; the events go with the first block.
    void render(double seconds, plat::RenderEventListBuilder* events = nullptr) {
        // The frame count is cut to a whole number and the remainder goes into a shorter last
        // block: 0.01 s is 441 frames, rendered as 256 and then 185.
        const int total = static_cast<int>(seconds * kTessarynDSPKernelRate);
        for (int done = 0; done < total; done += kTessarynDSPKernelBlock) {
            const int n = std::min(kTessarynDSPKernelBlock, total - done);
            // Later blocks get no events; passing the list again would replay its notes every 256
            // frames.
            renderBlock(n, done == 0 && events ? events->head() : nullptr);
            left.insert(left.end(), left_.begin(), left_.begin() + n);
            right.insert(right.end(), right_.begin(), right_.begin() + n);
        }
    }

    // Returns void because ASSERT_EQ leaves the function with a plain return. After a failed
    // status the clock does not advance and the kernel keeps its buffers.
    void renderBlock(int frames, const plat::RenderEvent* events) {
        plat::FixedBufferList<2> out;
        // One buffer per channel, with the size in bytes: 256 frames of 4-byte floats make 1024.
        out[0] = {1, static_cast<std::uint32_t>(frames * 4), left_.data()};
        out[1] = {1, static_cast<std::uint32_t>(frames * 4), right_.data()};
        // There is no input to pass. The kernel is handed the address of a local list, which is
        // why the buffers are taken back before this method returns.
        kernel_.setBuffers(nullptr, &out);
        const plat::RenderTimestamp ts = plat::RenderTimestamp::atSample(sampleTime_);
        const plat::AudioStatus status =
            kernel_.processWithEvents(&ts, static_cast<plat::FrameCount>(frames), events);
        ASSERT_EQ(status, plat::AudioError::NoError);
        // The clock runs on across calls, so consecutive blocks, and consecutive render() calls on
        // one Host, form one continuous timeline.
        sampleTime_ += frames;
        kernel_.setBuffers(nullptr, nullptr);
    }

    // Samples from `from` to `to` seconds of what was rendered.
    std::vector<float> window(const std::vector<float>& x, double from, double to) const {
        // The end is clipped to what was rendered but the start is not, so `from` must lie inside
        // the render. From 0.1 to 0.5 s gives samples 4410 up to, but not including, 22050.
        const auto a = static_cast<std::size_t>(from * kTessarynDSPKernelRate);
        const auto b = std::min(x.size(), static_cast<std::size_t>(to * kTessarynDSPKernelRate));
        return std::vector<float>(x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b));
    }

    // The last block rendered.
    const float* lastLeft() const { return left_.data(); }
    // Just the frames of the latest call are fresh; after a longer earlier call the rest of the
    // scratch buffer still holds old samples.
    const float* lastRight() const { return right_.data(); }

    // Filled by render() alone. renderBlock() leaves these vectors as they are, so a test that
    // counts allocations can call it without their growth being counted.
    std::vector<float> left;
    std::vector<float> right;

private:
    // Held by reference: the kernel must outlive its Host.
    TessarynDSPKernel& kernel_;
    std::vector<float> left_;
    std::vector<float> right_;
    double sampleTime_ = 0.0;
};

class TessarynDSPKernelTest : public ::testing::Test {
protected:
    // Builds the instrument first and then prepares it for the rate. The tests reach into
    // kernel.instrument, which they expect to be set from here on.
    void SetUp() override {
        kernel.init(2, kTessarynDSPKernelRate, 4096);
        kernel.prepare(static_cast<float>(kTessarynDSPKernelRate), 4096);
    }

    // The cast is unchecked; it relies on the instrument holding QXTessarynVoice objects, which
    // the first test confirms with a dynamic_cast for the second voice.
    QXTessarynVoice& voice(int i) {
        return static_cast<QXTessarynVoice&>(*kernel.instrument->voices[static_cast<std::size_t>(i)]);
    }

    // Frequency of a held note, measured past its attack.
    double heldPitch(int note, std::vector<float>* rightOut = nullptr) {
        // Each call starts a new Host at sample time 0, while the fixture's kernel carries on from
        // the previous note. The short render after the note-off delivers the release before
        // another note is played.
        Host host(kernel);
        plat::RenderEventListBuilder on;
        on.noteOn(0, note, 100);
        host.render(0.5, &on);
        plat::RenderEventListBuilder off;
        off.noteOff(0, note);
        host.render(0.01, &off);
        // The window ends where the note-off begins, at 0.5 s, so the release is not measured.
        if (rightOut) *rightOut = host.window(host.right, 0.1, 0.5);
        return sig::zeroCrossingFrequency(host.window(host.left, 0.1, 0.5), kTessarynDSPKernelRate);
    }

    // Address of a parameter of the instrument or its voices.
    plat::ParameterAddress address(const char* identifier) {
        return static_cast<plat::ParameterAddress>(kernel.instrument->addressForIdentifier(identifier));
    }

    // GoogleTest builds a new fixture for each test, so no kernel state passes from one test to
    // the next.
    TessarynDSPKernel kernel;
};

// A fresh product kernel whose render calls hold at most maxFrames frames.
std::unique_ptr<TessarynDSPKernel> freshKernel(int maxFrames = 4096) {
    // For tests that compare separate renders: starting each from a new kernel keeps the tails,
    // glides and parameters of one render out of the next.
    auto k = std::make_unique<TessarynDSPKernel>();
    k->init(2, kTessarynDSPKernelRate, maxFrames);
    k->prepare(static_cast<float>(kTessarynDSPKernelRate), maxFrames);
    return k;
}

// Signed distance in hundredths of a semitone: 880 against 440 gives 1200, and equal frequencies
// give 0. Both arguments must be positive.
double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

TEST_F(TessarynDSPKernelTest, InitBuildsTheProductInstrument) {
    QXDSPInstrument& in = *kernel.instrument;
    EXPECT_EQ(in.key, "tessaryn");
    EXPECT_EQ(in.name, "Tessaryn");
    // Stops the test here on a wrong count, because voices[1] is indexed below. Two voices exist
    // although voiceNumber starts at 1.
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
    // SetUp has already prepared this kernel at 44.1 kHz, so these checks show that a second call
    // replaces the first rate and block size.
    kernel.prepare(48000.0f, 1024);
    EXPECT_EQ(kernel.blockSize, 1024);
    EXPECT_EQ(kernel.sampleRate, 48000.0f);
    EXPECT_EQ(voice(0).currentSampleRate, 48000.0f);
    // The ramp length follows the new rate: 16800 frames at 48 kHz are 0.35 s. Asking the second
    // voice shows that the call reaches past the first.
    EXPECT_EQ(voice(1).levelRampFrames(), 16800);
}

TEST_F(TessarynDSPKernelTest, HeldNoteSoundsAtItsPitchInBothChannels) {
    std::vector<float> right;
    // Note 57 is an octave below note 69 at 440 Hz, hence 220 Hz.
    const double f = heldPitch(57, &right);  // A3
    EXPECT_NEAR(f, 220.0, 1.0);
    EXPECT_NEAR(sig::zeroCrossingFrequency(right, kTessarynDSPKernelRate), 220.0, 1.0);
    EXPECT_GT(sig::rms(right), 0.05);
}

TEST_F(TessarynDSPKernelTest, NotesAFifthApartHaveARatioOfOneAndAHalf) {
    const double low = heldPitch(60);
    const double high = heldPitch(67);
    // An equal-tempered fifth is 2^(7/12), about 1.4983, so the tolerance has to cover its
    // distance from 1.5.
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

    // The first 66 samples, about a third of a 220 Hz cycle, so this catches the very start of the
    // attack. The note-off falls at 0.5 s, between the held and early windows.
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
        // Each run has its own kernel, so nothing left in one run's delay or reverb can be counted
        // in the other.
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
        // The first two values measure both channels 0.3 s after the note-off, the third the last
        // half second of the 2.8 s render.
        return std::vector<double>{sig::rms(host.window(host.left, 0.6, 0.9)), sig::rms(host.window(host.right, 0.6, 0.9)),
                                   sig::rms(host.window(host.left, 2.3, 2.8))};
    };
    const std::vector<double> dry = tail(false);
    const std::vector<double> wet = tail(true);
    // The dry run sets the floor: the voice itself has died away by 0.6 s, so the level the wet
    // run shows there comes from the sends.
    EXPECT_LT(dry[0], 1e-4);
    EXPECT_GT(wet[0], 1e-3);
    EXPECT_GT(wet[1], 1e-3);
    EXPECT_LT(wet[2], 0.5 * wet[0]);  // the tail dies away
}

// The sends follow the last bypass the kernel was told, however often it was told the same.
TEST_F(TessarynDSPKernelTest, SendsFollowTheLastBypassSet) {
    const auto tail = [](std::initializer_list<bool> bypasses) {
        auto k = freshKernel();
        // The bypass is set before the first render, while the send levels arrive later as events.
        // A bypassed kernel must therefore stay dry even when its send parameters are raised
        // afterwards.
        for (const bool bypassed : bypasses) k->setEffectsBypassed(bypassed);
        Host host(*k);
        plat::RenderEventListBuilder on;
        on.parameter(kOsc1EnvDecay, 0.2f).parameter(kDelaySend, 50.0f).parameter(kReverbSend, 60.0f);
        on.noteOn(0, 57, 100);
        host.render(0.3, &on);
        plat::RenderEventListBuilder off;
        off.noteOff(0, 57);
        host.render(0.6, &off);
        return sig::rms(host.window(host.left, 0.6, 0.9));
    };
    // An empty list makes no bypass call, so this measures the kernel's starting state, which must
    // let the sends through.
    const double wet = tail({});
    const double dry = tail({true});
    EXPECT_GT(wet, 1e-3);
    EXPECT_LT(dry, 1e-4);
    // Exact equality is meant: equal kernels given equal events must render the same samples, so a
    // repeated call that altered any state would show up here.
    EXPECT_EQ(tail({true, true}), dry);
    EXPECT_EQ(tail({true, false}), wet);
    EXPECT_EQ(tail({false, true, true, false}), wet);
    EXPECT_EQ(tail({false, false, true}), dry);
}

TEST_F(TessarynDSPKernelTest, MuteGivesZeros) {
    kernel.muted = true;
    Host host(kernel);
    plat::RenderEventListBuilder on;
    on.noteOn(0, 57, 100);
    host.render(0.2, &on);
    EXPECT_TRUE(sig::allZero(host.left));
    EXPECT_TRUE(sig::allZero(host.right));
    // No new note is sent after the mute is lifted. The sound that follows shows that the muted
    // kernel still took the note-on and kept the voice running.
    kernel.muted = false;
    host.render(0.1);
    EXPECT_GT(sig::peak(host.window(host.left, 0.2, 0.3)), 0.05f);
}

TEST_F(TessarynDSPKernelTest, OutputIsAlwaysFiniteAndRenderingAllocatesNothing) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(11);
    QXTessarynVoice& v = voice(0);
    Host host(kernel);
    for (int round = 0; round < 8; ++round) {
        // parameter and MIDI events are built before the render, as a host does
        plat::RenderEventListBuilder events;
        // Addresses without a parameter return null and are skipped; the others get a random value
        // inside their own range.
        for (int a = 1; a <= 628; ++a) {
            const QXDSPParameter* p = v.parameterForAddress(a);
            if (!p) continue;
            std::uniform_real_distribution<float> range(p->minimum, p->maximum);
            events.parameter(static_cast<plat::ParameterAddress>(a), range(rng));
        }
        events.parameter(static_cast<plat::ParameterAddress>(kernel.instrument->voiceNumber.address),
                         round % 2 ? 2.0f : 1.0f);
        // The values stay within MIDI's limits to the end: round 7 sends note 71, velocity 116,
        // bend 13092 and controller value 105. No note-off is sent, so the rounds also pile up
        // held notes on the same kernel.
        events.noteOn(0, 36 + round * 5, 60 + round * 8).pitchBend(0, 8192 + round * 700).controlChange(0, 1, round * 15);
        const plat::RenderEvent* head = events.head();
        // The last round uses the largest block the kernel was prepared for.
        const int frames = round == 7 ? 4096 : kTessarynDSPKernelBlock;
        bool finite = true;
        // Opened after the event list is built, so the count covers just the 40 render calls and
        // the finiteness checks between them. The results are gathered in a bool and reported
        // after the loop.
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
    // Compares the pointers: the copy refers to the same instrument object and does not clone it.
    EXPECT_EQ(copy->instrument, kernel.instrument);
    copy.reset();
    EXPECT_NEAR(heldPitch(57), 220.0, 1.0);  // the instrument outlives the copy

    // and a copy keeps it alive after the original is gone
    auto original = std::make_unique<TessarynDSPKernel>();
    original->init(2, kTessarynDSPKernelRate, 4096);
    original->prepare(static_cast<float>(kTessarynDSPKernelRate), 4096);
    // Whether this moves or copies, the survivor must own a share of the instrument, because the
    // original is destroyed before the render.
    TessarynDSPKernel survivor(std::move(*original));
    original.reset();
    Host host(survivor);
    plat::RenderEventListBuilder on;
    on.noteOn(0, 57, 100);
    host.render(0.3, &on);
    EXPECT_NEAR(sig::zeroCrossingFrequency(host.window(host.left, 0.1, 0.3), kTessarynDSPKernelRate), 220.0, 1.5);
}

TEST_F(TessarynDSPKernelTest, VelocityScalesTheEnvelopesPeakByItsVelocityDepth) {
    // Looked up once on the fixture's kernel and used on the fresh ones, which are built the same
    // way and so number their parameters alike.
    const plat::ParameterAddress depth1 = address("osc1EnvVelocity");
    const plat::ParameterAddress depth2 = address("osc2EnvVelocity");
    const auto level = [&](float depth, int velocity) {
        auto k = freshKernel();
        Host host(*k);
        plat::RenderEventListBuilder on;
        on.parameter(depth1, depth).parameter(depth2, depth).noteOn(0, 57, velocity);
        host.render(0.4, &on);
        return sig::rms(host.window(host.left, 0.1, 0.4));
    };
    // at the default depth 0 velocity changes nothing
    EXPECT_EQ(level(0.0f, 20), level(0.0f, 127));
    // Full depth at three velocities must give clearly separate levels, with the softest still
    // audible.
    const double full = level(1.0f, 127), half = level(1.0f, 64), soft = level(1.0f, 20);
    EXPECT_NEAR(full, level(0.0f, 127), 0.01 * full);  // velocity 127 keeps the whole peak
    EXPECT_LT(half, 0.8 * full);
    EXPECT_LT(soft, 0.5 * half);
    EXPECT_GT(soft, 0.0);
    // half the depth, half the reduction
    const double mid = level(0.5f, 20);
    EXPECT_GT(mid, soft);
    EXPECT_LT(mid, full);
}

// In every MIDI mode and voice mode a note takes the bend the wheel holds, the next note too.
TEST_F(TessarynDSPKernelTest, ABendHeldBeforeANoteBendsThatNoteFromItsOwnPitch) {
    // Both MIDI modes bend by "Wheel Range" (3 semitones at its default); the offsets round up to
    // whole hertz
    struct Bent {
        float midiMode;
        // Three semitones are a factor of 2^(3/12), about 1.189. Note 69 gains 83.25 Hz, rounded
        // up to 84, for 524; note 57 gains 41.6, rounded up to 42, for 262.
        double first, second;  // Hz of notes 69 and 57
    };
    for (const Bent b : {Bent{0.0f, 524.0, 262.0}, Bent{1.0f, 524.0, 262.0}})
        for (const float voiceMode : {0.0f, 1.0f}) {
            const float midiMode = b.midiMode;
            SCOPED_TRACE(testing::Message() << "MIDI mode " << midiMode << ", voice mode " << voiceMode);
            auto k = freshKernel();
            Host host(*k);
            plat::RenderEventListBuilder bend;
            bend.parameter(address("midiMode"), midiMode).parameter(address("voiceMode"), voiceMode);
            // The bend arrives while no note is held, so the notes below have to pick it up from
            // the stored wheel position.
            bend.pitchBend(0, 16383);  // full up
            host.render(0.2, &bend);
            plat::RenderEventListBuilder on;
            on.noteOn(0, 69, 100);
            host.render(0.6, &on);
            EXPECT_NEAR(sig::zeroCrossingFrequency(host.window(host.left, 0.4, 0.8), kTessarynDSPKernelRate), b.first, 1.5);
            plat::RenderEventListBuilder next;
            // The wheel is not touched again. The second note must reach 262 Hz from its own 220
            // Hz, not from the bent pitch of the note before it.
            next.noteOff(0, 69).noteOn(0, 57, 100);
            host.render(0.6, &next);
            EXPECT_NEAR(sig::zeroCrossingFrequency(host.window(host.left, 1.0, 1.4), kTessarynDSPKernelRate), b.second, 1.0);
        }
}

TEST_F(TessarynDSPKernelTest, AFirstNoteStartsAtItsPitchAndLaterGlidesStartFromTheLastNote) {
    Host host(kernel);
    plat::RenderEventListBuilder on;
    on.parameter(address("portamentoTime"), 0.5f).noteOn(0, 69, 100);
    host.render(0.5, &on);
    // Measured within the first 100 ms of a half-second glide time: a first note that glided in
    // from another pitch would still be off 440 Hz here.
    EXPECT_NEAR(sig::zeroCrossingFrequency(host.window(host.left, 0.02, 0.1), kTessarynDSPKernelRate), 440.0, 2.0);
    plat::RenderEventListBuilder next;
    next.noteOff(0, 69).noteOn(0, 81, 100);
    host.render(1.0, &next);
    // up an octave in half a second, linearly in semitones: a quarter of the way at 125 ms
    const double early = sig::zeroCrossingFrequency(host.window(host.left, 0.6, 0.65), kTessarynDSPKernelRate);
    EXPECT_GT(early, 440.0);
    // The window is centred 125 ms into the glide, where three of the twelve semitones are done:
    // about 523 Hz, well under this limit of 616.
    EXPECT_LT(early, 0.7 * 880.0);
    EXPECT_NEAR(sig::zeroCrossingFrequency(host.window(host.left, 1.2, 1.5), kTessarynDSPKernelRate), 880.0, 3.0);
}

TEST_F(TessarynDSPKernelTest, PolySlopWandersAroundThePitchFromTheFirstNote) {
    // blocks of 256 frames at most, as a host that renders 256 at a time prepares the unit
    auto k = freshKernel(kTessarynDSPKernelBlock);
    const auto voiceMode = static_cast<plat::ParameterAddress>(k->instrument->voiceMode.address);
    const auto slop = static_cast<plat::ParameterAddress>(k->instrument->voiceDetune.address);
    Host host(*k);
    plat::RenderEventListBuilder on;
    on.parameter(voiceMode, 0.0f).parameter(slop, 1.0f).noteOn(0, 69, 100);
    host.render(1.0, &on);
    // Five windows, starting at 0.05, 0.25, 0.45, 0.65 and 0.85 s, so the first note is checked
    // from its start. Ten cents at 440 Hz are about 2.5 Hz.
    for (double from = 0.05; from < 0.9; from += 0.2) {
        const double f = sig::zeroCrossingFrequency(host.window(host.left, from, from + 0.1), kTessarynDSPKernelRate);
        EXPECT_LT(std::fabs(cents(f, 440.0)), 10.0) << from << " s: " << f << " Hz";
    }
}

TEST_F(TessarynDSPKernelTest, RingModulationLeavesNoOffsetAtTheOutput) {
    Host host(kernel);
    plat::RenderEventListBuilder on;
    on.parameter(address("crossModType"), 4.0f).noteOn(0, 57, 100);  // RM
    host.render(2.0, &on);
    const std::vector<float> held = host.window(host.left, 0.5, 2.0);
    // Multiplying two signals of the same frequency yields a constant part besides the doubled
    // frequency. The mean over 1.5 s, some 330 cycles of the note, exposes any of it that reaches
    // the output.
    double mean = 0.0;
    for (float x : held) mean += x;
    mean /= static_cast<double>(held.size());
    EXPECT_LT(std::fabs(mean), 0.002 * sig::rms(held));
    EXPECT_GT(sig::rms(held), 0.05);
}

TEST_F(TessarynDSPKernelTest, ShapeMovesEachOscillatorsHalfCycleAndKeepsItsPitch) {
    const auto render = [&](const char* shape, float value) {
        auto k = freshKernel();
        Host host(*k);
        plat::RenderEventListBuilder on;
        // Oscillator 2 is turned up in each render, the plain one included, so that a change to
        // its shape can be heard and the renders differ in the shape alone.
        on.parameter(address("osc2Level"), 1.0f).parameter(address(shape), value).noteOn(0, 57, 100);
        host.render(0.5, &on);
        return host.window(host.left, 0.1, 0.5);
    };
    const std::vector<float> plain = render("osc1Shape", 0.0f);
    for (const char* shape : {"osc1Shape", "osc2Shape"}) {
        const std::vector<float> shaped = render(shape, 1.0f);
        float difference = 0.0f;
        // The largest gap between samples at the same position; the renders have equal length and
        // start from equal kernels, so index i is the same moment in both.
        for (std::size_t i = 0; i < plain.size(); ++i) difference = std::max(difference, std::fabs(shaped[i] - plain[i]));
        EXPECT_GT(difference, 0.1f) << shape;
        EXPECT_NEAR(sig::peakFrequency(shaped, kTessarynDSPKernelRate, 50.0, 2000.0),
                    sig::peakFrequency(plain, kTessarynDSPKernelRate, 50.0, 2000.0), 2.0)
            << shape;
    }
}

}  // namespace

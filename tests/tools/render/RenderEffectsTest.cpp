/*
 * Takes effect requests from text to sound and checks both ends. A string such as
 * "svf:filterCutoff=200" is parsed into an EffectRequest, a list of requests is built into an
 * EffectChain for a fixed rate and block size, and runChain then processes a left and a right
 * buffer in place. The checks compare the output with the input, with a level, or with the same
 * effects run one at a time. The analyzer writes its findings to stderr when its chain is
 * destroyed, so its test captures stderr around the chain's whole life.
 */
#include "tools/render/RenderEffects.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <xmmintrin.h>

namespace {

using render::EffectChain;
using render::EffectRequest;

constexpr float kRate = 44100.0f;
constexpr int kBlock = 256;

// The phase is computed in double from the sample index, not summed step by step, so no rounding
// error builds up over long signals.
std::vector<float> sine(double hz, int n, float amplitude = 0.3f) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * i / kRate));
    return x;
}

// parseEffect returns an optional error that is empty on success. A failure is recorded with
// EXPECT, since the ASSERT macros cannot be used in a function that returns a value, and the test
// goes on with whatever r holds.
EffectRequest renderEffectsParsed(const std::string& text) {
    EffectRequest r;
    const auto error = render::parseEffect(text, r);
    EXPECT_FALSE(error) << text << ": " << error.value_or("");
    return r;
}

// Runs a chain over both channels in blocks, as the render tool does.
void runChain(EffectChain& chain, std::vector<float>& l, std::vector<float>& r) {
    // Only l's size bounds the loop, so r must be at least as long.
    for (std::size_t at = 0; at < l.size(); at += kBlock) {
        // The last block takes what is left: 352800 frames are 1378 blocks of 256 and one of 32.
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, l.size() - at));
        chain.run(l.data() + at, r.data() + at, n, 120.0);
    }
}

TEST(RenderEffects, TableNamesTheFourFiltersAndTheListingShowsRangesAndDefaults) {
    for (const char* name : {"ladder", "sem", "svf", "tonestack"}) EXPECT_NE(render::findEffect(name), nullptr) << name;
    const std::string listing = render::effectListing();
    EXPECT_NE(listing.find("ladder"), std::string::npos);
    // These two strings pin the column layout as well as the numbers: the range starts 17
    // characters after the start of the name, for the long name and the short one alike.
    EXPECT_NE(listing.find("filterCutoff     25 to 20000, default 1000"), std::string::npos) << listing;
    EXPECT_NE(listing.find("treble           0 to 1, default 0.5"), std::string::npos) << listing;
}

TEST(RenderEffects, SettingsParseAndBadOnesAreRefusedByName) {
    const EffectRequest r = renderEffectsParsed("ladder:filterCutoff=300,filterMode=0.5");
    EXPECT_EQ(r.name, "ladder");
    // ASSERT, because the next lines index into the list.
    ASSERT_EQ(r.settings.size(), 2u);
    EXPECT_EQ(r.settings[0].first, "filterCutoff");
    EXPECT_EQ(r.settings[0].second, 300.0f);
    // A name without a colon is a complete request; a colon with nothing after it is refused
    // below.
    EXPECT_TRUE(renderEffectsParsed("tonestack").settings.empty());

    // Each error must contain the text in mentions; the wording around it is free to change.
    struct Case {
        const char* text;
        const char* mentions;
    };
    // Between them these cover an unknown effect, an unknown setting, a value that is no number, a
    // value out of range, an empty setting list, a setting without a value, a trailing comma and
    // FFT sizes that are not powers of two. NaN needs its own case because every ordered
    // comparison with it is false, so a plain range check could let it through.
    for (const Case c : {Case{"flanger", "'flanger'"}, Case{"ladder:cutoff=300", "'cutoff'"},
                         Case{"ladder:filterCutoff=fast", "'fast'"}, Case{"ladder:filterCutoff=5", "outside 25 to 20000"},
                         Case{"sem:filterMode=nan", "'nan'"}, Case{"svf:", "no setting"},
                         Case{"svf:filterCutoff", "'filterCutoff'"}, Case{"svf:filterCutoff=100,", "ends with ','"},
                         Case{"tonestack:bass=1.5", "outside 0 to 1"},
                         Case{"analyzer:fftSize=1000", "fftSize 1000 is refused: the analyzer takes a power of two"},
                         Case{"analyzer:fftSize=1024.5", "power of two"}, Case{"analyzer:fftSize=3", "power of two"}}) {
        EffectRequest r;
        const auto error = render::parseEffect(c.text, r);
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->find(c.mentions), std::string::npos) << *error;
    }
}

TEST(RenderEffects, ChainRunsTheEffectsInOrderOnBothChannels) {
    const std::vector<float> in = sine(3000.0, 8192);
    // Each call builds a new chain, so no filter state carries over from one run to the next. Both
    // channels get the same signal and must come out equal bit for bit.
    auto run = [&](const std::vector<std::string>& texts) {
        std::vector<EffectRequest> requests;
        for (const std::string& t : texts) requests.push_back(renderEffectsParsed(t));
        EffectChain chain;
        EXPECT_FALSE(EffectChain::build(requests, kRate, kBlock, chain));
        std::vector<float> l = in, r = in;
        runChain(chain, l, r);
        EXPECT_EQ(l, r);
        EXPECT_TRUE(testing_signal::allFinite(l));
        return l;
    };
    // the ladder's output stage is nonlinear only past its tanh; its level after a low-pass differs
    // from the low-pass after the level: order shows
    const std::vector<float> a = run({"ladder:filterCutoff=500,outputLevel=4", "svf:filterCutoff=200"});
    const std::vector<float> b = run({"svf:filterCutoff=200", "ladder:filterCutoff=500,outputLevel=4"});
    // Running each effect over the whole buffer through a chain of its own must give exactly what
    // the two-effect chain gave block by block.
    std::vector<float> sequential = in, right = in;
    for (const char* t : {"ladder:filterCutoff=500,outputLevel=4", "svf:filterCutoff=200"}) {
        EffectChain one;
        ASSERT_FALSE(EffectChain::build({renderEffectsParsed(t)}, kRate, kBlock, one));
        runChain(one, sequential, right);
    }
    EXPECT_EQ(a, sequential);
    // Shows that the two orders can be told apart; if they gave the same samples, the comparison
    // above would say nothing about order.
    EXPECT_NE(a, b);

    // each filter does what its settings say: a low cutoff takes the 3 kHz tone down
    for (const char* t : {"ladder:filterCutoff=300", "sem:filterCutoff=300", "svf:filterCutoff=300"}) {
        const std::vector<float> out = run({t});
        // The first 4096 samples are left out so that the filter's start-up does not count. The
        // tone lies at ten times the cutoff and must lose at least 20 dB (a factor of 0.1).
        EXPECT_LT(testing_signal::rms(out.data() + 4096, 4096), 0.1 * testing_signal::rms(in.data() + 4096, 4096)) << t;
    }
    const std::vector<float> bright = run({"tonestack:treble=1,bass=0"});
    const std::vector<float> dull = run({"tonestack:treble=0,bass=1"});
    EXPECT_GT(testing_signal::rms(bright.data() + 4096, 4096), 2.0 * testing_signal::rms(dull.data() + 4096, 4096));
}

// Effects run with denormals flushed, as the unit renders, whatever mode the calling thread has:
// a decaying tail ends in zeros instead of a long run of slow subnormal samples.
TEST(RenderEffects, ChainFlushesDenormalsWhateverTheThreadsMode) {
    constexpr unsigned kFlushModes = 0x8040;  // flush-to-zero and denormals-are-zero
    const unsigned saved = _mm_getcsr();
    // Both bits are cleared first: on a thread that already flushed denormals the test would pass
    // even if the chain did nothing about them.
    _mm_setcsr(saved & ~kFlushModes);
    for (const char* t : {"phaser:depth=1,feedback=0.5", "springverb"}) {
        std::vector<float> l = sine(440.0, 4096);
        // 4096 samples of tone, then silence up to 8 s, which gives the feedback about 7.9 s to
        // decay towards the smallest normal float.
        l.resize(static_cast<std::size_t>(8 * kRate), 0.0f);
        std::vector<float> r = l;
        EffectChain chain;
        ASSERT_FALSE(EffectChain::build({renderEffectsParsed(t)}, kRate, kBlock, chain)) << t;
        runChain(chain, l, r);
        std::size_t subnormal = 0;
        for (const std::vector<float>* channel : {&l, &r})
            for (float x : *channel) subnormal += std::fpclassify(x) == FP_SUBNORMAL;
        EXPECT_EQ(subnormal, 0u) << t;
        // The chain may change the mode while it runs but has to put it back before run returns.
        EXPECT_EQ(_mm_getcsr() & kFlushModes, 0u) << "the thread's own mode comes back";
    }
    _mm_setcsr(saved);
}

TEST(RenderEffects, LibraryEffectsRunFromTheTableWithTheirSettings) {
    // an impulse echoed at 100 ms by each delay, and a tone changed but kept finite by each modulation
    for (const char* t : {"digidelay:time=100,mix=1,program=2", "vadelay:time=100,mix=100,feedback=0",
                          "vadelay:time=100,mix=100,feedback=0,oversample=1"}) {
        std::vector<float> l(8192, 0.0f), r(8192, 0.0f);
        l[0] = r[0] = 0.5f;
        EffectChain chain;
        ASSERT_FALSE(EffectChain::build({renderEffectsParsed(t)}, kRate, kBlock, chain)) << t;
        runChain(chain, l, r);
        // The search starts after the impulse itself at index 0. If the output were silent,
        // loudest would stay 1 and the check below would fail.
        std::size_t loudest = 1;
        for (std::size_t i = 1; i < l.size(); ++i)
            if (std::fabs(l[i]) > std::fabs(l[loudest])) loudest = i;
        // 100 ms at 44100 Hz is 4410 frames; the tolerance of 60 frames is about 1.4 ms.
        EXPECT_NEAR(static_cast<double>(loudest), 4410.0, 60.0) << t;
    }
    const std::vector<float> in = sine(440.0, 16384);
    for (const char* t : {"phaser:depth=1,feedback=0.5", "timemod:timeModType=1,timeModFeedback=50", "chorus",
                          "vachorus:program=0,numStages=2", "bitcrusher:bitReduction=1", "eq:eqMidGain=-12",
                          "springverb:springMix=50", "digiverb:algorithm=5,decay=0.7,width=1",
                          "digiverb:algorithm=4,preDelay=0,lowShelfGain=6"}) {
        std::vector<float> l = in, r = in;
        EffectChain chain;
        ASSERT_FALSE(EffectChain::build({renderEffectsParsed(t)}, kRate, kBlock, chain)) << t;
        runChain(chain, l, r);
        // Needed beside the next check: a NaN compares unequal to everything, so a broken output
        // would pass as a changed one.
        EXPECT_TRUE(testing_signal::allFinite(l)) << t;
        EXPECT_NE(l, in) << t;
    }
    std::vector<float> l = in, r = in;
    EffectChain chain;
    ASSERT_FALSE(EffectChain::build({renderEffectsParsed("analyzer:fftSize=2048")}, kRate, kBlock, chain));
    runChain(chain, l, r);
    EXPECT_EQ(l, in);  // passes the audio
}

}  // namespace

namespace {

// What the analyzer says when the chain is released, after the signal went through it.
std::string analyzerVerdict(const std::string& request, const std::vector<float>& signal) {
    std::vector<EffectRequest> requests{renderEffectsParsed(request)};
    // Capturing starts before the chain exists, so text written at build, run or release is all
    // kept.
    testing::internal::CaptureStderr();
    {
        // The inner scope destroys the chain before the captured text is fetched; with the chain
        // still alive its closing report would be missing.
        EffectChain chain;
        EXPECT_FALSE(EffectChain::build(requests, kRate, kBlock, chain));
        std::vector<float> l = signal, r = signal;
        runChain(chain, l, r);
        EXPECT_EQ(l, signal) << "the analyzer passes the audio";
    }
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(RenderEffects, AnalyzerNamesThePeakOrSaysThereWasNone) {
    std::vector<float> toneThenSilence = sine(1000.0, 8192);
    toneThenSilence.resize(16384, 0.0f);
    struct Case {
        const char* request;
        std::vector<float> signal;
        const char* says;
    };
    // The first case uses an FFT of 1024 frames, so a bin is 44100 / 1024 = 43.07 Hz wide and 1000
    // Hz lies at 23.2, nearest to bin 23. In the second the tone is over long before the last 1024
    // frames. In the third 8192 frames cannot fill one FFT of 16384.
    const Case cases[] = {
        {"analyzer", sine(1000.0, 8192), "last peak 990.5 Hz (bin 23 of 512)"},  // 23 * 44100 / 1024
        {"analyzer", toneThenSilence, "analyzer: no peak (the last 1024 frames analysed are silent)"},
        {"analyzer:fftSize=16384", sine(1000.0, 8192), "nothing analysed (the render is shorter than the FFT size, 16384"},
    };
    for (const Case& c : cases) {
        const std::string said = analyzerVerdict(c.request, c.signal);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.request << ": " << said;
        // Guards against a missing peak being reported as bin 0. The search is for a substring, so
        // a test tone whose peak reads like "1000.0 Hz" would trip it too.
        EXPECT_EQ(said.find("0.0 Hz"), std::string::npos) << said;
    }
}

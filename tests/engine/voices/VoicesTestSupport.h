// What the sibling voices' tests share: voices built in an engine context of their own (a fresh
// row table, as an instrument starts one), a fixture holding one such voice, a stereo block
// rendered through a voice, a note rendered through a fresh voice (straight away, or after a
// block that lets the envelopes take the voice's settings), a window of a signal, and a table of
// routes checked by what each does to the sound.
#pragma once

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace voices_test {

constexpr float kRate = 44100.0f;
constexpr int kBlock = 512;

// Builds voices that share one fresh row table; the voices keep the context alive.
class FreshContext {
public:
    FreshContext() : context_(std::make_shared<QXDSPEngineContext>()), scope_(context_) {}
    QXDSPEngineContext& context() { return *context_; }

private:
    std::shared_ptr<QXDSPEngineContext> context_;
    QXDSPEngineContext::Scope scope_;
};

// One voice at address base 0 in a context of its own, with views of its matrix's buffers.
template <typename Voice>
class VoiceFixture : public ::testing::Test {
protected:
    FreshContext context;
    Voice voice{kRate, kBlock, 0};

    float* destination(int address) const {
        return voice.modMatrix->destinationBuffers[static_cast<std::size_t>(address)];
    }
    const float* source(int index) const { return voice.modMatrix->sourceBuffers[static_cast<std::size_t>(index)]; }
};

struct Stereo {
    std::vector<float> left, right;
};

// frames of the voice's output, rendered in blocks of `block` into cleared buffers.
template <typename Voice>
Stereo renderVoice(Voice& voice, int frames, int block = kBlock, float tempo = 120.0f) {
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        voice.runGenerator(out.left.data() + at, out.right.data() + at, n, tempo);
    }
    return out;
}

// frames of a voice built in a context of its own, changed by change(voice), after a note on.
template <typename Voice, typename Change>
Stereo renderFreshNote(Change&& change, int note, int velocity, int frames) {
    FreshContext own;
    Voice v(kRate, kBlock, 0);
    change(v);
    v.setGateWithNote(1, note, velocity);
    return renderVoice(v, frames);
}

// Left channel of a note on a fresh voice (one block rendered first, so the envelopes take the
// voice's settings), after change(voice).
template <typename Voice, typename Change>
std::vector<float> primedNote(Change&& change, int note, int velocity, double seconds) {
    FreshContext own;
    Voice v(kRate, kBlock, 0);
    change(v);
    renderVoice(v, kBlock);
    v.setGateWithNote(1, note, velocity);
    return renderVoice(v, static_cast<int>(seconds * kRate)).left;
}

inline std::vector<float> window(const std::vector<float>& x, double fromSeconds, double toSeconds) {
    const auto a = std::min(x.size(), static_cast<std::size_t>(fromSeconds * kRate));
    const auto b = std::min(x.size(), static_cast<std::size_t>(toSeconds * kRate));
    return {x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b)};
}

// Levels in dB (RMS of the left channel from `from` to `to` seconds after the gate) of the first
// note a fresh voice plays, with no block rendered before it, and of the same note played again
// once the first was released and died away.
struct NotePair {
    double firstDb, secondDb;
};

template <typename Voice, typename Change>
NotePair firstAndSecondNote(Change&& change, int note, int velocity, double from, double to) {
    FreshContext own;
    Voice v(kRate, kBlock, 0);
    change(v);
    const auto level = [&] {
        v.setGateWithNote(1, note, velocity);
        const std::vector<float> out = renderVoice(v, static_cast<int>(to * kRate)).left;
        v.setGateWithNote(0, note, 0);
        renderVoice(v, static_cast<int>(2.5 * kRate));
        return 20.0 * std::log10(testing_signal::rms(window(out, from, to)) + 1e-12);
    };
    const double first = level();
    return {first, level()};
}

// The first note of a fresh voice takes the voice's own env1 settings, as every later note does:
// at velocity 40 with no velocity sensitivity it is as loud as the second, and a pluck (no
// sustain, a quarter-second decay) dies away.
template <typename Voice>
void expectFirstNoteTakesTheEnvelopeSettings(int note) {
    const NotePair soft = firstAndSecondNote<Voice>([](Voice&) {}, note, 40, 0.1, 0.3);
    EXPECT_GT(soft.secondDb, -40.0);
    EXPECT_NEAR(soft.firstDb, soft.secondDb, 1.0) << "velocity 40";
    const NotePair pluck = firstAndSecondNote<Voice>(
        [](Voice& v) {
            v.env1Sustain = 0.0f;
            v.env1Decay = 0.2f;
        },
        note, 100, 0.8, 1.0);
    EXPECT_LT(pluck.secondDb, -60.0);
    EXPECT_LT(pluck.firstDb, -60.0) << "the pluck's first note";
}

// A voice whose filter state went non-finite (as one non-finite parameter write left it, before
// such writes were refused) is reset by its instrument and its held note sounds again; the NaN
// stayed in the filter for good, and the instrument silenced every block.
template <typename Voice, typename Poison>
void expectInstrumentResetsANonFiniteVoice(int note, Poison&& poison) {
    QXDSPInstrument inst(kRate);
    inst.initWithNumberOfVoices<Voice>(1, kRate, kBlock, QXInstrumentGroupMIDI | QXInstrumentGroupVoice);
    inst.prepare(kRate, kBlock);
    const auto render = [&](double seconds) {
        std::vector<float> left(static_cast<std::size_t>(seconds * kRate)), right(left.size());
        for (std::size_t at = 0; at < left.size(); at += kBlock) {
            const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - at));
            inst.runInstrument(left.data() + at, right.data() + at, n, 120.0f, 0.0);
        }
        return left;
    };
    inst.setGateWithNote(0, 1, note, 100);
    EXPECT_GT(testing_signal::rms(window(render(0.5), 0.3, 0.5)), 1e-3);
    poison(static_cast<Voice&>(*inst.voices[0]));
    const std::vector<float> after = render(0.5);
    EXPECT_TRUE(testing_signal::allFinite(after));
    EXPECT_GT(testing_signal::rms(window(after, 0.2, 0.5)), 1e-3) << "the held note sounds again";
}

// What a route's effect is heard as.
enum class Heard { Pitch, Level, Brightness };

// Spectral centroid in Hz of x (Hann window, a plain DFT up to maxHz).
inline double spectralCentroid(const std::vector<float>& x, double maxHz = 10000.0) {
    const std::size_t n = std::min<std::size_t>(x.size(), 2048);
    const double pi = 3.14159265358979323846;
    double weighted = 0.0, total = 0.0;
    for (std::size_t k = 1; static_cast<double>(k) * kRate / static_cast<double>(n) <= maxHz; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
            const double a = 2.0 * pi * static_cast<double>(k * i % n) / static_cast<double>(n);
            re += w * x[i] * std::cos(a);
            im -= w * x[i] * std::sin(a);
        }
        const double magnitude = std::sqrt(re * re + im * im);
        weighted += magnitude * static_cast<double>(k) * kRate / static_cast<double>(n);
        total += magnitude;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// A route of a voice's matrix and what it does to the sound: apply(voice, 0) plays the note with
// the route shut, apply(voice, 1) with its depth (or its source) turned up; apply runs before the
// priming block and again after the gate. Turned up, the heard measure (pitch by zero crossings,
// level by RMS, brightness by spectral centroid) is at least `atLeast` times what it is shut, or
// at most that when `atLeast` is below 1.
template <typename Voice>
struct Route {
    const char* name;
    void (*apply)(Voice&, float);
    Heard heard;
    double atLeast;
    int note = 57;
};

template <typename Voice>
void expectRoutesMoveTheSound(const std::vector<Route<Voice>>& routes) {
    for (const Route<Voice>& r : routes) {
        SCOPED_TRACE(r.name);
        const auto measure = [&](float open) {
            FreshContext own;
            Voice v(kRate, kBlock, 0);
            r.apply(v, open);
            renderVoice(v, kBlock);
            v.setGateWithNote(1, r.note, 100);
            r.apply(v, open);  // again, for what a gate resets (the bend)
            const std::vector<float> x = window(renderVoice(v, static_cast<int>(0.4 * kRate)).left, 0.15, 0.4);
            EXPECT_TRUE(testing_signal::allFinite(x));
            switch (r.heard) {
                case Heard::Pitch: return testing_signal::zeroCrossingFrequency(x, kRate);
                case Heard::Level: return testing_signal::rms(x);
                case Heard::Brightness: return spectralCentroid(x);
            }
            return 0.0;
        };
        const double shut = measure(0.0f);
        const double open = measure(1.0f);
        ASSERT_GT(shut, 0.0) << "the note sounds with the route shut";
        if (r.atLeast >= 1.0)
            EXPECT_GE(open / shut, r.atLeast) << shut << " -> " << open;
        else
            EXPECT_LE(open / shut, r.atLeast) << shut << " -> " << open;
    }
}

// A voice whose matrix passes after a slice's first trust what that pass found renders bit for bit
// as one whose every pass reads every row and destination: `setup(voice)`, then `calls` calls of 1
// to kBlock frames, each after `change(voice, pick)` (pick(lo, hi): a whole number drawn from
// `seed`) may have changed it.
template <typename Voice, typename Setup, typename Change>
void expectTrustingPassesRenderAlike(Setup setup, Change change, unsigned seed, int calls) {
    const auto play = [&](bool trust) {
        FreshContext own;
        Voice v(kRate, kBlock, 0);
        v.modMatrix->trustZeroMarks = trust;
        setup(v);
        std::mt19937 rng(seed);
        const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<float> out, l(kBlock), r(kBlock);
        for (int call = 0; call < calls; ++call) {
            change(v, pick);
            const int frames = pick(1, kBlock);
            v.runGenerator(l.data(), r.data(), frames, 120.0f);
            out.insert(out.end(), l.begin(), l.begin() + frames);
            out.insert(out.end(), r.begin(), r.begin() + frames);
        }
        return out;
    };
    const std::vector<float> trusting = play(true);
    const std::vector<float> reference = play(false);
    ASSERT_EQ(trusting.size(), reference.size());
    EXPECT_EQ(std::memcmp(trusting.data(), reference.data(), trusting.size() * sizeof(float)), 0);
    EXPECT_GT(testing_signal::peak(trusting), 0.1f);
}

}  // namespace voices_test

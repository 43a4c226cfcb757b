// What the sibling voices' tests share: voices built in an engine context of their own (a fresh
// row table, as an instrument starts one), a fixture holding one such voice, a stereo block
// rendered through a voice, a note rendered through a fresh voice (straight away, or after a
// block that lets the envelopes take the voice's settings), and a window of a signal.
#pragma once

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPModMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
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

}  // namespace voices_test

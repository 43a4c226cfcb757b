/*
 * Checks the base effect class through two small subclasses: a bare one that registers nothing,
 * and a gain that registers a bypass and a mix parameter in its constructor. Registration draws
 * addresses from the counter of the current engine context, which other objects on the thread also
 * advance, so expected addresses are offsets from a value read just before construction. Audio
 * calls go through a base reference, to show which calls reach the subclass and which stay in the
 * base.
 */
#include "engine/core/QXDSPEffect.h"

#include "engine/core/QXDSPEngineContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A gain effect that fills its parameters the way concrete effects do: address -1, so they
// take their addresses from the process-wide counter.
class GainEffect : public QXDSPEffect {
public:
    explicit GainEffect(float sampleRate) : QXDSPEffect(sampleRate) {
        // The order of these two calls fixes the addresses: bypass draws the first free one and
        // mix the next, which the address test relies on.
        initParameter("gainBypass", "Bypass", -1, 0.0f, 1.0f, {}, QXDSPParameterUnit::Boolean, 0.0f, &bypass);
        initParameter("gainMix", "Gain Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, QXDSPParameterUnit::Percent, 50.0f,
                      &mix);
    }

    void prepare(float newSampleRate, int newMaxFrames) override {
        // The base call must come first, because it stores the maxFrames that sizes scratch on the
        // next line.
        QXDSPEffect::prepare(newSampleRate, newMaxFrames);
        scratch.assign(static_cast<size_t>(maxFrames), 0.0f);
    }

    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float) override {
        // A bypassed run returns without writing, so the output buffers keep whatever they held.
        if (bypass.intValue()) return;
        // The gain is the normalized mix: the default of 50 on a 0 to 100 range gives 0.5, so an
        // input of 1 comes out as 0.5.
        const float g = mix.normalized;
        for (int i = 0; i < frames; ++i) {
            outLeft[i] = inLeft[i] * g;
            outRight[i] = inRight[i] * g;
        }
    }
    using QXDSPEffect::runEffect;

    void reset() override { scratch.assign(scratch.size(), 0.0f); }

    std::vector<float> scratch;
};

}  // namespace

TEST(QXDSPEffectTest, ConstructionLeavesGainsModeAndParametersEmpty) {
    const int before = QXDSPEngineContext::current()->addressCounter();
    struct Bare : QXDSPEffect {
        using QXDSPEffect::QXDSPEffect;
        void runEffect(const float*, const float*, float*, float*, int, float) override {}
        void reset() override {}
    } bare(44100.0f);

    EXPECT_EQ(bare.sampleRate, 44100.0f);
    EXPECT_EQ(bare.inputGain, 0.0f);
    EXPECT_EQ(bare.outputGain, 0.0f);
    EXPECT_EQ(bare.mixMode, 0);
    for (const QXDSPParameter* p : {&bare.bypass, &bare.mix, &bare.inputVolume, &bare.outputVolume}) {
        EXPECT_TRUE(p->identifier.empty());
        EXPECT_EQ(p->value, 0.0f);
    }
    EXPECT_TRUE(bare.parameters().empty()) << "the base registers nothing";
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before);
}

TEST(QXDSPEffectTest, PrepareStoresSampleRateAndBlockSize) {
    GainEffect effect(44100.0f);
    QXDSPEffect& base = effect;
    base.prepare(48000.0f, 512);
    EXPECT_EQ(effect.sampleRate, 48000.0f);
    EXPECT_EQ(effect.maxFrames, 512);
    EXPECT_EQ(effect.scratch.size(), 512u) << "an override sees the stored block size";
}

TEST(QXDSPEffectTest, EffectParametersTakeConsecutiveAddressesFromTheCounter) {
    const int before = QXDSPEngineContext::current()->addressCounter();
    GainEffect first(44100.0f);
    GainEffect second(44100.0f);
    EXPECT_EQ(first.bypass.address, before);
    EXPECT_EQ(first.mix.address, before + 1);
    EXPECT_EQ(second.bypass.address, before + 2);
    EXPECT_EQ(second.mix.address, before + 3);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before + 4);
    EXPECT_EQ(second.addressForIdentifier("gainMix"), before + 3);
    EXPECT_EQ(second.parameterForAddress(before + 1), nullptr) << "each effect has its own registry";
}

TEST(QXDSPEffectTest, DefaultOperationsDoNothing) {
    GainEffect effect(44100.0f);
    effect.prepare(44100.0f, 4);
    QXDSPEffect& base = effect;
    const float in[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float left[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    float right[4] = {7.0f, 7.0f, 7.0f, 7.0f};

    // This form takes a third input buffer, which GainEffect does not override, so the base
    // version runs and the 7s must survive. The two-input call further down does reach the
    // override and writes 0.5.
    base.runEffect(in, in, in, left, right, 4, 120.0f);
    base.setGateWithNote(1, 60, 100);
    base.runSequencer();
    base.resetTimeline(0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(left[i], 7.0f);
        EXPECT_EQ(right[i], 7.0f);
    }

    base.runEffect(in, in, left, right, 4, 120.0f);
    EXPECT_EQ(left[0], 0.5f) << "the two-input form reaches the effect";
}

// The routines the sibling voices share.
#include "engine/voices/VoiceSupport.h"

#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/core/QXDSPModMatrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>

// Restarted phases are those of a new cycle however the oscillators were run before: after short
// calls that owe the resonance its adds, a resonance wave reads it from 0, as after one-frame calls.
TEST(VoiceSupportTest, RestartedPhasesStartANewCycle) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
    int blockCounter = 0, singleCounter = 0;
    QXPhaseDistortionOscillator block(44100.0f, 512, &blockCounter), single(44100.0f, 512, &singleCounter);
    block.setModMatrix(&blockMatrix, false, false);
    single.setModMatrix(&singleMatrix, false, false);
    for (QXPhaseDistortionOscillator* osc : {&block, &single}) {
        osc->level = 1.0f;
        osc->oscFreq = 0.37f;  // no restart of its own over the calls
        osc->brightness = 0.6f;
    }
    for (int call = 0; call < 200; ++call) {
        block.runGenerator(16, 120.0f);
        for (int i = 0; i < 16; ++i) single.runGenerator(1, 120.0f);
    }
    voice_support::restartPhases(block, single);
    for (QXPhaseDistortionOscillator* osc : {&block, &single}) osc->oscWave = 3.0f;
    block.runGenerator(16, 120.0f);
    const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block.leftSourceIndex)];
    const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single.leftSourceIndex)];
    for (int i = 0; i < 16; ++i) {
        single.runGenerator(1, 120.0f);
        ASSERT_EQ(bits(blockOut[i]), bits(singleOut[0])) << "frame " << i;
    }
    EXPECT_EQ(bits(block.currentResonancePhase()), bits(single.currentResonancePhase()));
}

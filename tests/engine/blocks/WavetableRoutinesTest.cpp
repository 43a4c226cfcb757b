#include "engine/blocks/WavetableRoutines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(WavetableRoutinesTest, RecordReadsBoundedTablesAndSubtables) {
    WTOscState state{};
    ASSERT_EQ(initWTOsc(&state, 600, 1, 1, 4), 1);
    EXPECT_EQ(state.frequency, 440.0f);
    EXPECT_EQ(state.currentSubtable, 1);
    for (int i = 0; i < 600; ++i) state.sampleBuffer[i] = static_cast<float>(i);
    // one entry per call at frequency sr / 600
    EXPECT_FLOAT_EQ(runWTOsc(&state, 73.5f, 0, 0, 0, 44100.0f), 0.0f);
    EXPECT_FLOAT_EQ(runWTOsc(&state, 73.5f, 0, 0, 0, 44100.0f), 1.0f);
    EXPECT_EQ(state.currentSubtable, 0);  // held below the one subtable
    state.tableIndex = 7.0f;              // no table 7: read table 0
    state.phase = 1e300;
    EXPECT_TRUE(std::isfinite(runWTOsc(&state, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 44100.0f)));
    EXPECT_EQ(state.currentSubtable, 0);
    EXPECT_EQ(initWTOsc(&state, 0, 1, 1, 4), 0);
    EXPECT_EQ(runWTOsc(&state, 440.0f, 0, 0, 0, 44100.0f), 0.0f);
    releaseWTOsc(&state);

    short table[8] = {32000, 0, 0, 0, -32000, 0, 0, 0};
    const float amplitudes[2] = {1.0f, 0.5f};
    fourierTableInt16AddHarmonics(2, amplitudes, 8, table, 0.25f);  // cosines: +1.5 at 0, -0.5 at 4
    EXPECT_EQ(table[0], 32767);   // saturated, not wrapped
    EXPECT_EQ(table[4], -16384);  // -32768 after the first partial, then + 16383.5
    EXPECT_EQ(table[2], -16383);
}

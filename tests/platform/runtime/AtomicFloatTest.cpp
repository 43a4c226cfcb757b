/*
 * Checks that an atomic float copies and computes like a plain one, and that denormal flushing
 * ends with its guard.
 */
#include "platform/runtime/AtomicFloat.h"
#include "platform/runtime/DenormalGuard.h"

#include <gtest/gtest.h>

#include <cfloat>

TEST(AtomicFloatTest, BehavesAsAFloatValue) {
    plat::RelaxedFloat f = 0.25f;
    f += 0.5f;
    EXPECT_EQ(static_cast<float>(f), 0.75f);
    plat::RelaxedFloat copy = f;
    f = 2.0f;
    EXPECT_EQ(copy.load(), 0.75f);
    EXPECT_EQ(f * 2.0f, 4.0f);
}

TEST(AtomicFloatTest, DenormalGuardFlushesInsideItsScopeOnly) {
    // Volatile keeps the products computed at run time; half of FLT_MIN is denormal.
    volatile float tiny = FLT_MIN;
    volatile float half = 0.5f;
    {
        plat::DenormalGuard guard;
        EXPECT_EQ(tiny * half, 0.0f);
    }
    EXPECT_GT(tiny * half, 0.0f);
}

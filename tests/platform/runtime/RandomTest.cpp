#include "platform/runtime/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

TEST(RandomTest, CRandomFollowsTheCLibrarySequence) {
    for (unsigned seed : {1u, 7u, 12345u, 0u}) {
        plat::CRandom r(seed);
        std::srand(seed);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.next(), std::rand()) << "seed " << seed << " draw " << i;
    }
}

TEST(RandomTest, Drand48FollowsTheCLibrarySequence) {
    plat::Drand48 unseeded;
    // The C library's state as before any seeding (an earlier run in this process drew from it).
    unsigned short initial[3] = {0, 0, 0};
    ::seed48(initial);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(unseeded.next(), ::drand48());
    plat::Drand48 r(42);
    ::srand48(42);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.next(), ::drand48());
}

TEST(RandomTest, RangesAndIndependentObjects) {
    plat::CRandom a(3), b(3);
    for (int i = 0; i < 10000; ++i) {
        const float u = a.uniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LE(u, 1.0f);  // rand() / 2^31 as float may round up to 1 at the very top
        const float o = b.uniformOpen();
        ASSERT_GT(o, 0.0f);
        ASSERT_TRUE(std::isfinite(std::log(o)));
    }
    plat::Drand48 d(5);
    for (int i = 0; i < 10000; ++i) {
        const double v = d.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

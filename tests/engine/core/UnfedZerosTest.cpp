#include "engine/core/UnfedZeros.h"

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using UnfedCore = QXDSPModMatrix::modMatrixCore;

constexpr int kUnfedWatched = 40;
constexpr int kUnfedOther = 41;
constexpr int kUnfedSource = 2;  // velocity

struct UnfedZerosRig {
    UnfedZerosRig() {
        matrix.setMatrixCore(std::make_shared<UnfedCore>());
        depth.minimum = -1.0f;
        depth.maximum = 1.0f;
        depth = 0.0f;
        row = matrix.addRow(kUnfedSource, kUnfedWatched, &depth, 1.0f, kModTransformLinear);
        matrix.addRow(kUnfedSource, kUnfedOther, nullptr, 1.0f, kModTransformLinear);
        for (int i = 0; i < 64; ++i) matrix.sourceBuffers[kUnfedSource][i] = 0.5f;
        zeros.watch({kUnfedWatched});
        matrix.runMatrix(16);
    }

    // what a reader does after a look found the watched destination all 0
    void found(int frames) { zeros.found(matrix, frames, UnfedZeros::beforeLook()); }

    QXDSPModMatrix matrix{QXDSPModMatrix::kBlockSize};
    QXDSPParameter depth;
    QXDSPModMatrix::modMatrixRow* row = nullptr;
    UnfedZeros zeros;
};

}  // namespace

// Found 0 while only routings into other destinations are live, the watched destination is known
// 0 over the frames looked at, through passes, until anything that may make a routing feed it or
// move its buffer: each must end what is known, and a reader then looks again.
TEST(UnfedZerosTest, WhatIsFoundLastsUntilARoutingMayFeedTheDestinationOrItsBufferMoves) {
    struct Case {
        const char* what;
        void (*change)(UnfedZerosRig&);
    };
    const Case cases[] = {
        {"a depth switches its routing on", [](UnfedZerosRig& f) { f.depth = 0.5f; }},
        {"a routing is switched off and on", [](UnfedZerosRig& f) {
             f.row->active = false;
             f.row->active = true;
         }},
        {"a row is added", [](UnfedZerosRig& f) { f.matrix.addRow(kUnfedSource, kUnfedWatched, nullptr, 1.0f, kModTransformLinear); }},
        {"another table", [](UnfedZerosRig& f) { f.matrix.setMatrixCore(std::make_shared<UnfedCore>()); }},
        {"the buffers move", [](UnfedZerosRig& f) { f.matrix.prepareBuffers(64); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnfedZerosRig f;
        EXPECT_FALSE(f.zeros.known(f.matrix, 16));
        f.found(16);
        f.matrix.runMatrix(16);
        EXPECT_TRUE(f.zeros.known(f.matrix, 16));
        EXPECT_TRUE(f.zeros.known(f.matrix, 8));
        EXPECT_FALSE(f.zeros.known(f.matrix, 17));  // frames not looked at
        c.change(f);
        EXPECT_FALSE(f.zeros.known(f.matrix, 16));
    }
}

// A live routing into the destination keeps nothing, even while it adds 0; nor does a forgotten look.
TEST(UnfedZerosTest, NothingIsKeptWhileALiveRoutingFeedsTheDestination) {
    UnfedZerosRig f;
    for (int i = 0; i < 64; ++i) f.matrix.sourceBuffers[kUnfedSource][i] = 0.0f;
    f.depth = 0.5f;
    f.matrix.runMatrix(16);
    f.found(16);
    EXPECT_FALSE(f.zeros.known(f.matrix, 16));

    f.depth = 0.0f;
    f.found(16);
    EXPECT_TRUE(f.zeros.known(f.matrix, 16));
    f.zeros.forget();
    EXPECT_FALSE(f.zeros.known(f.matrix, 16));
}

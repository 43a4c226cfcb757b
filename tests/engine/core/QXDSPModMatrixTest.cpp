#include "engine/core/QXDSPModMatrix.h"

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPEntity.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The shared matrix belongs to the thread's default engine context: every test starts from a fresh
// one (initSingleton) and builds its voice-style matrices on that matrix's row table.

namespace {

using Matrix = QXDSPModMatrix;
using Row = QXDSPModMatrix::modMatrixRow;

constexpr int kDSPModMatrixBlock = Matrix::kBlockSize;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class NamedEntity : public QXDSPEntity {
public:
    explicit NamedEntity(const std::string& displayName) : QXDSPEntity(44100.0f) { name = displayName; }
};

std::vector<std::string> dspModMatrixDrainDiagnostics() {
    std::vector<std::string> lines;
    auto previous = plat::Diagnostics::setSink([&lines](const std::string& text) { lines.push_back(text); });
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    return lines;
}

// A depth parameter as a voice makes it: range -1..1.
std::unique_ptr<QXDSPParameter> makeDepth(float value) {
    auto p = std::make_unique<QXDSPParameter>();
    p->identifier = "depth";
    p->minimum = -1.0f;
    p->maximum = 1.0f;
    *p = value;
    return p;
}

// The global source buffers the matrices of these tests read.
std::array<float*, Matrix::kSlots>& globals() { return QXDSPEngineContext::current()->globalSourceBuffer; }

// The first `destinations` destination buffers of two matrices alike over `floats` values, or the first
// that differs.
::testing::AssertionResult sameDestinations(const Matrix& a, const Matrix& b, int destinations,
                                            std::size_t floats = kDSPModMatrixBlock) {
    for (int d = 0; d < destinations; ++d)
        if (std::memcmp(a.destinationBuffers[d], b.destinationBuffers[d], sizeof(float) * floats) != 0)
            return ::testing::AssertionFailure() << "destination " << d;
    return ::testing::AssertionSuccess();
}

void dspModMatrixFill(float* buffer, float value, int frames = kDSPModMatrixBlock) {
    for (int i = 0; i < frames; ++i) buffer[i] = value;
}

class QXDSPModMatrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        dspModMatrixDrainDiagnostics();
        shared = Matrix::initSingleton();
        voice0 = newVoiceMatrix();
    }

    std::unique_ptr<Matrix> newVoiceMatrix() {
        auto m = std::make_unique<Matrix>(kDSPModMatrixBlock);
        m->setMatrixCore(Matrix::sharedMatrix()->getMatrixCore());
        return m;
    }

    // Registers local sources 11..(10 + count) on the matrix.
    static void registerSources(Matrix& m, int count) {
        for (int i = 0; i < count; ++i) m.registerSource(nullptr, false, true, "S" + std::to_string(i));
    }

    Matrix* shared = nullptr;
    std::unique_ptr<Matrix> voice0;
};

}  // namespace

TEST_F(QXDSPModMatrixTest, FreshMatrixHasBuiltInSourcesAndZeroedBuffers) {
    Matrix& m = *voice0;
    EXPECT_TRUE(m.enabled);
    EXPECT_TRUE(m.buffersAllocated);
    EXPECT_EQ(m.blockSize, kDSPModMatrixBlock);
    EXPECT_EQ(m.numRows, 0);
    EXPECT_EQ(m.getNumRegisteredSources(), 8);
    EXPECT_EQ(m.getPublicSourceNames(), (std::vector<std::string>{"None", "NOTE", "Velocity", "Mod Wheel",
                                                                   "Pitch Wheel", "Pressure", "Slide", "Release"}));
    for (int s = 0; s < Matrix::kBuiltInSources; ++s) ASSERT_NE(m.sourceBuffers[s], nullptr) << s;
    EXPECT_EQ(m.sourceBuffers[Matrix::kBuiltInSources], nullptr);
    for (int d : {0, 237, Matrix::kSlots - 1}) {
        ASSERT_NE(m.destinationBuffers[d], nullptr);
        EXPECT_EQ(m.destinationBuffers[d][0], 0.0f);
        EXPECT_EQ(m.destinationBuffers[d][kDSPModMatrixBlock - 1], 0.0f);
    }
    // built-in slots 8..10 have buffers but no name
    EXPECT_EQ(m.getNameForSource(9), "");
    for (int g = 0; g < Matrix::kGlobalSources; ++g) ASSERT_NE(globals()[g], nullptr) << g;
    EXPECT_EQ(globals()[Matrix::kGlobalSources], nullptr);
}

TEST_F(QXDSPModMatrixTest, RegisterSourceNumbersLocalAndGlobalSources) {
    Matrix& m = *voice0;
    NamedEntity lfo("LFO 1");
    EXPECT_EQ(m.registerSource(&lfo, false, false, ""), 11);
    EXPECT_EQ(m.registerSource(&lfo, false, true, "Custom"), 12);
    EXPECT_EQ(m.registerSource(&lfo, false, true, ""), 13);
    EXPECT_EQ(m.numRegisteredSources, 3);
    for (int s : {11, 12, 13}) {
        ASSERT_NE(m.sourceBuffers[s], nullptr);
        EXPECT_EQ(m.sourceBuffers[s][kDSPModMatrixBlock - 1], 0.0f);
    }
    EXPECT_EQ(m.getNameForSource(11), "LFO 1");  // empty name: the entity's display name
    EXPECT_EQ(m.getNameForSource(12), "Custom");
    EXPECT_EQ(m.getNumRegisteredSources(), 11);
    EXPECT_EQ(m.getNumPublicSources(), 10);  // the private first one is not offered

    auto fresh = newVoiceMatrix();
    EXPECT_EQ(fresh->registerSource(&lfo, true, true, ""), -11);
    EXPECT_EQ(fresh->registerSource(&lfo, false, true, ""), 12);
    EXPECT_EQ(fresh->sourceBuffers[11], nullptr);  // a global source keeps its samples in the global buffers
    EXPECT_TRUE(fresh->sources.back()->isPublic);
    EXPECT_TRUE(fresh->sources[8]->global);
    EXPECT_EQ(fresh->sources[8]->index, -11);
}

// One row, amount 1, no depth: destination = T(x). Global rows read global buffer |sourceIndex|.
struct TransformCase {
    int transform;
    float x;
    float local;
    float global;
};

TEST_F(QXDSPModMatrixTest, TransformsShapeSourceSamplesInBothPasses) {
    const TransformCase cases[] = {
        {0, 0.3f, 0.3f, 0.3f},     {1, 0.25f, -0.5f, -0.5f},  {2, -1.0f, 0.0f, 0.0f},
        {2, 1.0f, 1.0f, 1.0f},     {3, -3.0f, 9.0f, 9.0f},    {4, -2.0f, 16.0f, 16.0f},
        {5, 63.5f, 0.5f, 0.5f},    {6, 0.7f, 0.7f, 0.7f},     {7, -63.5f, -0.25f, -0.25f},
        {7, 63.5f, 0.25f, 0.25f},  {8, 40.0f, 0.25f, 40.0f},  {9, -3.0f, 9.0f, 9.0f},
    };
    Matrix& m = *voice0;
    registerSources(m, 1);
    Row* local = m.addRow(11, 10, nullptr, 1.0f, 0);
    Row* global = m.addRow("g", 14, 20, nullptr, 1.0f, 0, true);
    global->sourceIndex = -14;
    ASSERT_NE(local, nullptr);
    ASSERT_NE(global, nullptr);
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.transform);
        local->transform = c.transform;
        global->transform = c.transform;
        dspModMatrixFill(m.sourceBuffers[11], c.x, 64);
        dspModMatrixFill(globals()[14], c.x, 64);
        m.runMatrix(64);
        EXPECT_FLOAT_EQ(m.destinationBuffers[10][0], c.local);
        EXPECT_FLOAT_EQ(m.destinationBuffers[10][63], c.local);
        EXPECT_FLOAT_EQ(m.destinationBuffers[20][63], c.global);
    }
}

TEST_F(QXDSPModMatrixTest, ScaleIsDepthNormalizedTimesAmountAndDepthValueSwitches) {
    Matrix& m = *voice0;
    registerSources(m, 1);
    dspModMatrixFill(m.sourceBuffers[11], 2.0f);
    auto depth = makeDepth(0.5f);
    m.addRow(11, 30, depth.get(), 3.0f, 0);
    m.runMatrix(128);
    EXPECT_FLOAT_EQ(m.destinationBuffers[30][127], 3.0f);  // 2 * 0.5 * 3
    EXPECT_EQ(m.destinationBuffers[30][128], 0.0f);       // only `frames` samples are written

    // value switches the row, normalized scales it
    depth->value = kNaN;  // NaN counts as on
    m.runMatrix(128);
    EXPECT_FLOAT_EQ(m.destinationBuffers[30][0], 3.0f);

    depth->value = 0.0f;  // normalized stays 0.5, but the row is off: the destination is cleared
    m.runMatrix(128);
    EXPECT_EQ(m.destinationBuffers[30][0], 0.0f);
    EXPECT_EQ(m.destinationBuffers[30][127], 0.0f);
}

TEST_F(QXDSPModMatrixTest, DepthZeroRowClearsOnlyDestinationsThatSumToNonZero) {
    Matrix& m = *voice0;
    auto off = makeDepth(0.0f);
    m.addRow(11, 40, off.get(), 1.0f, 0);
    m.addRow(11, 41, off.get(), 1.0f, 0);
    float* nonZero = m.destinationBuffers[40];
    float* cancelling = m.destinationBuffers[41];
    dspModMatrixFill(nonZero, 0.25f, 64);
    cancelling[0] = 1.0f;
    cancelling[1] = -1.0f;  // sums to 0: left alone
    m.destinationBuffers[42][0] = 5.0f;  // no row: never touched

    m.runMatrix(64);
    EXPECT_EQ(nonZero[0], 0.0f);
    EXPECT_EQ(nonZero[63], 0.0f);
    EXPECT_EQ(cancelling[0], 1.0f);
    EXPECT_EQ(cancelling[1], -1.0f);
    EXPECT_EQ(m.destinationBuffers[42][0], 5.0f);
}

TEST_F(QXDSPModMatrixTest, RowsWithOneDestinationSumAndInactiveRowsAreSkipped) {
    Matrix& m = *voice0;
    registerSources(m, 2);
    dspModMatrixFill(m.sourceBuffers[11], 1.0f);
    dspModMatrixFill(m.sourceBuffers[12], 10.0f);
    m.addRow(11, 50, nullptr, 0.5f, 0);
    Row* second = m.addRow(12, 50, nullptr, 2.0f, 0);
    m.runMatrix(256);
    EXPECT_FLOAT_EQ(m.destinationBuffers[50][255], 20.5f);
    m.runMatrix(256);  // every pass rebuilds from scratch
    EXPECT_FLOAT_EQ(m.destinationBuffers[50][0], 20.5f);

    second->active = false;
    m.runMatrix(256);
    EXPECT_FLOAT_EQ(m.destinationBuffers[50][0], 0.5f);

    m.enabled = false;  // destinations are still cleared, nothing is added
    m.runMatrix(256);
    EXPECT_EQ(m.destinationBuffers[50][0], 0.0f);
}

struct ViaCase {
    int via;
    bool global;
    float expected;  // source 1, amount 1, modAmount 0.5, via samples 127
};

TEST_F(QXDSPModMatrixTest, ViaSourcesScaleByTheirRangeAndModAmount) {
    const ViaCase cases[] = {
        {1, false, 0.5f},  {2, false, 0.5f},   {3, false, 0.5f},   {4, false, 63.5f}, {5, false, 0.5f},
        {6, false, 0.5f},  {7, false, 63.5f},  {11, false, 63.5f}, {2, true, 0.5f},   {4, true, 63.5f},
        {6, true, 63.5f},  {-12, false, 0.0f}, {-12, true, 0.0f},
    };
    for (const ViaCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "via " << c.via << (c.global ? " global" : " local"));
        Matrix::initSingleton();
        auto m = newVoiceMatrix();
        registerSources(*m, 2);
        for (int s = 1; s < 12; ++s) dspModMatrixFill(m->sourceBuffers[s], 127.0f, 32);
        dspModMatrixFill(m->sourceBuffers[12], 1.0f, 32);
        dspModMatrixFill(globals()[12], 1.0f, 32);
        Row* row = m->addRow("r", c.global ? -12 : 12, 60, nullptr, 1.0f, 0, c.global);
        row->modSourceIndex = c.via;
        row->modAmount = 0.5f;
        m->runMatrix(32);
        EXPECT_FLOAT_EQ(m->destinationBuffers[60][31], c.expected);
    }
}

TEST_F(QXDSPModMatrixTest, GlobalRowsReadGlobalBuffersInTheirOwnPass) {
    Matrix& m = *voice0;
    registerSources(m, 1);
    dspModMatrixFill(m.sourceBuffers[11], 100.0f);
    dspModMatrixFill(globals()[11], 0.25f);
    m.addRow("global", 11, 70, nullptr, 2.0f, 0, true);  // magnitude of the index: global buffer 11
    m.addRow("local", -11, 71, nullptr, 1.0f, 0, false);  // a negative local index reads zeros
    m.runMatrix(512);
    EXPECT_FLOAT_EQ(m.destinationBuffers[70][511], 0.5f);
    EXPECT_EQ(m.destinationBuffers[71][511], 0.0f);

    // runGlobalMatrix alone adds only the global rows, without clearing
    m.runGlobalMatrix(512);
    EXPECT_FLOAT_EQ(m.destinationBuffers[70][0], 1.0f);
}

TEST_F(QXDSPModMatrixTest, SecondVoiceSharesTheFirstVoicesRows) {
    Matrix& m0 = *voice0;
    auto depth = makeDepth(0.5f);
    Row* a = m0.addRow("11 > 31", "LFO", 11, "Cutoff", 31, depth.get(), 4.0f, 2, false);
    Row* b = m0.addRow(12, 32, nullptr, 1.0f, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->identifier, "11 > 31");
    EXPECT_EQ(a->name, "11 > 31");
    EXPECT_EQ(a->destination.name, "Cutoff");
    EXPECT_EQ(a->destination.index, 31);
    EXPECT_TRUE(a->active);
    EXPECT_EQ(b->destination.name, "");  // no source name: no destination record

    // the same source, destination and depth identifier: the row of the slot comes back unchanged
    auto m1 = newVoiceMatrix();
    auto otherDepth = makeDepth(0.25f);
    otherDepth->identifier = depth->identifier;
    otherDepth->address = depth->address;
    EXPECT_EQ(m1->addRow("other", "X", 11, "Y", 31, otherDepth.get(), 9.0f, 7, false), a);
    EXPECT_EQ(m1->addRow(12, 32, nullptr, 2.0f, 3), b);
    EXPECT_EQ(m1->numRows, 2);
    EXPECT_EQ(m1->getMatrixCore(), m0.getMatrixCore());
    EXPECT_EQ(a->sourceIndex, 11);
    EXPECT_EQ(a->amount, 4.0f);
    EXPECT_EQ(a->transform, 2);
    EXPECT_FALSE(a->global);
    EXPECT_EQ(b->destinationIndex, 32);

    EXPECT_EQ(m0.getRowWithIdentifier("11 > 31"), a);
    EXPECT_THROW(m1->getRowWithIdentifier("11 > 31"), std::out_of_range);
    EXPECT_THROW(m0.getRowWithIdentifier("missing"), std::out_of_range);
    EXPECT_EQ(m1->getRowAtIndex(1), b);
    EXPECT_EQ(m1->getRowAtIndex(Matrix::kSlots), nullptr);

    // a row of another source, destination or depth is no row of this matrix: it keeps its own
    // table from that slot on, sharing the rows before it
    const struct {
        int source, destination;
        bool depth, global;
    } others[] = {{13, 32, false, false}, {12, 33, false, false}, {12, 32, true, false}, {12, 32, false, true}};
    for (const auto& o : others) {
        auto m2 = newVoiceMatrix();
        ASSERT_EQ(m2->addRow("11 > 31", "LFO", 11, "Cutoff", 31, otherDepth.get(), 1.0f, 0, false), a);
        Row* own = m2->addRow("own", "S", o.source, "D", o.destination, o.depth ? depth.get() : nullptr, 1.0f, 0,
                              o.global);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, b);
        EXPECT_EQ(own->sourceIndex, o.source);
        EXPECT_NE(m2->getMatrixCore(), m0.getMatrixCore());
        EXPECT_EQ(m2->getRowAtIndex(0), a);
        EXPECT_EQ(m0.getRowAtIndex(1), b);
        EXPECT_EQ(m2->numRows, 2);
    }

    // a fresh shared instance brings a fresh table; matrices built earlier keep theirs
    auto oldCore = m0.getMatrixCore();
    Matrix::initSingleton();
    EXPECT_NE(Matrix::sharedMatrix()->getMatrixCore(), oldCore);
    EXPECT_EQ(Matrix::sharedMatrix()->getRowAtIndex(0), nullptr);
    EXPECT_EQ(m0.getRowAtIndex(0), a);
}

TEST_F(QXDSPModMatrixTest, RowListsAndResetFollowDepthAndDestinationName) {
    Matrix& m = *voice0;
    auto on = makeDepth(0.5f);
    auto nan = makeDepth(kNaN);
    auto off = makeDepth(0.0f);
    Row* r0 = m.addRow("a", "S", 11, "Cutoff", 31, on.get(), 1.0f, 0, false);
    Row* r1 = m.addRow("b", "S", 12, "Q", 32, nan.get(), 1.0f, 0, false);
    m.addRow("c", "S", 13, "Cutoff", 31, off.get(), 1.0f, 0, false);
    m.addRow(14, 31, nullptr, 1.0f, 0);
    EXPECT_EQ(m.getActiveRows(), (std::vector<Row*>{r0, r1}));
    EXPECT_EQ(m.getRowsWithDestination("Cutoff").size(), 2u);
    EXPECT_EQ(m.getRowsWithDestination("Cutoff")[0], r0);

    r0->modSourceIndex = 3;
    r0->modAmount = 0.7f;
    m.resetActiveRows();
    EXPECT_EQ(on->value, 0.0f);
    EXPECT_EQ(on->normalized, 0.0f);
    EXPECT_EQ(r0->modSourceIndex, 0);
    EXPECT_EQ(r0->modAmount, 0.0f);
    EXPECT_TRUE(m.getActiveRows().empty());
}

// Restored files may name sources that do not exist: such indices read as zeros and are never
// dereferenced (the transform still applies to the zeros).
TEST_F(QXDSPModMatrixTest, MissingOrOutOfRangeSourcesReadAsZeros) {
    Matrix& m = *voice0;
    registerSources(m, 1);
    dspModMatrixFill(m.sourceBuffers[11], 1.0f);
    struct Case {
        int source;
        bool global;
        int via;
        float expected;
    } cases[] = {
        {300, false, 0, -1.0f},  // registered nowhere: zeros, then 2x - 1
        {1000, false, 0, -1.0f},
        {-5, false, 0, -1.0f},
        {-24, true, 0, -1.0f},  // global index magnitude beyond 23
        {std::numeric_limits<int>::min(), true, 0, -1.0f},
        {11, false, 300, 0.0f},  // via without samples multiplies by zeros
        {11, false, 5000, 0.0f},
        {11, false, -7, 0.0f},
        {11, true, std::numeric_limits<int>::min(), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " via " << c.via);
        Matrix::initSingleton();
        auto v = newVoiceMatrix();
        registerSources(*v, 1);
        dspModMatrixFill(v->sourceBuffers[11], 1.0f);
        Row* row = v->addRow("r", c.source, 80, nullptr, 1.0f, c.via == 0 ? 1 : 0, c.global);
        row->modSourceIndex = c.via;
        row->modAmount = 1.0f;
        v->runMatrix(kDSPModMatrixBlock);
        EXPECT_EQ(v->destinationBuffers[80][0], c.expected);
        EXPECT_EQ(v->destinationBuffers[80][kDSPModMatrixBlock - 1], c.expected);
    }
}

TEST_F(QXDSPModMatrixTest, AddRowRefusesBadDestinationsAndAFullTable) {
    Matrix& m = *voice0;
    EXPECT_EQ(m.addRow(11, Matrix::kSlots, nullptr, 1.0f, 0), nullptr);
    EXPECT_EQ(m.addRow(11, -1, nullptr, 1.0f, 0), nullptr);
    EXPECT_EQ(m.numRows, 0);
    EXPECT_EQ(dspModMatrixDrainDiagnostics(), (std::vector<std::string>{"[ModMatrix] addRow refused: destination 475 outside 0..474\n",
                                                             "[ModMatrix] addRow refused: destination -1 outside 0..474\n"}));

    for (int i = 0; i < Matrix::kSlots; ++i) ASSERT_NE(m.addRow(11, i, nullptr, 1.0f, 0), nullptr) << i;
    EXPECT_EQ(m.addRow(11, 0, nullptr, 1.0f, 0), nullptr);
    EXPECT_EQ(m.numRows, Matrix::kSlots);
    EXPECT_EQ(dspModMatrixDrainDiagnostics(), std::vector<std::string>{"[ModMatrix] addRow refused: row table full (475 rows)\n"});

    Matrix orphan(64);  // no row table adopted yet
    EXPECT_EQ(orphan.addRow(11, 0, nullptr, 1.0f, 0), nullptr);
    orphan.runMatrix(64);
    EXPECT_EQ(dspModMatrixDrainDiagnostics().size(), 1u);
}

TEST_F(QXDSPModMatrixTest, RunMatrixSkipsBadDestinationsAndClampsFrames) {
    Matrix small(64);
    small.setMatrixCore(shared->getMatrixCore());
    registerSources(small, 1);
    dspModMatrixFill(small.sourceBuffers[11], 1.0f, 64);
    Row* row = small.addRow(11, 5, nullptr, 1.0f, 0);
    Row* bad = small.addRow(11, 6, nullptr, 1.0f, 0);
    bad->destinationIndex = 900;  // changed after it was added: skipped, not written
    small.runMatrix(100000);      // cut to the 64-frame buffers
    EXPECT_EQ(small.destinationBuffers[5][63], 1.0f);
    small.runMatrixReference(100000);
    EXPECT_EQ(small.destinationBuffers[5][63], 1.0f);
    bad->destinationIndex = -3;
    small.runMatrix(64);
    small.runMatrix(0);
    small.runMatrix(-5);
    EXPECT_EQ(small.destinationBuffers[5][0], 1.0f);

    row->transform = 12;  // no formula: contributes nothing
    small.runMatrix(64);
    EXPECT_EQ(small.destinationBuffers[5][0], 0.0f);
}

TEST_F(QXDSPModMatrixTest, RunMatrixAllocatesNothing) {
    Matrix& m = *voice0;
    registerSources(m, 4);
    auto depth = makeDepth(0.5f);
    auto off = makeDepth(0.0f);
    for (int i = 0; i < 40; ++i) m.addRow(11 + i % 4, i, i % 2 ? off.get() : depth.get(), 1.0f, i % 10);
    Row* via = m.addRow("via", 12, 100, depth.get(), 1.0f, 0, true);
    via->modSourceIndex = 2;
    m.runMatrix(kDSPModMatrixBlock);
    testing_alloc::AllocationScope scope;
    for (int pass = 0; pass < 4; ++pass) m.runMatrix(kDSPModMatrixBlock);
    EXPECT_EQ(scope.count(), 0u);
}

// The optimised runMatrix must leave every destination bit for bit as the straightforward pass
// does, whatever the rows, the depths and whatever other code wrote into the buffers in between.
TEST_F(QXDSPModMatrixTest, OptimisedPassMatchesReferenceOverRandomRowSets) {
    std::mt19937 rng(20240611u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float depthValues[] = {0.0f, 0.0f, 0.0f, 0.0f, -0.0f, 0.5f, -1.0f, 1e-30f, kNaN};

    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        Matrix::initSingleton();
        auto fast = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        registerSources(*fast, 8);
        registerSources(*reference, 8);

        std::vector<std::unique_ptr<QXDSPParameter>> depths;
        const int rowCount = pick(1, 300);
        const int destinationPool = pick(1, 60);  // few destinations: many rows share one
        for (int r = 0; r < rowCount; ++r) {
            QXDSPParameter* depth = nullptr;
            if (pick(0, 5) != 0) {
                depths.push_back(makeDepth(depthValues[pick(0, 8)]));
                depth = depths.back().get();
                depth->normalized = uniform(-1.0f, 1.0f);
            }
            const bool global = pick(0, 7) == 0;
            const int source = global ? -pick(0, 30) : pick(-2, 25);
            const int destination = pick(0, destinationPool);
            Row* row = fast->addRow("r" + std::to_string(r), source, destination, depth, uniform(-100.0f, 100.0f),
                                    pick(0, 11), global);
            // the same row asked for again: the reference matrix adopts it
            ASSERT_EQ(reference->addRow("r" + std::to_string(r), source, destination, depth, 0.0f, 0, global), row);
            row->active = pick(0, 9) != 0;
            if (pick(0, 3) == 0) {
                row->modSourceIndex = pick(-3, 22);
                row->modAmount = uniform(-2.0f, 2.0f);
            }
        }

        for (int pass = 0; pass < 8; ++pass) {
            const int frames = pick(0, 9) == 0 ? kDSPModMatrixBlock + 100 : pick(1, kDSPModMatrixBlock);
            // sources and the global buffers change every block; some sources rest at 0
            for (int s = 0; s < 19; ++s) {
                if (!fast->sourceBuffers[s]) continue;
                const bool resting = pick(0, 3) == 0;
                for (int i = 0; i < kDSPModMatrixBlock; ++i) fast->sourceBuffers[s][i] = resting ? 0.0f : uniform(-200.0f, 200.0f);
                std::memcpy(reference->sourceBuffers[s], fast->sourceBuffers[s], sizeof(float) * kDSPModMatrixBlock);
            }
            for (int g = 0; g < Matrix::kGlobalSources; ++g)
                for (int i = 0; i < kDSPModMatrixBlock; i += 7) globals()[g][i] = uniform(-1.0f, 1.0f);
            // other code writes destinations directly: audio, values that cancel, negative zeros, NaN
            for (int k = 0; k < 6; ++k) {
                const int d = pick(0, destinationPool);
                const int i = pick(0, kDSPModMatrixBlock - 2);
                const int kind = pick(0, 3);
                float* a = fast->destinationBuffers[d];
                if (kind == 0) {
                    a[i] = uniform(-1.0f, 1.0f);
                } else if (kind == 1) {
                    a[i] = 0.75f;
                    a[i + 1] = -0.75f;
                } else if (kind == 2) {
                    a[i] = -0.0f;
                } else {
                    a[i] = kNaN;
                }
                reference->destinationBuffers[d][i] = a[i];
                reference->destinationBuffers[d][i + 1] = a[i + 1];
            }
            for (auto& depth : depths)
                if (pick(0, 4) == 0) depth->value = depthValues[pick(0, 8)];
            const bool enabled = pick(0, 9) != 0;
            fast->enabled = enabled;
            reference->enabled = enabled;

            fast->runMatrix(frames);
            reference->runMatrixReference(frames);
            ASSERT_TRUE(sameDestinations(*fast, *reference, Matrix::kSlots)) << "pass " << pass;
        }
    }
}

// Sources that hold one value over a block (a held note, a velocity, a resting controller, a
// one-frame call) are added as a number, and a destination whose rows all read such sources is
// written once: every pass path still gives the reference's samples bit for bit, with values that
// test the arithmetic (signed zeros, NaN, infinities, subnormals), rows mixing alike and varying
// sources into one destination in any order, via sources and global rows.
TEST_F(QXDSPModMatrixTest, SourcesHoldingOneValueMatchTheReferenceInEveryPass) {
    std::mt19937 rng(20261216u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float held[] = {0.0f,  -0.0f, 0.7f, -3.0f, 127.0f, 64.0f, 1e-40f, -1e-40f, 3e38f,
                          kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    const float amounts[] = {1.0f, -1.0f, 0.0f, 10.0f, 0.8f, 1e30f, kNaN};
    const int frameCounts[] = {1, 2, 17, 64, 256};
    const auto fillSource = [&](float* a, float* b, int frames) {
        const int kind = pick(0, 3);  // mostly one value; sometimes varying, or alike but for one sample
        const float v = held[pick(0, static_cast<int>(std::size(held)) - 1)];
        for (int i = 0; i < frames; ++i) a[i] = kind == 0 ? uniform(-2.0f, 2.0f) : v;
        if (kind == 1 && frames > 1) a[pick(0, frames - 1)] = std::nextafter(v, 1.0f);
        std::memcpy(b, a, sizeof(float) * static_cast<std::size_t>(frames));
    };

    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        Matrix::initSingleton();
        auto fast = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        registerSources(*fast, 6);
        registerSources(*reference, 6);
        std::vector<std::unique_ptr<QXDSPParameter>> depths;
        const int destinationPool = pick(1, 8);  // few destinations: each sums many rows
        for (int r = 0; r < pick(5, 60); ++r) {
            QXDSPParameter* depth = nullptr;
            if (pick(0, 2) == 0) {
                depths.push_back(makeDepth(pick(0, 4) == 0 ? 0.0f : 0.5f));
                depth = depths.back().get();
                depth->normalized = uniform(-1.0f, 1.0f);
            }
            const bool global = pick(0, 6) == 0;
            const int source = global ? -pick(0, 3) : pick(0, 16);
            const std::string id = "r" + std::to_string(r);
            Row* row = fast->addRow(id, source, pick(0, destinationPool), depth,
                                    amounts[pick(0, static_cast<int>(std::size(amounts)) - 1)], pick(0, 10), global);
            ASSERT_NE(row, nullptr);
            ASSERT_EQ(reference->addRow(id, source, row->destinationIndex, depth, 0.0f, 0, global), row);
            if (pick(0, 6) == 0) {
                row->modSourceIndex = pick(1, 16);
                row->modAmount = uniform(-2.0f, 2.0f);
            }
        }
        for (int block = 0; block < 20; ++block) {
            SCOPED_TRACE(block);
            const int frames = frameCounts[pick(0, 4)];
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE(pass);
                for (int s = 0; s < 17; ++s)
                    if (fast->sourceBuffers[s]) fillSource(fast->sourceBuffers[s], reference->sourceBuffers[s], frames);
                for (int g = 0; g < 4; ++g) {
                    std::vector<float> unused(static_cast<std::size_t>(frames));
                    fillSource(globals()[g], unused.data(), frames);
                }
                if (pick(0, 4) == 0 && !depths.empty())
                    depths[static_cast<std::size_t>(pick(0, static_cast<int>(depths.size()) - 1))]->value =
                        pick(0, 1) == 0 ? 0.0f : 0.5f;
                switch (pick(0, 2)) {
                case 0: fast->runMatrix(frames); break;
                case 1: fast->rerunMatrix(frames); break;
                default: fast->rerunLiveRoutings(frames); break;
                }
                reference->runMatrixReference(frames);
                // the same bits, or NaN in both: which of two NaNs an addition passes on follows
                // the order the compiler gives its operands
                for (int d = 0; d <= destinationPool; ++d)
                    for (int i = 0; i < frames; ++i) {
                        const float f = fast->destinationBuffers[d][i];
                        const float r = reference->destinationBuffers[d][i];
                        ASSERT_TRUE(std::memcmp(&f, &r, sizeof f) == 0 || (std::isnan(f) && std::isnan(r)))
                            << "destination " << d << " sample " << i << ": " << f << " against " << r;
                    }
            }
        }
    }
}

// Short passes add each destination's rows in groups of eight frames: at every frame count around
// the groups' edges, a pass of each kind gives the reference's samples and leaves the samples past
// its frames as they were, with alike and varying sources, every transform, via sources, global
// rows and depths switching rows on and off between passes.
TEST_F(QXDSPModMatrixTest, ShortPassesMatchTheReferenceAtEveryGroupEdge) {
    std::mt19937 rng(20261217u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int frameCounts[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 64, 65};
    const float depthValues[] = {0.0f, 0.5f, -1.0f};
    constexpr int kSources = 6;  // local sources 11..16

    Matrix::initSingleton();
    auto fast = newVoiceMatrix();
    auto reference = newVoiceMatrix();
    registerSources(*fast, kSources);
    registerSources(*reference, kSources);
    std::vector<std::unique_ptr<QXDSPParameter>> depths;
    constexpr int kDestinations = 6;  // few destinations: each sums many rows
    for (int r = 0; r < 120; ++r) {
        depths.push_back(makeDepth(depthValues[pick(0, 2)]));
        depths.back()->normalized = uniform(-1.0f, 1.0f);
        const bool global = pick(0, 7) == 0;
        const int source = global ? -pick(0, 3) : pick(1, 10 + kSources);
        const std::string id = "r" + std::to_string(r);
        Row* row = fast->addRow(id, source, pick(0, kDestinations - 1), depths.back().get(), uniform(-4.0f, 4.0f),
                                pick(0, 10), global);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(reference->addRow(id, source, row->destinationIndex, depths.back().get(), 0.0f, 0, global), row);
        if (pick(0, 9) == 0) {
            row->modSourceIndex = pick(1, 10 + kSources);
            row->modAmount = uniform(-2.0f, 2.0f);
        }
    }

    for (int frames : frameCounts) {
        SCOPED_TRACE(frames);
        for (int pass = 0; pass < 6; ++pass) {
            SCOPED_TRACE(pass);
            // a pass of changed sources follows a whole one over the same frames: two local sources
            // change and nothing else does
            const bool changes = pass % 2 == 1;
            const int first = pick(11, 10 + kSources);
            const int second = pick(11, 10 + kSources);
            // sources vary, hold one value, or rest at 0; samples past the frames differ too
            for (int s = 1; s < 11 + kSources; ++s) {
                float* x = fast->sourceBuffers[static_cast<std::size_t>(s)];
                if (!x || (changes && s != first && s != second)) continue;
                const int how = pick(0, 2);
                const float value = how == 1 ? 0.0f : uniform(-100.0f, 100.0f);
                for (int i = 0; i < frames + 16; ++i) x[i] = how == 0 ? uniform(-100.0f, 100.0f) : value;
                std::memcpy(reference->sourceBuffers[static_cast<std::size_t>(s)], x,
                            sizeof(float) * static_cast<std::size_t>(frames + 16));
            }
            if (changes) {
                fast->rerunChangedSources(frames, {first, second});
            } else {
                for (int g = 0; g < 4; ++g)
                    for (int i = 0; i < frames + 16; ++i) globals()[g][i] = pick(0, 1) ? 0.25f : uniform(-1.0f, 1.0f);
                depths[static_cast<std::size_t>(pick(0, static_cast<int>(depths.size()) - 1))]->value =
                    depthValues[pick(0, 2)];
                if (pass == 0)
                    fast->runMatrix(frames);
                else
                    fast->rerunMatrix(frames);
            }
            reference->runMatrixReference(frames);
            ASSERT_TRUE(sameDestinations(*fast, *reference, kDestinations));
        }
    }
}

// After a few routings switch (depths crossing zero, active flags) the next pass sums as the
// reference does (global rows, then local ones, each in slot order), a destination whose last live
// row goes or whose first comes included, and later passes of changed sources compute again the
// destinations of the rows switched on.
TEST_F(QXDSPModMatrixTest, PassesAfterFewSwitchesMatchTheReference) {
    std::mt19937 rng(20261218u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    constexpr int kSources = 6;  // local sources 11..16
    constexpr int kDestinations = 12;
    constexpr int kFrames = 5;

    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        Matrix::initSingleton();
        auto fast = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        registerSources(*fast, kSources);
        registerSources(*reference, kSources);
        std::vector<std::unique_ptr<QXDSPParameter>> depths;
        std::vector<Row*> rows;
        for (int r = 0; r < 150; ++r) {
            depths.push_back(makeDepth(pick(0, 2) == 0 ? 0.0f : 0.5f));
            depths.back()->normalized = uniform(-1.0f, 1.0f);
            const bool global = pick(0, 5) == 0;
            const int source = global ? -pick(0, 3) : pick(11, 10 + kSources);
            const std::string id = "r" + std::to_string(r);
            // the last two destinations take one row each: switching it starts or ends the destination
            const int destination = r < 148 ? pick(0, kDestinations - 3) : kDestinations - 150 + r;
            Row* row = fast->addRow(id, source, destination, depths.back().get(), uniform(-4.0f, 4.0f), pick(0, 9),
                                    global);
            ASSERT_NE(row, nullptr);
            ASSERT_EQ(reference->addRow(id, source, destination, depths.back().get(), 0.0f, 0, global), row);
            if (pick(0, 7) == 0) {
                row->modSourceIndex = pick(11, 10 + kSources);
                row->modAmount = uniform(-2.0f, 2.0f);
            }
            rows.push_back(row);
        }
        const auto fillSources = [&](int first, int last) {
            for (int s = first; s <= last; ++s) {
                float* x = fast->sourceBuffers[static_cast<std::size_t>(s)];
                for (int i = 0; i < kFrames; ++i) x[i] = uniform(-100.0f, 100.0f);
                std::memcpy(reference->sourceBuffers[static_cast<std::size_t>(s)], x, sizeof(float) * kFrames);
            }
        };
        fillSources(1, 10 + kSources);
        for (int g = 0; g < 4; ++g)
            for (int i = 0; i < kFrames; ++i) globals()[g][i] = uniform(-1.0f, 1.0f);

        for (int pass = 0; pass < 120; ++pass) {
            SCOPED_TRACE(pass);
            // one to a few routings switch, now and then a dozen or two
            const int switches = pass % 17 == 0 ? 24 : pick(1, pass % 5 == 0 ? 12 : 3);
            for (int k = 0; k < switches; ++k) {
                const std::size_t r = static_cast<std::size_t>(pick(0, 3) == 0 ? pick(148, 149) : pick(0, 147));
                if (pick(0, 4) == 0)
                    rows[r]->active = !rows[r]->active;
                else
                    *depths[r] = depths[r]->value.load() == 0.0f ? 0.5f : 0.0f;
            }
            if (pass % 23 == 0) {  // a via source moves too
                Row* row = rows[static_cast<std::size_t>(pick(0, static_cast<int>(rows.size()) - 1))];
                row->modSourceIndex = row->modSourceIndex == 0 ? pick(11, 10 + kSources) : 0;
            }
            if (pass == 0)
                fast->runMatrix(kFrames);
            else
                fast->rerunMatrix(kFrames);
            reference->runMatrixReference(kFrames);
            ASSERT_TRUE(sameDestinations(*fast, *reference, kDestinations));
            // a source changes: the destinations of the rows reading it, switched on just now too
            const int changed = pick(11, 10 + kSources);
            fillSources(changed, changed);
            fast->rerunChangedSources(kFrames, {changed});
            reference->runMatrixReference(kFrames);
            ASSERT_TRUE(sameDestinations(*fast, *reference, kDestinations)) << "after source " << changed << " changed";
        }
    }
}

// Passes run again within one block skip destinations the previous pass left all +0; with every
// outside write reported they still match the reference bit for bit, whatever changed in between:
// depths, sources starting to sound, more frames than before, rows switched off and on.
TEST_F(QXDSPModMatrixTest, RerunPassMatchesReferenceWhenOutsideWritesAreReported) {
    std::mt19937 rng(20261214u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float depthValues[] = {0.0f, 0.0f, 0.0f, -0.0f, 0.5f, -1.0f};

    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        Matrix::initSingleton();
        auto fast = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        registerSources(*fast, 6);
        registerSources(*reference, 6);

        std::vector<std::unique_ptr<QXDSPParameter>> depths;
        std::vector<Row*> rows;
        const int destinationPool = pick(2, 30);
        for (int r = 0; r < pick(10, 120); ++r) {
            depths.push_back(makeDepth(depthValues[pick(0, 5)]));
            depths.back()->normalized = uniform(-1.0f, 1.0f);
            const int source = pick(11, 16);
            const int destination = pick(0, destinationPool);
            Row* row = fast->addRow("r" + std::to_string(r), source, destination, depths.back().get(),
                                    uniform(-10.0f, 10.0f), pick(0, 9), false);
            ASSERT_EQ(reference->addRow("r" + std::to_string(r), source, destination, depths.back().get(), 0.0f, 0,
                                        false),
                      row);
            rows.push_back(row);
        }

        for (int pass = 0; pass < 40; ++pass) {
            SCOPED_TRACE(pass);
            const bool rerun = pass % 4 != 0;
            const int frames = pick(1, 300);
            for (int s = 11; s < 17; ++s) {
                // most sources rest at 0 so destinations stay zero from pass to pass
                const bool resting = pick(0, 3) != 0;
                for (int i = 0; i < 300; ++i) fast->sourceBuffers[s][i] = resting ? 0.0f : uniform(-2.0f, 2.0f);
                std::memcpy(reference->sourceBuffers[s], fast->sourceBuffers[s], sizeof(float) * 300);
            }
            if (pick(0, 2) == 0) {
                const int d = pick(0, destinationPool);
                const int i = pick(0, 298);
                fast->destinationBuffers[d][i] = uniform(-1.0f, 1.0f);
                reference->destinationBuffers[d][i] = fast->destinationBuffers[d][i];
                fast->destinationWritten(d);
            }
            if (pick(0, 2) == 0) depths[static_cast<std::size_t>(pick(0, static_cast<int>(depths.size()) - 1))]->value =
                depthValues[pick(0, 5)];
            if (pick(0, 3) == 0) {
                Row* row = rows[static_cast<std::size_t>(pick(0, static_cast<int>(rows.size()) - 1))];
                row->active = !row->active;
            }

            if (rerun)
                fast->rerunMatrix(frames);
            else
                fast->runMatrix(frames);
            reference->runMatrixReference(frames);
            ASSERT_TRUE(sameDestinations(*fast, *reference, destinationPool + 1, 300));
        }
    }
}

// rerunLiveRoutings runs what the last full pass found live. Between full passes depths, active
// flags and rows added by another voice change; the live passes give the reference's samples bit
// for bit as long as active-flag changes are reported, and the rows a depth write switches on or
// off count from the next full pass.
TEST_F(QXDSPModMatrixTest, LiveRoutingPassesMatchTheReferenceWhenChangesAreReported) {
    std::mt19937 rng(20261215u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float depthValues[] = {0.0f, 0.0f, 0.0f, -0.0f, 0.5f, -1.0f};

    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        Matrix::initSingleton();
        auto fast = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        auto other = newVoiceMatrix();  // another voice adding rows to the shared table
        registerSources(*fast, 6);
        registerSources(*reference, 6);
        registerSources(*other, 6);

        std::vector<std::unique_ptr<QXDSPParameter>> depths;
        std::vector<Row*> rows;
        const int destinationPool = pick(2, 30);
        const auto addRow = [&](int r) {
            depths.push_back(makeDepth(depthValues[pick(0, 5)]));
            depths.back()->normalized = uniform(-1.0f, 1.0f);
            const int source = pick(11, 16);
            const int destination = pick(0, destinationPool);
            const std::string id = "r" + std::to_string(r);
            Row* row = other->addRow(id, source, destination, depths.back().get(), uniform(-10.0f, 10.0f),
                                     pick(0, 9), false);
            ASSERT_EQ(fast->addRow(id, source, destination, depths.back().get(), 0.0f, 0, false), row);
            ASSERT_EQ(reference->addRow(id, source, destination, depths.back().get(), 0.0f, 0, false), row);
            rows.push_back(row);
        };
        int made = 0;
        for (; made < pick(10, 120); ++made) addRow(made);

        for (int block = 0; block < 30; ++block) {
            SCOPED_TRACE(block);
            const int frames = pick(1, 300);
            // a depth write or a row made by another voice lands between blocks
            if (pick(0, 1) == 0) depths[static_cast<std::size_t>(pick(0, static_cast<int>(depths.size()) - 1))]->value =
                depthValues[pick(0, 5)];
            if (pick(0, 5) == 0) addRow(made++);
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE(pass);
                for (int s = 11; s < 17; ++s) {
                    const bool resting = pick(0, 3) != 0;
                    for (int i = 0; i < 300; ++i) fast->sourceBuffers[s][i] = resting ? 0.0f : uniform(-2.0f, 2.0f);
                    std::memcpy(reference->sourceBuffers[s], fast->sourceBuffers[s], sizeof(float) * 300);
                }
                if (pass > 0 && pick(0, 2) == 0) {
                    Row* row = rows[static_cast<std::size_t>(pick(0, static_cast<int>(rows.size()) - 1))];
                    row->active = !row->active;
                    fast->routingsChanged();
                }
                if (pass == 0)
                    fast->rerunMatrix(frames);
                else
                    fast->rerunLiveRoutings(frames);
                reference->runMatrixReference(frames);
                ASSERT_TRUE(sameDestinations(*fast, *reference, destinationPool + 1, 300));
            }
        }
    }
}

// rerunChangedSources computes again only the destinations whose rows read the sources named
// changed (as source or via source) or that were reported written, and holds the rest: between
// passes some sources change (to new samples, to one value, to the value they held), the others
// keep theirs, and live and switched-off destinations are written and reported (the first pass of a
// block then checks only those). Every pass gives the reference's samples bit for bit, at calls of
// one size and of changing sizes, with routings switched between blocks.
TEST_F(QXDSPModMatrixTest, ChangedSourcePassesMatchTheReference) {
    std::mt19937 rng(20261216u);
    std::mt19937 viaRng(59u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float depthValues[] = {0.0f, 0.0f, 0.5f, -1.0f, 1.0f};
    constexpr int kSources = 6;  // local sources 11..16

    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        Matrix::initSingleton();
        auto fast = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        registerSources(*fast, kSources);
        registerSources(*reference, kSources);
        std::vector<std::unique_ptr<QXDSPParameter>> depths;
        const int destinationPool = pick(2, 30);
        for (int r = 0; r < pick(10, 100); ++r) {
            depths.push_back(makeDepth(depthValues[pick(0, 4)]));
            depths.back()->normalized = uniform(-1.0f, 1.0f);
            Row* row = fast->addRow("r" + std::to_string(r), pick(11, 10 + kSources), pick(0, destinationPool),
                                    depths.back().get(), uniform(-10.0f, 10.0f), pick(0, 9), pick(0, 9) == 0);
            ASSERT_NE(row, nullptr);
            if (pick(0, 4) == 0) {
                row->modSourceIndex = pick(11, 10 + kSources);
                row->modAmount = uniform(-2.0f, 2.0f);
            }
        }

        const auto setSource = [&](int s, int frames, int how) {
            float* x = fast->sourceBuffers[static_cast<std::size_t>(s)];
            const float value = how == 1 ? 0.0f : uniform(-2.0f, 2.0f);
            for (int i = 0; i < frames; ++i) x[i] = how == 0 ? uniform(-2.0f, 2.0f) : value;
        };
        int frames = 64;
        for (int block = 0; block < 40; ++block) {
            SCOPED_TRACE(block);
            if (pick(0, 1) == 0) frames = pick(1, 300);  // else the calls keep their size
            if (pick(0, 2) == 0)
                depths[static_cast<std::size_t>(pick(0, static_cast<int>(depths.size()) - 1))]->value = depthValues[pick(0, 4)];
            // a panel picks another via source (or none) for a row between blocks: the later
            // passes must recompute its destination when that source changes
            if (std::uniform_int_distribution<int>(0, 2)(viaRng) == 0) {
                Row* row = fast->getRowAtIndex(std::uniform_int_distribution<int>(0, fast->numRows - 1)(viaRng));
                const int via = std::uniform_int_distribution<int>(10, 10 + kSources)(viaRng);
                row->modSourceIndex = via == 10 ? 0 : via;
                row->modAmount = std::uniform_real_distribution<float>(-2.0f, 2.0f)(viaRng);
            }
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE(pass);
                std::vector<int> changed;
                for (int s = 11; s < 11 + kSources; ++s) {
                    if (pass > 0 && pick(0, 2) != 0) continue;  // holds its samples
                    setSource(s, frames, pick(0, 3));  // new samples, zeros, one value
                    changed.push_back(s);
                }
                for (int s = 11; s < 11 + kSources; ++s)
                    std::memcpy(reference->sourceBuffers[s], fast->sourceBuffers[s], sizeof(float) * 300);
                if (pick(0, 1) == 0) {
                    // another block writes into a destination and reports it
                    const int d = pick(0, destinationPool);
                    const float v = pick(0, 1) ? 0.0f : uniform(-1.0f, 1.0f);
                    for (Matrix* m : {fast.get(), reference.get()}) std::fill_n(m->destinationBuffers[d], frames, v);
                    fast->destinationWritten(d);
                }
                if (pass == 0) {
                    fast->rerunMatrix(frames);
                } else {
                    switch (changed.size()) {
                    case 0: fast->rerunChangedSources(frames, {}); break;
                    case 1: fast->rerunChangedSources(frames, {changed[0], 11}); break;
                    case 2: fast->rerunChangedSources(frames, {changed[0], changed[1]}); break;
                    // a list longer than a pass keeps worked out, sources named twice
                    case 3:
                        fast->rerunChangedSources(frames, {changed[2], changed[1], changed[0], 11, 12, 13, 14, 15, 16});
                        break;
                    default: fast->rerunChangedSources(frames, {11, 12, 13, 14, 15, 16}); break;
                    }
                }
                reference->runMatrixReference(frames);
                for (int d = 0; d <= destinationPool; ++d)
                    ASSERT_EQ(std::memcmp(fast->destinationBuffers[d], reference->destinationBuffers[d],
                                          sizeof(float) * static_cast<std::size_t>(frames)),
                              0)
                        << "destination " << d << " " << fast->destinationBuffers[d][0] << " " << reference->destinationBuffers[d][0] << " frames " << frames << " changed " << changed.size() << [&] {
                               std::string r;
                               for (int s = 0; s < 200; ++s) if (Row* row = fast->getRowAtIndex(s); row && row->destinationIndex == d)
                                   r += " [src " + std::to_string(row->sourceIndex) + " via " + std::to_string(row->modSourceIndex.load()) + " t " + std::to_string(row->transform) + " g " + std::to_string(row->global) + " act " + std::to_string(row->active) + " dv " + std::to_string(row->depth->value.load()) + "]";
                               return r; }();
            }
        }
    }
}

// A pass of changed sources over no frames, or while the matrix has no row table, computes nothing
// and reads no row; the next one with both computes what changed since the last whole pass.
TEST_F(QXDSPModMatrixTest, ChangedSourcePassWithoutFramesOrTableComputesNothing) {
    Matrix& m = *voice0;
    registerSources(m, 1);
    auto depth = makeDepth(1.0f);
    depth->normalized = 1.0f;
    ASSERT_NE(m.addRow(11, 5, depth.get(), 2.0f, 0), nullptr);
    struct Case {
        const char* name;
        int frames;
        bool dropTable;
    };
    for (const Case c : {Case{"no frames", 0, false}, Case{"negative frames", -3, false},
                         Case{"no table", 16, true}}) {
        SCOPED_TRACE(c.name);
        dspModMatrixFill(m.sourceBuffers[11], 1.0f, 16);
        m.rerunMatrix(16);
        ASSERT_EQ(m.destinationBuffers[5][15], 2.0f);
        dspModMatrixFill(m.sourceBuffers[11], 3.0f, 16);
        const auto table = m.rowTable;
        if (c.dropTable) m.rowTable = nullptr;
        m.rerunChangedSources(c.frames, {11});
        EXPECT_EQ(m.destinationBuffers[5][0], 2.0f);
        m.rowTable = table;
        m.rerunChangedSources(16, {11});
        for (int i = 0; i < 16; ++i) ASSERT_EQ(m.destinationBuffers[5][i], 6.0f) << i;
    }
}

// A voice's calls, each a first pass deferring the destinations the oscillator's source feeds and
// a pass naming that source once it ran: between calls a source holds, starts moving, holds again
// (at its old value, then a new one), a depth's value and a row's amount and transform change
// without switching a routing, the call's frames change and another block writes a destination it
// reports. After every pass each destination read by then is the reference's, bit for bit.
TEST_F(QXDSPModMatrixTest, TrustingPassesFollowChangesBetweenCalls) {
    auto reference = newVoiceMatrix();
    Matrix& m = *voice0;
    for (Matrix* x : {&m, reference.get()}) registerSources(*x, 3);  // 11 oscillator, 12 LFO, 13 envelope
    auto depth = makeDepth(1.0f);
    depth->normalized = 0.5f;
    Row* scaled = m.addRow(12, 20, depth.get(), 2.0f, kModTransformLinear);
    m.addRow(13, 20, nullptr, 0.25f, kModTransformSquare);
    Row* shaped = m.addRow(13, 21, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, 22, nullptr, 1.0f, kModTransformMidi);
    m.addRow(11, 23, nullptr, 0.5f, kModTransformLinear);  // deferred: read after the oscillator ran
    m.addRow(12, 23, nullptr, 1.0f, kModTransformLinear);

    enum Change { kNone, kLfoMoves, kLfoHoldsOld, kLfoHoldsNew, kDepth, kAmount, kTransform, kFrames, kWritten, kEnvelopeMoves };
    struct Step {
        Change change;
        int frames;
    };
    const Step steps[] = {{kNone, 16},     {kNone, 16},      {kLfoMoves, 16}, {kLfoHoldsOld, 16}, {kNone, 16},
                          {kLfoHoldsNew, 16}, {kDepth, 16},   {kNone, 16},     {kAmount, 16},      {kTransform, 16},
                          {kFrames, 64},   {kNone, 64},      {kFrames, 16},   {kWritten, 16},     {kEnvelopeMoves, 16},
                          {kNone, 16},     {kLfoMoves, 256}, {kLfoHoldsOld, 256}, {kNone, 1},     {kNone, 16}};
    std::mt19937 rng(75u);
    const auto uniform = [&rng] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
    const auto write = [&](int source, int frames, float value, bool moving) {
        for (int i = 0; i < frames; ++i) m.sourceBuffers[source][i] = moving ? uniform() : value;
        std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * kDSPModMatrixBlock);
    };
    const auto same = [&](int d, int frames) {
        return std::memcmp(m.destinationBuffers[d], reference->destinationBuffers[d], sizeof(float) * frames) == 0;
    };
    float lfo = 0.25f;
    bool lfoMoving = false;
    bool envelopeMoving = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(&step - steps);
        switch (step.change) {
        case kLfoMoves: lfoMoving = true; break;
        case kLfoHoldsOld: lfoMoving = false; break;
        case kLfoHoldsNew: lfo = -0.5f; break;
        case kDepth: depth->normalized = 0.75f; break;
        case kAmount: scaled->amount = 3.0f; break;
        case kTransform: shaped->transform = kModTransformBipolarToUnipolar; break;
        case kEnvelopeMoves: envelopeMoving = true; break;
        default: break;
        }
        write(kModSourceNote, step.frames, 60.0f, false);
        write(12, step.frames, lfo, lfoMoving);
        write(13, step.frames, 0.5f, envelopeMoving);
        if (step.change == kWritten) {
            std::fill_n(m.destinationBuffers[21], step.frames, 9.0f);
            m.destinationWritten(21);
        }
        m.rerunMatrix(step.frames, {23});
        reference->runMatrixReference(step.frames);
        for (int d : {20, 21, 22}) EXPECT_TRUE(same(d, step.frames)) << "first pass, destination " << d;
        write(11, step.frames, 0.0f, true);
        m.rerunChangedSources(step.frames, {11});
        reference->runMatrixReference(step.frames);
        for (int d : {20, 21, 22, 23}) EXPECT_TRUE(same(d, step.frames)) << "after the oscillator, destination " << d;
    }
}

// The passes of a resting voice keep what the last of them computed where nothing it reads changed:
// every destination is the reference's after each pass, over calls of 16, 1 and 64 frames, while
// sources told held hold, move (reported written, or not told held) and hold again; a depth, an
// amount or a transform changes; a via source is picked and dropped; a routing switches off and
// on; someone else writes a destination; and the passes of a rendered block come between. The
// NOTE source is told held before each pass, or declared once as reporting every write.
TEST_F(QXDSPModMatrixTest, KeepingPassesFollowWhatChangedBetweenThem) {
    for (const bool noteReports : {false, true}) {
        SCOPED_TRACE(noteReports ? "NOTE reports its writes" : "NOTE told held");
        Matrix::initSingleton();
        auto own = newVoiceMatrix();
        auto reference = newVoiceMatrix();
        Matrix& m = *own;
        if (noteReports) m.sourceReportsWrites(kModSourceNote);
        for (Matrix* x : {&m, reference.get()}) registerSources(*x, 3);  // 11 oscillator, 12 LFO, 13 envelope
        auto depth = makeDepth(1.0f);
        depth->normalized = 0.5f;
        auto switched = makeDepth(1.0f);
        Row* scaled = m.addRow(13, 20, depth.get(), 2.0f, kModTransformLinear);
        m.addRow(13, 20, nullptr, 0.25f, kModTransformSquare);
        Row* shaped = m.addRow(13, 21, nullptr, 1.0f, kModTransformLinear);
        m.addRow(kModSourceNote, 22, nullptr, 1.0f, kModTransformMidi);
        m.addRow(11, 23, nullptr, 0.1f, kModTransformLinear);
        m.addRow(12, 24, nullptr, 1.0f, kModTransformBipolarToUnipolar);
        Row* via = m.addRow(kModSourceNote, 25, nullptr, 0.5f, kModTransformLinear);
        m.addRow(11, 26, switched.get(), 1.0f, kModTransformLinear);

        enum Change {
            kNone, kOscillatorMoves, kEnvelopeWritten, kEnvelopeNotTold, kLfoMoves, kNoteWritten, kDepth, kAmount,
            kTransform, kViaOn, kViaOff, kSwitchOff, kSwitchOn, kWritten, kRenderedBlock
        };
        const Change changes[] = {kNone,      kNone,         kOscillatorMoves, kNone,           kEnvelopeWritten,
                                  kNone,      kEnvelopeNotTold, kNone,         kLfoMoves,       kNone,
                                  kNoteWritten, kNone,       kDepth,           kNone,           kAmount,
                                  kTransform, kNone,         kViaOn,           kNone,           kViaOff,
                                  kNone,      kSwitchOff,    kNone,            kSwitchOn,       kNone,
                                  kWritten,   kNone,         kRenderedBlock,   kNone,           kNone};
        std::mt19937 rng(89u);
        const auto uniform = [&rng] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
        // the samples of a source, the same in both matrices
        const auto write = [&](int source, float value, bool moving) {
            for (int i = 0; i < kDSPModMatrixBlock; ++i) m.sourceBuffers[source][i] = moving ? uniform() : value;
            std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * kDSPModMatrixBlock);
        };
        const auto same = [&](int d, int frames) {
            return std::memcmp(m.destinationBuffers[d], reference->destinationBuffers[d], sizeof(float) * frames) == 0;
        };
        write(kModSourceNote, 60.0f, false);
        write(11, 0.0f, true);
        write(12, 0.25f, false);
        write(13, 0.5f, false);
        const int lengths[] = {16, 1, 64};
        for (std::size_t step = 0; step < std::size(changes); ++step) {
            SCOPED_TRACE(step);
            const int frames = lengths[step % std::size(lengths)];
            bool envelopeTold = true, oscillatorTold = true;
            switch (changes[step]) {
            case kOscillatorMoves:
                write(11, 0.0f, true);
                oscillatorTold = false;
                break;
            case kEnvelopeWritten:
                write(13, 0.75f, false);
                m.sourceWritten(13);
                break;
            case kEnvelopeNotTold:
                write(13, 0.125f, false);
                envelopeTold = false;
                break;
            case kLfoMoves: write(12, 0.0f, true); break;  // never told held
            case kNoteWritten:
                write(kModSourceNote, 64.0f, false);
                m.sourceWritten(kModSourceNote);
                break;
            case kDepth: depth->normalized = 0.75f; break;
            case kAmount: scaled->amount = 3.0f; break;
            case kTransform: shaped->transform = kModTransformBipolarToUnipolar; break;
            case kViaOn:
                via->modSourceIndex = 13;
                via->modAmount = 0.5f;
                break;
            case kViaOff: via->modSourceIndex = 0; break;
            case kSwitchOff: *switched = 0.0f; break;
            case kSwitchOn: *switched = 1.0f; break;
            case kWritten:
                std::fill_n(m.destinationBuffers[21], frames, 9.0f);
                m.destinationWritten(21);
                break;
            case kRenderedBlock:
                // a first pass, the oscillator, a pass of the changed source
                m.rerunMatrix(frames, {23});
                write(11, 0.0f, true);
                m.rerunChangedSources(frames, {11});
                reference->runMatrixReference(frames);
                break;
            default: break;
            }
            if (!noteReports) m.sourceHeld(kModSourceNote);
            if (oscillatorTold) m.sourceHeld(11);
            if (envelopeTold) m.sourceHeld(13);
            m.rerunMatrixKeeping(frames, {});
            reference->runMatrixReference(frames);
            for (int d = 20; d <= 26; ++d)
                EXPECT_TRUE(same(d, frames)) << "destination " << d << ", " << frames << " frames";
        }
    }
}

// Sources whose writers report every write are scanned for alike samples once until their next
// write: a voice's passes across calls (a first pass, the oscillator, a pass of its changed
// source) still give the reference's samples when such a source holds, takes another value, moves
// and settles again, holds alike samples over fewer frames than the next call's, or is written
// unreported before an untrusting pass, and when depths, amounts, transforms, switches or outside
// writes change between the calls.
TEST_F(QXDSPModMatrixTest, SourcesReportingWritesMatchTheReferenceAcrossCalls) {
    auto reference = newVoiceMatrix();
    Matrix& m = *voice0;
    for (Matrix* x : {&m, reference.get()}) registerSources(*x, 3);  // 11 oscillator, 12 and 13 envelopes
    for (int source : {kModSourceNote, kModSourcePitchWheel, 12, 13}) m.sourceReportsWrites(source);
    auto depth = makeDepth(1.0f);
    depth->normalized = 0.5f;
    auto switched = makeDepth(1.0f);
    m.addRow(kModSourceNote, 20, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourcePitchWheel, 20, nullptr, 1.0f, kModTransformLinear);
    Row* scaled = m.addRow(12, 21, depth.get(), 2.0f, kModTransformSquare);
    Row* shaped = m.addRow(12, 22, nullptr, 0.5f, kModTransformLinear);
    m.addRow(11, 22, nullptr, 0.8f, kModTransformLinear);
    m.addRow(13, 23, switched.get(), 1.0f, kModTransformMidi);
    m.addRow(11, 24, nullptr, 0.1f, kModTransformLinear);

    enum Change {
        kNone, kEnvelopeValue, kEnvelopeMoves, kNoteValue, kAlikeAtFirst, kDepth, kAmount, kTransform,
        kSwitchOff, kSwitchOn, kWritten, kUnreported
    };
    struct Step {
        Change change;
        int frames;
    };
    const Step steps[] = {{kNone, 16},        {kNone, 16},      {kEnvelopeValue, 16}, {kNone, 1},   {kNone, 16},
                          {kEnvelopeMoves, 16}, {kNone, 16},    {kEnvelopeValue, 64}, {kNone, 64},  {kNoteValue, 1},
                          {kNone, 16},        {kAlikeAtFirst, 16}, {kNone, 16},       {kNone, 64},  {kNone, 64},
                          {kDepth, 16},       {kAmount, 16},    {kTransform, 64},     {kSwitchOff, 64}, {kSwitchOn, 16},
                          {kWritten, 16},     {kNone, 16},      {kUnreported, 64},    {kNone, 64},  {kNone, 1}};
    std::mt19937 rng(90u);
    const auto uniform = [&rng] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
    // the samples of a source, the same in both matrices: one value, moving, or alike in the first `alike`
    const auto write = [&](int source, float value, bool moving, int alike = kDSPModMatrixBlock) {
        for (int i = 0; i < kDSPModMatrixBlock; ++i) m.sourceBuffers[source][i] = moving || i >= alike ? uniform() : value;
        std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * kDSPModMatrixBlock);
    };
    write(kModSourceNote, 60.0f, false);
    write(kModSourcePitchWheel, 0.0f, false);
    write(12, 0.5f, false);
    write(13, 100.0f, false);
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        const auto [change, frames] = steps[k];
        SCOPED_TRACE(k);
        bool trusting = true;
        switch (change) {
        case kEnvelopeValue:
            write(12, 0.25f * static_cast<float>(k), false);
            m.sourceWritten(12);
            break;
        case kEnvelopeMoves:
            write(12, 0.0f, true);
            m.sourceWritten(12);
            break;
        case kNoteValue:
            write(kModSourceNote, 64.0f, false);
            m.sourceWritten(kModSourceNote);
            break;
        case kAlikeAtFirst:
            write(13, 90.0f, false, 16);
            m.sourceWritten(13);
            break;
        case kDepth: depth->normalized = 0.75f; break;
        case kAmount: scaled->amount = 3.0f; break;
        case kTransform: shaped->transform = kModTransformBipolarToUnipolar; break;
        case kSwitchOff: *switched = 0.0f; break;
        case kSwitchOn: *switched = 1.0f; break;
        case kWritten:
            std::fill_n(m.destinationBuffers[21], frames, 9.0f);
            m.destinationWritten(21);
            break;
        case kUnreported:
            write(12, 0.0f, true);
            trusting = false;
            break;
        default: break;
        }
        if (trusting)
            m.rerunMatrix(frames, {22});
        else
            m.runMatrix(frames);
        write(11, 0.0f, true);
        m.rerunChangedSources(frames, {11});
        reference->runMatrixReference(frames);
        for (int d = 20; d <= 24; ++d)
            EXPECT_EQ(std::memcmp(m.destinationBuffers[d], reference->destinationBuffers[d], sizeof(float) * frames), 0)
                << "destination " << d << ", " << frames << " frames";
    }
}

// What rerunMatrix trusts: an unreported write into a destination the last pass left zero stays
// (the buffer is not read), a reported one is checked and cleared, and runMatrix always checks.
TEST_F(QXDSPModMatrixTest, RerunPassReadsOnlyDestinationsWrittenSinceTheLastPass) {
    Matrix& m = *voice0;
    auto off = makeDepth(0.0f);
    m.addRow(11, 5, off.get(), 1.0f, 0);
    struct Case {
        bool reported;
        bool rerun;
        float expected;
    };
    for (const Case c : {Case{false, true, 1.0f}, Case{true, true, 0.0f}, Case{false, false, 0.0f}}) {
        m.runMatrix(64);
        m.destinationBuffers[5][10] = 1.0f;
        if (c.reported) m.destinationWritten(5);
        if (c.rerun)
            m.rerunMatrix(64);
        else
            m.runMatrix(64);
        EXPECT_EQ(m.destinationBuffers[5][10], c.expected) << c.reported << c.rerun;
        m.destinationBuffers[5][10] = 0.0f;
    }
}

// The first pass of a voice's block leaves the destinations it is told nobody reads before a later
// pass names their rows' sources changed: they keep what the last block left until that pass, which
// gives the reference's samples, and every other destination is the reference's after each pass.
// Calls of 1 to 256 frames, with rows added, switched off and on, and via sources picked between
// blocks.
TEST_F(QXDSPModMatrixTest, DeferredDestinationsWaitForThePassThatNamesTheirSources) {
    auto reference = newVoiceMatrix();
    Matrix& m = *voice0;
    for (Matrix* x : {&m, reference.get()}) registerSources(*x, 3);  // 11 oscillator, 12 mixer, 13 LFO
    auto depth = makeDepth(1.0f);
    depth->normalized = 0.75f;
    m.addRow(11, 20, nullptr, 0.8f, kModTransformLinear);
    m.addRow(12, 21, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, 22, nullptr, 1.0f, kModTransformMidi);
    m.addRow(13, 22, depth.get(), 2.0f, kModTransformBipolarToUnipolar);
    Row* viaRow = m.addRow(kModSourceVelocity, 21, nullptr, 1.0f, kModTransformMidi);
    Row* switched = m.addRow(13, 20, nullptr, -1.0f, kModTransformSquare);

    std::mt19937 rng(7u);
    const auto uniform = [&rng] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
    const auto write = [&](int source, int frames, bool varying) {
        const float v = uniform();
        for (int i = 0; i < frames; ++i) m.sourceBuffers[source][i] = varying ? uniform() : v;
        std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * kDSPModMatrixBlock);
    };
    const auto same = [&](int d, int frames) {
        return std::memcmp(m.destinationBuffers[d], reference->destinationBuffers[d], sizeof(float) * frames) == 0;
    };
    const int sizes[] = {16, 256, 1, 16, 37, 16, 256, 64};
    for (int block = 0; block < 48; ++block) {
        SCOPED_TRACE(block);
        const int frames = sizes[block % 8];
        switch (block % 6) {
        case 1: switched->active = !switched->active; break;
        case 2: viaRow->modSourceIndex = viaRow->modSourceIndex == 0 ? 11 : 0; viaRow->modAmount = uniform(); break;
        case 3: depth->value = depth->value == 0.0f ? 1.0f : 0.0f; break;
        case 4: if (block < 12) m.addRow(13, 21, nullptr, 0.5f, kModTransformLinear); break;
        default: break;
        }
        write(kModSourceNote, frames, false);
        write(kModSourceVelocity, frames, false);
        write(13, frames, block % 2 == 0);
        std::vector<float> held20(m.destinationBuffers[20], m.destinationBuffers[20] + frames);
        std::vector<float> held21(m.destinationBuffers[21], m.destinationBuffers[21] + frames);
        m.rerunMatrix(frames, {20, 21});
        reference->runMatrixReference(frames);
        EXPECT_TRUE(same(22, frames));
        EXPECT_EQ(std::memcmp(m.destinationBuffers[20], held20.data(), sizeof(float) * frames), 0);
        EXPECT_EQ(std::memcmp(m.destinationBuffers[21], held21.data(), sizeof(float) * frames), 0);
        for (int source : {11, 12}) {
            write(source, frames, block % 3 != 0);
            m.rerunChangedSources(frames, {source});
            reference->runMatrixReference(frames);
            for (int d : {20, 21, 22})
                if (source == 12 || d != 21 || viaRow->modSourceIndex != 0) {
                    EXPECT_TRUE(same(d, frames)) << d << " " << source;
                }
        }
    }
}

// A via source written between the passes of a block (as the panels may, while a voice renders)
// shows from the next pass, a pass of changed sources too, as in the reference; a write of the via
// source a row has already switches nothing.
TEST_F(QXDSPModMatrixTest, ViaSourceMovedBetweenPassesShowsInTheNextPass) {
    auto reference = newVoiceMatrix();
    Matrix& m = *voice0;
    for (Matrix* x : {&m, reference.get()}) registerSources(*x, 2);  // 11 oscillator, 12 mixer
    Row* viaRow = m.addRow(11, 20, nullptr, 0.5f, kModTransformLinear);
    m.addRow(12, 21, nullptr, 1.0f, kModTransformLinear);
    viaRow->modAmount = 0.75f;
    std::mt19937 rng(11u);
    const auto write = [&](int source) {
        for (int i = 0; i < 16; ++i) m.sourceBuffers[source][i] = std::uniform_real_distribution<float>(-1, 1)(rng);
        std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * 16);
    };
    const int vias[] = {12, 12, 0, 11, 12, 3, 0, 0};
    for (int via : vias) {
        SCOPED_TRACE(via);
        for (int source : {11, 12}) write(source);
        m.rerunMatrix(16);
        const std::uint64_t switches = QXDSPSwitchCount::current();
        const bool moves = viaRow->modSourceIndex != via;
        viaRow->modSourceIndex = via;
        EXPECT_EQ(QXDSPSwitchCount::current() != switches, moves);
        write(12);
        m.rerunChangedSources(16, {12});
        reference->runMatrixReference(16);
        for (int d : {20, 21}) {
            const float* got = m.destinationBuffers[d];
            EXPECT_EQ(std::memcmp(got, reference->destinationBuffers[d], sizeof(float) * 16), 0) << d;
        }
    }
}

// The deferred list of a first pass may change from one call to the next, with or without a
// routing switched between them: each pass leaves the live destinations its own list names (one
// named twice too) and computes every other one as the reference does. A list longer
// than a pass keeps track of may be computed whole. After the pass naming the sources all agree.
TEST_F(QXDSPModMatrixTest, FirstPassLeavesTheDestinationsOfItsOwnList) {
    auto reference = newVoiceMatrix();
    Matrix& m = *voice0;
    for (Matrix* x : {&m, reference.get()}) registerSources(*x, 2);
    auto depth = makeDepth(0.0f);
    depth->normalized = 0.5f;
    m.addRow(11, 20, nullptr, 0.5f, kModTransformLinear);
    m.addRow(12, 21, nullptr, 1.0f, kModTransformSquare);
    m.addRow(12, 24, depth.get(), 2.0f, kModTransformLinear);  // switched on and off between calls
    m.addRow(11, 22, nullptr, 1.0f, kModTransformLinear);
    m.addRow(12, 22, nullptr, -1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, 23, nullptr, 1.0f, kModTransformMidi);

    std::mt19937 rng(78u);
    const auto write = [&](int source, int frames) {
        for (int i = 0; i < frames; ++i) m.sourceBuffers[source][i] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * kDSPModMatrixBlock);
    };
    const auto same = [&](int d, int frames) {
        return std::memcmp(m.destinationBuffers[d], reference->destinationBuffers[d], sizeof(float) * frames) == 0;
    };
    struct Call {
        std::initializer_list<int> deferred;
        bool switchDepth;
    };
    const Call calls[] = {{{20}, false},         {{21}, false},     {{20}, false},      {{20, 22}, true},
                          {{20, 22}, false},     {{24}, false},     {{24}, true},       {{20, 20}, false},
                          {{30}, false},         {{}, false},       {{22, 20}, false},  {{21}, true},
                          {{20, 21, 22, 23, 24, 25, 26, 27, 28}, false},               {{21}, false}};
    const int sizes[] = {16, 16, 1, 64, 16};
    for (const Call& call : calls) {
        const int index = static_cast<int>(&call - calls);
        SCOPED_TRACE(index);
        const int frames = sizes[index % 5];
        if (call.switchDepth) *depth = depth->value == 0.0f ? 1.0f : 0.0f;
        write(kModSourceNote, frames);
        write(11, frames);
        write(12, frames);
        std::vector<std::vector<float>> before;
        for (int d = 20; d <= 24; ++d) before.emplace_back(m.destinationBuffers[d], m.destinationBuffers[d] + frames);
        m.rerunMatrix(frames, call.deferred);
        reference->runMatrixReference(frames);
        const bool tracked = call.deferred.size() <= 8;
        for (int d = 20; d <= 24; ++d) {
            // a destination no live row feeds is not deferred: it is checked as in every pass
            const bool live = d != 24 || depth->value != 0.0f;
            const bool listed = std::find(call.deferred.begin(), call.deferred.end(), d) != call.deferred.end();
            if (!listed || !live) {
                EXPECT_TRUE(same(d, frames)) << "destination " << d;
            } else if (tracked) {
                EXPECT_TRUE(std::equal(before[d - 20].begin(), before[d - 20].end(), m.destinationBuffers[d]))
                    << "destination " << d << " was left alone";
            }
        }
        m.rerunChangedSources(frames, {11, 12});
        reference->runMatrixReference(frames);
        for (int d = 20; d <= 24; ++d) EXPECT_TRUE(same(d, frames)) << "after the sources, destination " << d;
    }
}

// A pass naming a source leaves the destinations it is told to leave as they are, while it
// computes every other one that source feeds; the next block's first pass computes them all as the
// reference does, whether the left one held one value or moved.
TEST_F(QXDSPModMatrixTest, DestinationsLeftAloneWaitForTheNextFirstPass) {
    auto reference = newVoiceMatrix();
    Matrix& m = *voice0;
    for (Matrix* x : {&m, reference.get()}) registerSources(*x, 2);  // 11 oscillator 2, 12 oscillator 1
    m.addRow(11, 20, nullptr, 0.7f, kModTransformLinear);           // mixer input
    m.addRow(11, 21, nullptr, 0.5f, kModTransformBipolarToUnipolar);  // oscillator 1's phase modulation
    m.addRow(12, 22, nullptr, 0.7f, kModTransformLinear);
    std::mt19937 rng(76u);
    const auto write = [&](int source, int frames, bool moving) {
        const float v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        for (int i = 0; i < frames; ++i)
            m.sourceBuffers[source][i] = moving ? std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng) : v;
        std::memcpy(reference->sourceBuffers[source], m.sourceBuffers[source], sizeof(float) * kDSPModMatrixBlock);
    };
    const auto same = [&](int d, int frames) {
        return std::memcmp(m.destinationBuffers[d], reference->destinationBuffers[d], sizeof(float) * frames) == 0;
    };
    const int sizes[] = {16, 16, 64, 16, 256, 1, 16};
    for (int block = 0; block < 14; ++block) {
        SCOPED_TRACE(block);
        const int frames = sizes[block % 7];
        m.rerunMatrix(frames, {20, 22});
        reference->runMatrixReference(frames);
        EXPECT_TRUE(same(21, frames));
        const std::vector<float> before(m.destinationBuffers[21], m.destinationBuffers[21] + frames);
        write(11, frames, block % 3 != 0);
        write(12, frames, block % 2 == 0);
        m.rerunChangedSources(frames, {11, 12}, {21});
        reference->runMatrixReference(frames);
        EXPECT_TRUE(same(20, frames));
        EXPECT_TRUE(same(22, frames));
        EXPECT_TRUE(std::equal(before.begin(), before.end(), m.destinationBuffers[21]));
    }
}

// The passes that reuse the last look at the rows read each source where it lies now: one registered
// after that look (its row read zeros until then) and every source after a new layout.
TEST_F(QXDSPModMatrixTest, RerunPassesReadSourcesRegisteredOrMovedSinceTheLastLook) {
    Matrix& m = *voice0;
    registerSources(m, 1);
    m.addRow(11, 5, nullptr, 1.0f, kModTransformLinear);
    m.addRow(12, 6, nullptr, 1.0f, kModTransformLinear);
    dspModMatrixFill(m.sourceBuffers[11], 0.5f);
    m.rerunMatrix(64);
    EXPECT_EQ(m.destinationBuffers[6][0], 0.0f);

    registerSources(m, 1);
    dspModMatrixFill(m.sourceBuffers[12], 0.75f);
    m.rerunMatrix(64);
    EXPECT_EQ(m.destinationBuffers[5][63], 0.5f);
    EXPECT_EQ(m.destinationBuffers[6][63], 0.75f);

    m.prepareBuffers(16);
    dspModMatrixFill(m.sourceBuffers[11], 0.25f, 16);
    m.rerunMatrix(16);
    EXPECT_EQ(m.destinationBuffers[5][15], 0.25f);
    m.rerunChangedSources(16, {11});
    EXPECT_EQ(m.destinationBuffers[5][0], 0.25f);
}

// A matrix readied for short calls lays its buffers out that long, side by side, so a call touches
// few pages; a new length starts from zeros, the same length again keeps the samples, and a pass
// asked for more frames than the buffers hold writes into none of their neighbours.
TEST_F(QXDSPModMatrixTest, PreparedLengthLaysBuffersOutShortAndKeepsThemApart) {
    struct Case {
        int frames;
        int expected;
    };
    Matrix& m = *voice0;
    registerSources(m, 2);
    auto depth = makeDepth(1.0f);
    depth->normalized = 1.0f;
    m.addRow(11, 5, depth.get(), 1.0f, kModTransformLinear);
    for (const Case c : {Case{64, 64}, Case{256, 256}, Case{0, 1}, Case{100000, kDSPModMatrixBlock}, Case{64, 64}}) {
        SCOPED_TRACE(c.frames);
        m.sourceBuffers[11][0] = 3.0f;
        m.destinationBuffers[7][0] = 2.0f;
        m.prepareBuffers(c.frames);
        ASSERT_EQ(m.blockSize, c.expected);
        const float* first = m.destinationBuffers[0];
        const float* last = m.destinationBuffers[Matrix::kSlots - 1];
        EXPECT_LT(last - first, static_cast<std::ptrdiff_t>(Matrix::kSlots) * (c.expected + 64));
        for (int d = 1; d < Matrix::kSlots; ++d) ASSERT_GE(m.destinationBuffers[d] - m.destinationBuffers[d - 1], c.expected);
        for (int s = 1; s <= 12; ++s) ASSERT_GE(m.sourceBuffers[s] - m.sourceBuffers[s - 1], c.expected);
        EXPECT_EQ(m.sourceBuffers[Matrix::kBuiltInSources + 2], nullptr);  // never registered: still none
        EXPECT_EQ(m.sourceBuffers[11][0], 0.0f);
        EXPECT_EQ(m.destinationBuffers[7][0], 0.0f);

        m.sourceBuffers[11][0] = 3.0f;
        m.prepareBuffers(c.frames);  // the same length again
        EXPECT_EQ(m.sourceBuffers[11][0], 3.0f);

        dspModMatrixFill(m.sourceBuffers[11], 0.5f, c.expected);
        dspModMatrixFill(m.sourceBuffers[12], 9.0f, c.expected);  // the neighbour of source 11
        m.runMatrix(c.expected + 100);
        EXPECT_EQ(m.destinationBuffers[5][c.expected - 1], 0.5f);
        for (int d : {4, 6})
            for (int i = 0; i < c.expected; ++i) ASSERT_EQ(m.destinationBuffers[d][i], 0.0f) << d << " " << i;
        dspModMatrixFill(m.sourceBuffers[12], 0.0f, c.expected);
    }
    // a source registered after the layout gets a buffer of its own in it
    const int added = m.registerSource(nullptr, false, false, "late");
    ASSERT_NE(m.sourceBuffers[added], nullptr);
    EXPECT_GE(m.sourceBuffers[added] - m.sourceBuffers[added - 1], m.blockSize);
}

namespace {

// Two matrices on one row table laid out as the product voice's: 11 source outputs routed to 40
// destinations by depth parameters, plus fixed rows, some switched by a depth of their own. One
// runs the voice's three passes of a block (rerunMatrix, then rerunLiveRoutings twice), the other
// the reference; nothing reports a switch to either.
struct GridPair {
    static constexpr int kGridSources[] = {15, 17, 20, 21, 26, 27, 13, 3, 6, 5, 2};
    static constexpr int kGridTransforms[] = {2, 2, 0, 0, 0, 0, 2, 5, 5, 5, 5};
    static constexpr int kGridDestinations[] = {126, 115, 116, 119, 127, 139, 128, 129, 132, 140, 141, 145, 150, 154,
                                                165, 166, 170, 171, 101, 100, 105, 104, 43,  45,  44,  72,  73,  80,
                                                186, 50,  92,  93,  94,  95,  96,  52,  90,  91,  86,  87};
    struct FixedRow {
        int source, destination;
        bool hasDepth;
        float amount;
        int transform;
    };
    static constexpr FixedRow kFixedRows[] = {
        {11, 99, false, 0.8f, 0}, {13, 103, false, 0.8f, 0}, {24, 176, false, 1.0f, 0}, {15, 182, false, 1.0f, 2},
        {19, 178, false, 1.0f, 0}, {1, 115, false, 1.0f, 0}, {1, 128, false, 1.0f, 0},  {4, 115, false, 1.0f, 0},
        {3, 141, true, 10.0f, 7}, {3, 178, true, 1.0f, 7},   {13, 123, false, 0.1f, 0}, {20, 172, false, 1.0f, 3},
        {21, 173, false, 0.0f, 3}, {8, 172, false, 1.0f, 0}, {2, 164, true, 1.0f, 5},
    };

    GridPair(bool grid, bool fixed) {
        Matrix::initSingleton();
        for (auto* m : {&fast, &reference}) {
            *m = std::make_unique<Matrix>(kDSPModMatrixBlock);
            (*m)->setMatrixCore(Matrix::sharedMatrix()->getMatrixCore());
            for (int s = 11; s <= 27; ++s) (*m)->registerSource(nullptr, false, true, "");
        }
        if (grid)
            for (std::size_t k = 0; k < std::size(kGridSources); ++k)
                for (int d : kGridDestinations)
                    add(kGridSources[k], d, true, 1.0f, kGridTransforms[k], 0.0f, gridDepths);
        if (fixed)
            for (const FixedRow& r : kFixedRows)
                add(r.source, r.destination, r.hasDepth, r.amount, r.transform, 0.5f, fixedDepths);
    }

    void add(int source, int destination, bool hasDepth, float amount, int transform, float depthValue,
             std::vector<QXDSPParameter*>& depthList) {
        QXDSPParameter* depth = nullptr;
        if (hasDepth) {
            depths.push_back(makeDepth(depthValue));
            depth = depths.back().get();
            depth->normalized = depthValue;
            depthList.push_back(depth);
        }
        const std::string id = "r" + std::to_string(rows.size());
        rows.push_back(fast->addRow(id, source, destination, depth, amount, transform, false));
        reference->addRow(id, source, destination, depth, amount, transform, false);
    }

    std::unique_ptr<Matrix> fast, reference;
    std::vector<std::unique_ptr<QXDSPParameter>> depths;
    std::vector<QXDSPParameter*> gridDepths, fixedDepths;
    std::vector<Row*> rows;
};

}  // namespace

// The voice's passes keep a list of live routings and look at the rows again only when one
// switches. Over the product's routing configurations, with depths and active flags switched
// between blocks and between the passes of a block, unreported and from another thread, they
// give the reference's samples bit for bit.
TEST_F(QXDSPModMatrixTest, LiveRoutingListMatchesTheReferenceOverProductConfigurations) {
    enum class Change { None, DepthsMidBlock, DepthsToZeroAndBack, ActiveFlags, OtherThread };
    struct Case {
        const char* name;
        bool grid, fixed;
        float gridDepth;  // every grid depth; NaN for random depths, some zero
        Change change;
    };
    const Case cases[] = {
        {"empty", false, false, 0.0f, Change::None},
        {"default patch", true, true, 0.0f, Change::None},
        {"full grid", true, true, 0.02f, Change::None},
        {"routings switched mid-render", true, true, kNaN, Change::DepthsMidBlock},
        {"depths to zero and back", true, true, 0.25f, Change::DepthsToZeroAndBack},
        {"active flags switched", true, true, kNaN, Change::ActiveFlags},
        {"depths written by another thread", true, true, kNaN, Change::OtherThread},
    };
    std::mt19937 rng(20261215u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float depthValues[] = {0.0f, 0.0f, -0.0f, 0.3f, -0.7f, kNaN};
    const int frameCounts[] = {1, 64, 256, 17, 300};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridPair pair(c.grid, c.fixed);
        for (QXDSPParameter* d : pair.gridDepths) {
            *d = std::isnan(c.gridDepth) ? (pick(0, 3) == 0 ? 0.4f : 0.0f) : c.gridDepth;
            d->normalized = d->value.load();
        }
        std::vector<float> kept;  // the depths before "to zero", restored after
        for (int block = 0; block < 24; ++block) {
            SCOPED_TRACE(block);
            const int frames = frameCounts[block % 5];
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE(pass);
                // sources change every pass; controllers rest at 0 in some
                for (int s = 0; s <= 27; ++s) {
                    float* b = pair.fast->sourceBuffers[static_cast<std::size_t>(s)];
                    if (!b) continue;
                    const bool resting = pick(0, 3) == 0;
                    for (int i = 0; i < frames; ++i) b[i] = resting ? 0.0f : uniform(-1.0f, 1.0f);
                    std::memcpy(pair.reference->sourceBuffers[static_cast<std::size_t>(s)], b, sizeof(float) * frames);
                }
                const auto someDepth = [&] { return pair.gridDepths[static_cast<std::size_t>(pick(0, 439))]; };
                switch (c.change) {
                case Change::None: break;
                case Change::DepthsMidBlock:
                    for (int k = 0; k < 3; ++k) someDepth()->value = depthValues[pick(0, 5)];
                    if (pick(0, 2) == 0) pair.fixedDepths[static_cast<std::size_t>(pick(0, 2))]->value = depthValues[pick(0, 5)];
                    break;
                case Change::DepthsToZeroAndBack:
                    if (pass == 1 && block % 2 == 0) {
                        kept.clear();
                        for (QXDSPParameter* d : pair.gridDepths) {
                            kept.push_back(d->value);
                            d->value = block % 4 == 0 ? 0.0f : -0.0f;
                        }
                    } else if (pass == 2 && block % 2 == 0) {
                        for (std::size_t k = 0; k < kept.size(); ++k) pair.gridDepths[k]->value = kept[k];
                    }
                    break;
                case Change::ActiveFlags:
                    if (pick(0, 1) == 0) {
                        Row* row = pair.rows[static_cast<std::size_t>(pick(0, static_cast<int>(pair.rows.size()) - 1))];
                        row->active = !row->active;
                    }
                    break;
                case Change::OtherThread: {
                    QXDSPParameter* d = someDepth();
                    const float v = depthValues[pick(0, 5)];
                    std::thread([d, v] { d->value = v; }).join();
                    break;
                }
                }
                if (pass == 0)
                    pair.fast->rerunMatrix(frames);
                else
                    pair.fast->rerunLiveRoutings(frames);
                pair.reference->runMatrixReference(frames);
                for (int d = 0; d < Matrix::kSlots; ++d)
                    ASSERT_EQ(std::memcmp(pair.fast->destinationBuffers[static_cast<std::size_t>(d)],
                                          pair.reference->destinationBuffers[static_cast<std::size_t>(d)],
                                          sizeof(float) * static_cast<std::size_t>(frames)),
                              0)
                        << "destination " << d;
            }
        }
    }
}

// A matrix that shares one buffer of zeros among the destinations no row feeds gives the samples
// of one that does not, bit for bit: when a depth switches a row on, when another voice adds a row
// feeding a destination that shared the buffer, and in every pass path. What is written into the
// shared buffer lasts until the next pass that may not trust it.
TEST_F(QXDSPModMatrixTest, UnfedDestinationsShareOneBufferOfZeros) {
    Matrix::initSingleton();
    auto sharing = newVoiceMatrix();
    auto plain = newVoiceMatrix();
    auto other = newVoiceMatrix();
    for (Matrix* m : {sharing.get(), plain.get(), other.get()}) registerSources(*m, 3);
    sharing->shareUnfedDestinations = true;
    auto on = makeDepth(0.5f);
    auto off = makeDepth(0.0f);
    on->normalized = 0.5f;
    off->normalized = 0.75f;
    for (Matrix* m : {sharing.get(), plain.get()}) {
        m->addRow("a", 11, 5, on.get(), 2.0f, kModTransformLinear, false);
        m->addRow("b", 12, 9, off.get(), 1.0f, kModTransformSquare, false);
        m->prepareBuffers(64);
    }
    EXPECT_NE(sharing->destinationBuffers[5], sharing->destinationBuffers[9]);  // fed, even at depth 0
    EXPECT_EQ(sharing->destinationBuffers[7], sharing->destinationBuffers[300]);
    EXPECT_NE(plain->destinationBuffers[7], plain->destinationBuffers[300]);

    const auto compare = [&](const char* step) {
        for (int d = 0; d < Matrix::kSlots; ++d)
            ASSERT_EQ(std::memcmp(sharing->destinationBuffers[d], plain->destinationBuffers[d], sizeof(float) * 64), 0)
                << step << ": destination " << d;
    };
    const auto fillSources = [&](float v) {
        for (int s = 11; s < 14; ++s) {
            dspModMatrixFill(sharing->sourceBuffers[s], v * static_cast<float>(s), 64);
            dspModMatrixFill(plain->sourceBuffers[s], v * static_cast<float>(s), 64);
        }
    };
    fillSources(0.25f);
    sharing->rerunMatrix(64);
    plain->runMatrixReference(64);
    compare("first pass");

    *off = 1.0f;  // row b switches on
    sharing->rerunLiveRoutings(64);
    plain->runMatrixReference(64);
    compare("depth switched on");

    // another voice's matrix adds a row into destination 7 after the buffers were prepared
    other->addRow("a", 11, 5, on.get(), 0.0f, 0, false);
    other->addRow("b", 12, 9, off.get(), 0.0f, 0, false);
    other->addRow("c", 13, 7, nullptr, 3.0f, kModTransformLinear, false);
    fillSources(-0.5f);
    sharing->rerunMatrix(64);
    plain->runMatrixReference(64);
    compare("row added");
    EXPECT_NE(sharing->destinationBuffers[7], sharing->destinationBuffers[300]);
    EXPECT_EQ(sharing->destinationBuffers[8], sharing->destinationBuffers[300]);

    // the reference path and the global pass meet a newly fed destination too
    other->addRow("d", 13, 11, nullptr, 1.0f, kModTransformLinear, false);
    other->addRow("e", -2, 12, nullptr, 1.0f, kModTransformLinear, true);
    dspModMatrixFill(globals()[2], 0.125f);
    sharing->runMatrixReference(64);
    plain->runMatrixReference(64);
    compare("reference path");
    sharing->runGlobalMatrix(64);
    plain->runGlobalMatrix(64);
    compare("global pass");

    // a write into the shared buffer lasts until a pass that may not trust it: every untrusting
    // pass, and a trusting one after a destination sharing it was reported written or over more
    // frames than the last look at it covered
    sharing->destinationBuffers[300][3] = 4.0f;
    EXPECT_EQ(sharing->destinationBuffers[8][3], 4.0f);
    sharing->runMatrix(64);
    EXPECT_EQ(sharing->destinationBuffers[8][3], 0.0f);
    EXPECT_EQ(sharing->destinationBuffers[300][3], 0.0f);
    sharing->rerunMatrix(64);
    sharing->destinationBuffers[300][5] = 4.0f;
    sharing->destinationWritten(300);
    sharing->rerunMatrix(64);
    EXPECT_EQ(sharing->destinationBuffers[300][5], 0.0f) << "reported written";
    sharing->destinationBuffers[300][40] = 4.0f;
    sharing->runMatrix(16);
    EXPECT_EQ(sharing->destinationBuffers[300][40], 4.0f);
    sharing->rerunMatrix(64);
    EXPECT_EQ(sharing->destinationBuffers[300][40], 0.0f) << "past the frames of the last look";
}

// A destination that shared the buffer of zeros and comes to be fed gets its own buffer, whose
// samples a shorter layout left from another destination: the pass writes it even when its rows
// add nothing and the destination was +0 the pass before.
TEST_F(QXDSPModMatrixTest, DestinationTakingItsOwnBufferIsWrittenWhenItsRowsAddNothing) {
    Matrix::initSingleton();
    auto sharing = newVoiceMatrix();
    auto other = newVoiceMatrix();
    registerSources(*sharing, 2);
    registerSources(*other, 2);
    sharing->shareUnfedDestinations = true;
    auto on = makeDepth(1.0f);
    on->normalized = 1.0f;
    auto off = makeDepth(0.0f);
    off->normalized = 1.0f;
    sharing->addRow("a", 11, 5, on.get(), 1.0f, kModTransformLinear, false);
    other->addRow("a", 11, 5, on.get(), 1.0f, kModTransformLinear, false);
    sharing->prepareBuffers(64);
    dspModMatrixFill(sharing->sourceBuffers[11], 0.5f, 64);
    sharing->rerunMatrix(64);
    // 32-frame buffers: destination 5's samples now lie where destinations 8 and 9 keep their own
    sharing->prepareBuffers(32);
    ASSERT_EQ(sharing->destinationBuffers[9], sharing->destinationBuffers[300]);
    dspModMatrixFill(sharing->sourceBuffers[11], 0.5f, 32);

    other->addRow("b", 12, 9, off.get(), 1.0f, kModTransformLinear, false);  // source 12 rests at 0
    sharing->rerunMatrix(32);
    *off = 1.0f;
    sharing->rerunLiveRoutings(32);
    ASSERT_NE(sharing->destinationBuffers[9], sharing->destinationBuffers[300]);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sharing->destinationBuffers[9][i]), 0u) << i;
    EXPECT_EQ(sharing->destinationBuffers[5][0], 0.5f);
}

// Whether every routing that is on feeds a destination of a set: a row off by its flag or by a
// depth of 0 does not count, and the answer follows switches made after the last look.
TEST_F(QXDSPModMatrixTest, LiveRowsFeedOnlyFollowsSwitchesAndDepths) {
    auto depth = makeDepth(0.0f);
    Row* byDepth = voice0->addRow(kModSourcePressure, 20, depth.get(), 1.0f, kModTransformLinear);
    Row* byFlag = voice0->addRow(kModSourceModWheel, 21, nullptr, 1.0f, kModTransformLinear);
    ASSERT_NE(voice0->addRow(kModSourceNote, 22, nullptr, 1.0f, kModTransformLinear), nullptr);
    ASSERT_TRUE(byDepth && byFlag);
    byFlag->active = false;
    const auto set = [](std::initializer_list<int> destinations) {
        std::bitset<Matrix::kSlots> b;
        for (int d : destinations) b.set(static_cast<std::size_t>(d));
        return b;
    };
    EXPECT_TRUE(voice0->liveRowsFeedOnly(set({22})));
    EXPECT_FALSE(voice0->liveRowsFeedOnly(set({20, 21})));

    *depth = 0.5f;
    EXPECT_FALSE(voice0->liveRowsFeedOnly(set({22}))) << "the depth switched a row on";
    EXPECT_TRUE(voice0->liveRowsFeedOnly(set({20, 22})));
    byFlag->active = true;
    EXPECT_FALSE(voice0->liveRowsFeedOnly(set({20, 22})));
    auto voice1 = newVoiceMatrix();  // shares the rows
    EXPECT_TRUE(voice1->liveRowsFeedOnly(set({20, 21, 22})));
    *depth = 0.0f;
    byFlag->active = false;
    EXPECT_TRUE(voice0->liveRowsFeedOnly(set({22})));
}

// Readers keep the buffer pointers they looked up while the layout count stays: every move of a
// source or destination buffer must advance it.
TEST_F(QXDSPModMatrixTest, LayoutCountAdvancesWhenABufferMoves) {
    Matrix::initSingleton();
    auto m = newVoiceMatrix();
    m->shareUnfedDestinations = true;
    auto depth = makeDepth(0.5f);
    depth->normalized = 0.5f;
    registerSources(*m, 1);
    m->addRow("a", 11, 5, depth.get(), 1.0f, kModTransformLinear, false);

    std::array<float*, Matrix::kSlots> sources = m->sourceBuffers, destinations = m->destinationBuffers;
    std::uint32_t layout = m->bufferLayout();
    const auto check = [&](const char* step, bool moves) {
        const bool moved = sources != m->sourceBuffers || destinations != m->destinationBuffers;
        EXPECT_EQ(moved, moves) << step;
        if (moved) EXPECT_NE(m->bufferLayout(), layout) << step;
        else EXPECT_EQ(m->bufferLayout(), layout) << step;
        sources = m->sourceBuffers;
        destinations = m->destinationBuffers;
        layout = m->bufferLayout();
    };
    m->prepareBuffers(64);
    check("shorter buffers, unfed ones shared", true);
    m->rerunMatrix(64);
    check("a pass over the same rows", false);
    registerSources(*m, 1);
    check("a new source", true);
    // a row that comes to feed a shared destination gives it its own buffer at the next pass
    m->addRow("b", 12, 9, depth.get(), 1.0f, kModTransformLinear, false);
    m->rerunMatrix(64);
    check("a row feeding a shared destination", true);
    m->prepareBuffers(64);
    check("the same length again", false);
    m->prepareBuffers(32);
    check("another length", true);
}

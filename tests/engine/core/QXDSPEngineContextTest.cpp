// Engine contexts: which one an object joins (installed scope, thread default, its instrument's),
// what a context keeps apart between instruments (numbering, rows, global buffers) and what it
// shares within one (the voices' rows).
#include "engine/core/QXDSPEngineContext.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "tests/support/SineTestVoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr float kDSPEngineContextRate = 44100.0f;
constexpr int kDSPEngineContextBlock = 256;

// An effect with one parameter drawn from the counter, as the effects register theirs.
class CountingEffect : public QXDSPEffect {
public:
    // The one parameter registers during construction, so building an effect moves the current
    // context's counter by exactly one. The tests use that to see which context an object joined.
    explicit CountingEffect(float sampleRate) : QXDSPEffect(sampleRate) {
        initParameter("amount", "Amount", -1, 0.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.5f, &amount);
    }
    void runEffect(const float*, const float*, float*, float*, int, float) override {}
    void reset() override {}

    QXDSPParameter amount;
};

// No scope is installed here, so whatever context the voices and globals end up in is the
// instrument's own doing. The default of two voices matters to tests that index voices[1] or
// expect a fixed address.
std::unique_ptr<QXDSPInstrument> dspEngineContextMakeInstrument(int voices = 2) {
    auto inst = std::make_unique<QXDSPInstrument>(kDSPEngineContextRate);
    inst->initWithNumberOfVoices<SineTestVoice>(voices, kDSPEngineContextRate, kDSPEngineContextBlock, 0x2C);
    return inst;
}

// Goes through parameters(), so the comparison between instruments covers the addresses and their
// order, as well as how many there are.
std::vector<int> addresses(QXDSPInstrument& inst) {
    std::vector<int> out;
    for (QXDSPParameter* p : inst.parameters()) out.push_back(p->address);
    return out;
}

}  // namespace

TEST(QXDSPEngineContextTest, ObjectsJoinTheInstalledScopeOrTheThreadDefault) {
    const std::shared_ptr<QXDSPEngineContext> fallback = QXDSPEngineContext::current();
    ASSERT_NE(fallback, nullptr);
    // A second call must return the same object, or two entities built one after the other outside
    // a scope would number separately.
    EXPECT_EQ(QXDSPEngineContext::current(), fallback) << "the default lasts for the thread";

    auto outer = std::make_shared<QXDSPEngineContext>();
    auto inner = std::make_shared<QXDSPEngineContext>();
    {
        // The scope object has to be named: an unnamed temporary would end at the semicolon and
        // the effects below would join the thread default.
        const QXDSPEngineContext::Scope a(outer);
        CountingEffect inOuter(kDSPEngineContextRate);
        {
            const QXDSPEngineContext::Scope b(inner);
            CountingEffect inInner(kDSPEngineContextRate);
            EXPECT_EQ(&inInner.engineContext(), inner.get());
            EXPECT_EQ(inInner.amount.address, 0) << "a fresh context numbers from 0";
            QXDSPModMatrix matrix(64);
            // A matrix picks up its context at construction just as an effect does, though it
            // registers no parameter.
            EXPECT_EQ(&matrix.engineContext(), inner.get());
            // The static call resolves to the context installed at that moment, so the same
            // expression yields another matrix in another scope.
            EXPECT_EQ(QXDSPModMatrix::sharedMatrix(), inner->sharedMatrix());
        }
        EXPECT_EQ(QXDSPEngineContext::current(), outer) << "scopes nest";
        EXPECT_EQ(&inOuter.engineContext(), outer.get());
        EXPECT_EQ(inOuter.amount.address, 0);
        CountingEffect second(kDSPEngineContextRate);
        // The effect in the inner scope registered between these two outer ones, yet this one
        // still gets 1 because the inner context counted it.
        EXPECT_EQ(second.amount.address, 1);
        EXPECT_EQ(outer->addressCounter(), 2);
    }
    EXPECT_EQ(QXDSPEngineContext::current(), fallback);
    // Only inInner counted here; building the matrix in the same scope drew no number.
    EXPECT_EQ(inner->addressCounter(), 1);

    // another thread has its own default
    std::shared_ptr<QXDSPEngineContext> other;
    // Joining before the read makes the other thread's write visible here. The shared pointer also
    // keeps that context alive after its thread ends, so the two addresses compared below belong
    // to two living objects.
    std::thread([&other] { other = QXDSPEngineContext::current(); }).join();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, fallback);
}

TEST(QXDSPEngineContextTest, AnEntityKeepsRegisteringInItsOwnContextAfterTheScope) {
    auto context = std::make_shared<QXDSPEngineContext>();
    std::unique_ptr<CountingEffect> effect;
    {
        const QXDSPEngineContext::Scope scope(context);
        effect = std::make_unique<CountingEffect>(kDSPEngineContextRate);
    }
    // Read after the scope has closed, so this is the thread default's counter, which the late
    // registration must leave alone.
    const int defaultBefore = QXDSPEngineContext::current()->addressCounter();
    QXDSPParameter late;
    effect->initParameter("late", "Late", -1, 0.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.0f, &late);
    // The effect's own parameter took 0 in this context, so the late one takes 1 even though
    // another context is current by now.
    EXPECT_EQ(late.address, 1);
    EXPECT_EQ(context->addressCounter(), 2);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), defaultBefore);

    // the entity keeps its context alive
    std::weak_ptr<QXDSPEngineContext> watch = context;
    // The scope is gone and the weak pointer does not own, so after this the effect alone holds
    // the context. Destroying the effect must then release it, which also shows that no ownership
    // cycle keeps it alive.
    context.reset();
    EXPECT_FALSE(watch.expired());
    effect.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(QXDSPEngineContextTest, EveryInstrumentNumbersItsParametersAlike) {
    // objects built on this thread beforehand move the default counter, never an instrument's
    CountingEffect stray(kDSPEngineContextRate);
    auto first = dspEngineContextMakeInstrument();
    CountingEffect between(kDSPEngineContextRate);
    auto second = dspEngineContextMakeInstrument();
    auto third = dspEngineContextMakeInstrument();

    // An empty list would make the comparisons below pass without checking anything, hence the
    // assertion that follows.
    const std::vector<int> expected = addresses(*first);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(addresses(*second), expected);
    EXPECT_EQ(addresses(*third), expected);
    for (QXDSPInstrument* inst : {second.get(), third.get()}) {
        EXPECT_EQ(inst->volume.address, first->volume.address);
        EXPECT_EQ(inst->pitchbendRangeDown.address, first->pitchbendRangeDown.address);
        EXPECT_EQ(inst->engineContext().addressCounter(), first->engineContext().addressCounter());
    }
    // two voices of one portamento parameter each, then the globals
    EXPECT_EQ(first->midiMode.address, 2);
    EXPECT_NE(&first->engineContext(), &second->engineContext());
    EXPECT_EQ(&first->voices[1]->engineContext(), &first->engineContext());
}

TEST(QXDSPEngineContextTest, VoicesOfOneInstrumentShareRowsAndNoOtherInstrumentDoes) {
    auto a = dspEngineContextMakeInstrument();
    auto b = dspEngineContextMakeInstrument();
    QXDSPVoice& a0 = *a->voices[0];
    QXDSPVoice& a1 = *a->voices[1];
    QXDSPVoice& b0 = *b->voices[0];
    EXPECT_EQ(a0.modMatrix->getMatrixCore(), a1.modMatrix->getMatrixCore());
    // The instrument's own matrix uses the same core as its voices, so a row added through a voice
    // is also a row of the instrument.
    EXPECT_EQ(a0.modMatrix->getMatrixCore(), a->modMatrix->getMatrixCore());
    EXPECT_NE(a0.modMatrix->getMatrixCore(), b0.modMatrix->getMatrixCore());

    // Both voices of the first instrument add the same routing, as each voice of a patch would,
    // while the other instrument adds a different one. The source numbers 11 and 12 tell the two
    // tables apart.
    a0.makeModRouting("LFO", 11, "", "Level", 40, "", 300, 1, 0);
    a1.makeModRouting("LFO", 11, "", "Level", 40, "", 300, 1, 0);
    b0.makeModRouting("ENV", 12, "", "Pitch", 41, "", 300, 1, 0);
    // The pointers are compared, not the contents: both voices must see one row object, not two
    // equal copies.
    EXPECT_EQ(a1.modMatrix->getRowAtIndex(0), a0.modMatrix->getRowAtIndex(0));
    EXPECT_EQ(a0.modMatrix->getRowAtIndex(0)->sourceIndex, 11) << "b's row went into b's table";
    EXPECT_EQ(b0.modMatrix->getRowAtIndex(0)->sourceIndex, 12);

    // a matrix built for an instrument later joins it through its context
    const QXDSPEngineContext::Scope scope(a->sharedEngineContext());
    QXDSPModMatrix extra(64);
    // With the scope installed, sharedMatrix() is the first instrument's, so taking its core gives
    // the new matrix the rows the voices already added.
    extra.setMatrixCore(QXDSPModMatrix::sharedMatrix()->getMatrixCore());
    EXPECT_EQ(extra.getRowAtIndex(0), a0.modMatrix->getRowAtIndex(0));
}

TEST(QXDSPEngineContextTest, GlobalSourcesOfOneInstrumentStayInIt) {
    auto a = dspEngineContextMakeInstrument();
    auto b = dspEngineContextMakeInstrument();
    QXDSPEngineContext& ca = a->engineContext();
    QXDSPEngineContext& cb = b->engineContext();
    ASSERT_NE(ca.globalSourceBuffer[11], nullptr);
    EXPECT_NE(ca.globalSourceBuffer[11], cb.globalSourceBuffer[11]);
    EXPECT_EQ(ca.globalSourceFrames(), QXDSPModMatrix::kBlockSize);

    // a global sequencer of instrument a writes a's buffers, and a's global rows read them
    int counter = 0;
    std::unique_ptr<QXBasicSequencer> seq;
    {
        const QXDSPEngineContext::Scope scope(a->sharedEngineContext());
        // The sequencer joins the instrument's context only because it is built inside this scope;
        // it keeps that context after the scope closes.
        seq = std::make_unique<QXBasicSequencer>(kDSPEngineContextRate, kDSPEngineContextBlock, &counter);
    }
    sequencerState pattern = createSequencerState(1, 8, 0);
    // A reference, so the edits below change the pattern the sequencer will read and not a copy of
    // the row.
    sequencerRow& row = pattern.rows[0];
    row.lastStep = 7;
    row.noteScale = 12.0f;
    row.clockDivider = 1;
    for (int i = 0; i < 8; ++i) row.steps[i].note = 24;
    seq->state = &pattern;
    QXDSPModMatrix& matrix = *a->voices[0]->modMatrix;
    seq->setModMatrix(&matrix, true, true);
    ASSERT_EQ(seq->sourceIndices.size(), 1u);
    const int source = seq->sourceIndices[0];
    // Global sources carry negative indices, and the negated index selects the buffer: a source of
    // -3 would be read from globalSourceBuffer[3].
    ASSERT_LT(source, 0);
    matrix.addRow("seq", source, 50, nullptr, 1.0f, 0, true);
    for (int i = 0; i < 4; ++i) {
        // Moving the clock onto the next step time before each call lets the pattern advance
        // without running audio in between.
        seq->currentTime = seq->nextStepTime;
        seq->runSequencer(0);
    }

    const float written = ca.globalSourceBuffer[static_cast<std::size_t>(-source)][0];
    EXPECT_GT(written, 0.0f);
    // The same slot in the other instrument must still be zero, which shows that equal source
    // numbers do not lead to a common buffer.
    EXPECT_EQ(cb.globalSourceBuffer[static_cast<std::size_t>(-source)][0], 0.0f);
    matrix.runMatrix(kDSPEngineContextBlock);
    // The row was added with a factor of 1, so the destination must hold exactly the value the
    // sequencer wrote.
    EXPECT_EQ(matrix.destinationBuffers[50][0], written);
    // The sequencer points at the pattern, so it has to go before the pattern's storage is
    // released. Left to scope exit, it would outlive the pattern, since it was declared earlier.
    seq.reset();
    destroySequencerState(pattern);
}

TEST(QXDSPEngineContextTest, InstrumentsBuiltOnTwoThreadsAtOnceNumberAlike) {
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<QXDSPInstrument>> built(kThreads);
    std::vector<std::thread> threads;
    // The vector already has its full size and each thread fills its own slot, so the writes need
    // no lock. The index is captured by value because the loop goes on changing it while the
    // threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&built, t] { built[static_cast<std::size_t>(t)] = dspEngineContextMakeInstrument(); });
    for (std::thread& thread : threads) thread.join();
    // Built on the test thread, whose default counter earlier tests may have moved; the addresses
    // must still match those made on fresh threads.
    const auto reference = dspEngineContextMakeInstrument();
    for (const auto& inst : built) {
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(addresses(*inst), addresses(*reference));
        EXPECT_EQ(inst->voices[0]->modMatrix->getMatrixCore(), inst->voices[1]->modMatrix->getMatrixCore());
    }
}

/*
 * Checks how the filter base fills its three parameters in each of its two constructors, and that
 * neither registers them. Given a pointer to a counter, the constructor takes three addresses from
 * it and leaves it advanced; given only a sample rate, it fills the cutoff alone. The engine
 * context's counter is read before and after, since any registration would move it. The last test
 * covers attaching a modulation matrix.
 */
#include "engine/core/QXDSPFilter.h"

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPModMatrix.h"

#include <gtest/gtest.h>

namespace {

// Copies input to output so the class can be instantiated; the tests look only at construction and
// attachment, so no audio runs.
class PassFilter : public QXDSPFilter {
public:
    using QXDSPFilter::QXDSPFilter;
    void reset() override {}
    void runFilter(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) override {
        for (int i = 0; i < frames; ++i) {
            outLeft[i] = inLeft[i];
            outRight[i] = inRight[i];
        }
    }
};

struct Expected {
    const char* identifier;
    const char* name;
    float minimum, maximum, value;
    QXDSPParameterUnit unit;
    QXDSPParameterFlags flags;
};

constexpr Expected kCutoff{"filterCutoff", "Cutoff", 25.0f, 20000.0f, 220.0f, QXDSPParameterUnit::Hertz, 0x50000u};
constexpr Expected kMode{"filterMode", "Mode", 0.0f, 1.0f, 0.0f, QXDSPParameterUnit::Generic, 0xC2000000u};
constexpr Expected kResonance{"filterResonance", "Q", 0.0f, 1.0f, 0.0f, QXDSPParameterUnit::Generic, 0xC2000000u};

void expectFilled(const QXDSPParameter& p, const Expected& e, int address) {
    EXPECT_EQ(p.identifier, e.identifier);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.address, address) << e.identifier;
    EXPECT_EQ(p.minimum, e.minimum) << e.identifier;
    EXPECT_EQ(p.maximum, e.maximum) << e.identifier;
    EXPECT_EQ(p.value, e.value) << e.identifier;
    // Normalized is value over maximum and ignores the minimum: the cutoff of 220 gives 220 /
    // 20000 = 0.011, although its range starts at 25.
    EXPECT_EQ(p.normalized, e.value / e.maximum) << e.identifier;
    EXPECT_EQ(p.unit, e.unit) << e.identifier;
    EXPECT_EQ(p.flags, e.flags) << e.identifier;
    EXPECT_TRUE(p.valueNames.empty()) << e.identifier;
}

}  // namespace

TEST(QXDSPFilterTest, CounterFormFillsThreeConsecutiveAddressesAndRegistersNothing) {
    int counter = 5;
    const int before = QXDSPEngineContext::current()->addressCounter();
    PassFilter filter(44100.0f, &counter);

    expectFilled(filter.filterCutoff, kCutoff, 5);
    // Mode comes before resonance in the numbering, so swapping the order in which they are filled
    // would change the address of each.
    expectFilled(filter.filterMode, kMode, 6);
    expectFilled(filter.filterResonance, kResonance, 7);
    // The caller's counter moves from 5 to 8, ready for the next object to continue, while
    // nextAddress keeps the starting value.
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(filter.nextAddress, 5);
    EXPECT_EQ(filter.sampleRate, 44100.0f);
    EXPECT_EQ(filter.modMatrix, nullptr);

    EXPECT_EQ(filter.numberOfParameters(), 0);
    EXPECT_TRUE(filter.parameters().empty());
    // The cutoff carries address 5 but was never registered, so the filter itself cannot find it;
    // an owner would have to register it.
    EXPECT_EQ(filter.parameterForAddress(5), nullptr);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before) << "unregistered parameters leave the context counter alone";
}

TEST(QXDSPFilterTest, SampleRateFormFillsOnlyTheCutoffAtAddressZero) {
    const int before = QXDSPEngineContext::current()->addressCounter();
    PassFilter filter(48000.0f);

    expectFilled(filter.filterCutoff, kCutoff, 0);
    // This constructor leaves the other two in their default state, with an empty identifier that
    // tells them from filled ones.
    for (const QXDSPParameter* unfilled : {&filter.filterResonance, &filter.filterMode}) {
        EXPECT_TRUE(unfilled->identifier.empty());
        EXPECT_EQ(unfilled->value, 0.0f);
    }
    EXPECT_EQ(filter.sampleRate, 48000.0f);
    EXPECT_EQ(filter.numberOfParameters(), 0);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before);
}

TEST(QXDSPFilterTest, AttachingAMatrixOnlyStoresIt) {
    QXDSPModMatrix matrix(64);
    const int sourcesBefore = matrix.getNumRegisteredSources();
    PassFilter filter(44100.0f);
    filter.setModMatrix(&matrix);
    EXPECT_EQ(filter.modMatrix, &matrix);
    // The matrix does not learn about the filter: attaching stores a pointer and adds no source,
    // so the matrix must outlive any use the filter makes of it.
    EXPECT_EQ(matrix.getNumRegisteredSources(), sourcesBefore);
    EXPECT_EQ(filter.sourceCount, 0);
}

/*
 * Tests an oscillator base class through a stub that renders a constant level. The tests cover the
 * nine parameters it registers, the pair of sources it claims in a modulation matrix, and the
 * two-argument runGenerator, which takes no buffers and renders into that pair. The stub's
 * lastFrames shows whether that form reached the rendering override, and with what length. An
 * oscillator must be attached with setModMatrix before it renders this way, because its source
 * indices come from there.
 */
#include "engine/core/QXDSPOscillator.h"

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPModMatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes +level to the left output and -level to the right, and remembers the block length.
class DcOscillator : public QXDSPOscillator {
public:
    using QXDSPOscillator::QXDSPOscillator;
    using QXDSPOscillator::runGenerator;
    // This override would hide the base's other runGenerator overloads; the using-declaration
    // above keeps the two-argument form callable on the stub.
    void runGenerator(float* outLeft, float* outRight, int frames, float) override {
        lastFrames = frames;
        for (int i = 0; i < frames; ++i) {
            outLeft[i] = level.value;
            // The opposite sign makes swapped or shared channels show up as a wrong value.
            outRight[i] = -level.value;
        }
    }
    // Stays -1 until the override runs, so a render that was skipped differs from one of zero
    // frames.
    int lastFrames = -1;
};

struct DSPOscillatorExpected {
    const char* identifier;
    const char* name;
    float minimum, maximum, value;
    QXDSPParameterUnit unit;
    // Empty except for oscWave, whose five names stand for the whole values 0 to 4.
    std::vector<std::string> valueNames;
    QXDSPParameterFlags flags;
};

// In registration (and so address) order.
const std::vector<DSPOscillatorExpected> kTable = {
    {"oscFreq", "OSC Frequency", 25, 10000, 110, QXDSPParameterUnit::Hertz, {}, 0x50000u},
    {"oscOctave", "OSC Octave", -3, 3, 0, QXDSPParameterUnit::Octaves, {}, 0xC2000000u},
    {"oscSemitones", "OSC Semitones", -12, 12, 0, QXDSPParameterUnit::RelativeSemiTones, {}, 0xC2000000u},
    {"oscCents", "OSC Cents", -100, 100, 0, QXDSPParameterUnit::Cents, {}, 0xC2000000u},
    {"oscWave", "OSC Wave", 0, 4, 0, QXDSPParameterUnit::Indexed, {"Sin", "Saw", "Squ", "Tri", "Noise"}, 0xC2000000u},
    {"oscPulsewidth", "OSC Pulsewidth", 0, 1, 0.5f, QXDSPParameterUnit::Generic, {}, 0xC2000000u},
    {"level", "Level", 0, 1, 0.5f, QXDSPParameterUnit::Generic, {}, 0xC2000000u},
    {"sync", "Sync", 0, 1, 0, QXDSPParameterUnit::Generic, {}, 0xC2000000u},
    {"oscPhaseModulation", "OSC PM", 0, 1, 0, QXDSPParameterUnit::Generic, {}, 0xC2000000u},
};

}  // namespace

TEST(QXDSPOscillatorTest, RegistersItsNineParametersAtConsecutiveAddressesInTableOrder) {
    // Starting at 12 rather than 0 keeps addresses different from list positions, so confusing the
    // two fails the test.
    int counter = 12;
    // The context outlives this oscillator and may already have counted other registrations, so
    // the test checks the difference and not an absolute number.
    const int before = QXDSPEngineContext::current()->addressCounter();
    DcOscillator osc(44100.0f, &counter);

    EXPECT_EQ(counter, 21);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before + 9) << "every registration advances the context counter";
    // The oscillator keeps the first address it was given, while the caller's counter moves on to
    // 12 + 9 = 21.
    EXPECT_EQ(osc.nextAddress, 12);
    EXPECT_TRUE(osc.bipolarOutput);
    EXPECT_EQ(osc.modMatrix, nullptr);

    const std::vector<QXDSPParameter*>& list = osc.parameters();
    // Must be an ASSERT: the loop below indexes the list by table position and would read past a
    // shorter one.
    ASSERT_EQ(list.size(), kTable.size());
    for (size_t i = 0; i < kTable.size(); ++i) {
        const DSPOscillatorExpected& e = kTable[i];
        const QXDSPParameter& p = *list[i];
        SCOPED_TRACE(e.identifier);
        EXPECT_EQ(p.identifier, e.identifier);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.address, 12 + static_cast<int>(i));
        EXPECT_EQ(p.minimum, e.minimum);
        EXPECT_EQ(p.maximum, e.maximum);
        EXPECT_EQ(p.value, e.value);
        // The minimum plays no part: oscFreq gives 110 / 10000 = 0.011 although its range starts
        // at 25.
        EXPECT_EQ(p.normalized, e.value / e.maximum);
        EXPECT_EQ(p.unit, e.unit);
        EXPECT_EQ(p.valueNames, e.valueNames);
        EXPECT_EQ(p.flags, e.flags);
    }
    // The list points at the oscillator's own members, so a change made through it reaches the
    // oscillator.
    EXPECT_EQ(list[0], &osc.oscFreq);
    EXPECT_EQ(list[6], &osc.level);
    EXPECT_EQ(osc.addressForIdentifier("oscPhaseModulation"), 20);
}

TEST(QXDSPOscillatorTest, IndexSuffixesDisplayNamesButNotIdentifiers) {
    struct Case {
        int index;
        const char* suffix;
    };
    // Index 0 leaves the name bare; higher indices append a space and the number.
    for (const Case& c : {Case{0, ""}, Case{1, " 1"}, Case{2, " 2"}}) {
        int counter = 0;
        DcOscillator osc(44100.0f, &counter, c.index);
        const std::vector<QXDSPParameter*>& list = osc.parameters();
        ASSERT_EQ(list.size(), kTable.size());
        for (size_t i = 0; i < kTable.size(); ++i) {
            EXPECT_EQ(list[i]->name, std::string(kTable[i].name) + c.suffix);
            EXPECT_EQ(list[i]->identifier, kTable[i].identifier);
        }
        EXPECT_EQ(osc.instanceIndex, c.index);
    }
    int counter = 0;
    EXPECT_EQ(DcOscillator(44100.0f, &counter, 2).oscFreq.name, "OSC Frequency 2");
}

TEST(QXDSPOscillatorTest, AttachingToAFreshVoiceMatrixRegistersTwoPrivateLocalSources) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    int counter = 0;
    DcOscillator osc(44100.0f, &counter);
    // Set before attaching, since both sources are then expected to carry this name.
    osc.name = "OSC";
    const int publicBefore = matrix.getNumPublicSources();

    osc.setModMatrix(&matrix, false);
    EXPECT_EQ(osc.modMatrix, &matrix);
    EXPECT_EQ(osc.leftSourceIndex, 11);
    EXPECT_EQ(osc.rightSourceIndex, 12);
    // The left index doubles as sourceIndex, and the stereo pair counts as a single source.
    EXPECT_EQ(osc.sourceIndex, 11);
    EXPECT_EQ(osc.sourceCount, 1);
    EXPECT_EQ(matrix.getNameForSource(11), "OSC");
    EXPECT_EQ(matrix.getNameForSource(12), "OSC");
    EXPECT_EQ(matrix.getNumPublicSources(), publicBefore) << "the two-argument form registers non-public sources";
    EXPECT_NE(matrix.sourceBuffers[11], nullptr);
    EXPECT_NE(matrix.sourceBuffers[12], nullptr);

    DcOscillator second(44100.0f, &counter, 1);
    second.setModMatrix(&matrix, false, true);
    // Indices continue after the first oscillator's pair whether or not that pair is public; the
    // public count grows by this pair alone.
    EXPECT_EQ(second.leftSourceIndex, 13);
    EXPECT_EQ(second.rightSourceIndex, 14);
    EXPECT_EQ(matrix.getNumPublicSources(), publicBefore + 2);
}

TEST(QXDSPOscillatorTest, RendersStraightIntoItsOwnSourceBuffers) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    int counter = 0;
    DcOscillator first(44100.0f, &counter);
    DcOscillator second(44100.0f, &counter, 1);
    first.setModMatrix(&matrix, false, false);
    second.setModMatrix(&matrix, false, false);
    // 0.25 and 0.75 are exact in binary, so the samples can be compared with ==, and their
    // difference shows that each oscillator fills its own pair.
    first.level = 0.25f;
    second.level = 0.75f;

    const int frames = 256;
    first.runGenerator(frames, 120.0f);
    second.runGenerator(frames, 120.0f);
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(matrix.sourceBuffers[11][i], 0.25f);
        ASSERT_EQ(matrix.sourceBuffers[12][i], -0.25f);
        ASSERT_EQ(matrix.sourceBuffers[13][i], 0.75f);
        ASSERT_EQ(matrix.sourceBuffers[14][i], -0.75f);
    }
    // Frame 256 is the first one after the block, so kBlockSize has to be larger than 256 for this
    // read.
    EXPECT_EQ(matrix.sourceBuffers[11][frames], 0.0f) << "nothing past the block";
}

TEST(QXDSPOscillatorTest, WithoutLocalSourceBuffersTheMatrixFormRendersNothing) {
    int counter = 0;
    DcOscillator unattached(44100.0f, &counter);
    unattached.runGenerator(64, 120.0f);
    EXPECT_EQ(unattached.lastFrames, -1);

    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    DcOscillator global(44100.0f, &counter);
    global.setModMatrix(&matrix, true);
    // A global attachment gives negative indices, which name no local buffer, so the render below
    // leaves lastFrames at -1.
    EXPECT_EQ(global.leftSourceIndex, -11);
    EXPECT_EQ(global.rightSourceIndex, -12);
    EXPECT_EQ(global.sourceIndex, -11);
    global.runGenerator(64, 120.0f);
    EXPECT_EQ(global.lastFrames, -1);
}

// The override writes as many floats as it is told to, so the length has to be cut before the
// call: min(100, 64) = 64.
TEST(QXDSPOscillatorTest, ABlockLongerThanTheSourceBuffersIsCutToTheirLength) {
    QXDSPModMatrix matrix(64);
    int counter = 0;
    DcOscillator osc(44100.0f, &counter);
    osc.setModMatrix(&matrix, false);
    osc.runGenerator(100, 120.0f);
    EXPECT_EQ(osc.lastFrames, 64);
}

#include "engine/core/QXDSPVoice.h"

#include "engine/core/QXDSPEngineContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/SineTestVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <map>
#include <vector>

namespace {

constexpr float kDSPVoiceRate = 44100.0f;
constexpr int kMaxFrames = 512;
const float kDSPVoiceNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Records what the forwarding gate operations finally call.
class RecordingVoice : public SineTestVoice {
public:
    using SineTestVoice::SineTestVoice;
    void setGateWithNote(int g, int n, int v) override {
        calls.push_back({g, n, v});
        SineTestVoice::setGateWithNote(g, n, v);
    }
    std::vector<std::vector<int>> calls;
};

class NamedSource : public QXDSPEntity {
public:
    NamedSource(const std::string& displayName, std::vector<int> indices, bool bipolar) : QXDSPEntity(kDSPVoiceRate) {
        name = displayName;
        bipolarOutput = bipolar;
        sourceIndices = indices;
        sourceIndex = indices.front();
        sourceCount = static_cast<int>(indices.size());
    }
};

class QXDSPVoiceTest : public ::testing::Test {
protected:
    // Voices adopt the shared row table when they are built: a fresh table first, then the voice.
    void SetUp() override {
        QXDSPModMatrix::initSingleton();
        voice = std::make_unique<SineTestVoice>(kDSPVoiceRate, kMaxFrames, 0);
    }

    // Runs the voice for `frames` frames in blocks and returns the note source of the last block.
    std::vector<float> run(QXDSPVoice& v, int frames, int block = 256) {
        std::vector<float> last;
        while (frames > 0) {
            const int n = std::min(frames, block);
            v.runGenerator(nullptr, nullptr, n, 120.0f);
            last.assign(v.modMatrix->sourceBuffers[1], v.modMatrix->sourceBuffers[1] + n);
            frames -= n;
        }
        return last;
    }

    float source(int index, int frame) const { return voice->modMatrix->sourceBuffers[index][frame]; }

    std::unique_ptr<SineTestVoice> voice;
};

}  // namespace

TEST_F(QXDSPVoiceTest, ConstructionRegistersPortamentoAndAdoptsTheSharedRowTable) {
    auto v = std::make_unique<SineTestVoice>(kDSPVoiceRate, kMaxFrames, 40);
    EXPECT_EQ(v->parameterForAddress(40), &v->portamentoTime);
    EXPECT_EQ(v->portamentoTime.identifier, "portamentoTime");
    EXPECT_EQ(v->portamentoTime.name, "Portamento");
    EXPECT_EQ(v->portamentoTime.flags, 0x50000u);
    EXPECT_EQ(v->portamentoTime.maximum, 1.0f);
    EXPECT_EQ(v->portamentoTime.value, 0.0f);
    EXPECT_EQ(v->nextAddress, 41);
    EXPECT_EQ(v->maxFrames, kMaxFrames);
    EXPECT_EQ(v->currentSampleRate, kDSPVoiceRate);
    EXPECT_EQ(v->targetFrequency, 220.0f);
    EXPECT_EQ(v->glideStartFrequency, 220.0f);
    EXPECT_EQ(v->pitchBendRange, 48.0f);
    EXPECT_FLOAT_EQ(v->samplePeriod, 1.0f / kDSPVoiceRate);
    ASSERT_NE(v->modMatrix, nullptr);
    EXPECT_EQ(v->modMatrix->blockSize, QXDSPModMatrix::kBlockSize);
    EXPECT_EQ(v->modMatrix->getMatrixCore(), QXDSPModMatrix::sharedMatrix()->getMatrixCore());

    v->prepare(48000.0f, 1024);
    EXPECT_EQ(v->currentSampleRate, 48000.0f);
    EXPECT_EQ(v->maxFrames, 1024);
    EXPECT_FLOAT_EQ(v->samplePeriod, 1.0f / 48000.0f);  // the glide follows the rate
}

TEST_F(QXDSPVoiceTest, NotesBecomeFrequencies) {
    const struct {
        int note;
        float hz;
    } cases[] = {{69, 440.0f}, {60, 261.6256f}, {0, 8.1758f}, {81, 880.0f}, {57, 220.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_NEAR(QXDSPVoice::noteHz(c.note), c.hz, c.hz * 1e-6);
        voice->setGateWithNote(1, c.note, 100);
        EXPECT_EQ(voice->targetFrequency, QXDSPVoice::noteHz(c.note));
        EXPECT_EQ(voice->note, c.note);
    }
    EXPECT_EQ(QXDSPVoice::noteHz(69), 440.0f);
    // every note, those past the MIDI range too, has the bits of the formula in double
    const double r = std::pow(2.0, 1.0 / 12.0);
    for (int note = -24; note < 152; ++note)
        EXPECT_EQ(QXDSPVoice::noteHz(note), static_cast<float>(220.0 * std::pow(r, 3.0) * std::pow(0.5, 5.0) *
                                                               std::pow(r, static_cast<double>(note))))
            << note;
}

TEST_F(QXDSPVoiceTest, SmoothingCoefficientsAt44100) {
    EXPECT_FLOAT_EQ(voice->fastSmoothing, 0.99387616f);
    EXPECT_FLOAT_EQ(voice->mediumSmoothing, 0.9955346f);
    EXPECT_FLOAT_EQ(voice->slowSmoothing, 0.99759310f);
}

TEST_F(QXDSPVoiceTest, RunGeneratorSmoothsControlsIntoBuiltInSources) {
    voice->setGateWithNote(1, 69, 100);
    voice->setPressure(50.0f);
    voice->setMIDICC(74, 30);
    EXPECT_TRUE(voice->notePending);
    voice->runGenerator(nullptr, nullptr, 1, 120.0f);
    EXPECT_TRUE(voice->newNote);
    EXPECT_FALSE(voice->notePending);
    EXPECT_EQ(source(1, 0), 440.0f);
    // one step of s = c * (s - x) + x from 0
    const auto step = [](float c, float x) { return c * (0.0f - x) + x; };
    EXPECT_EQ(source(2, 0), step(voice->slowSmoothing, 100.0f));
    EXPECT_EQ(source(5, 0), step(voice->fastSmoothing, 50.0f));
    EXPECT_EQ(source(6, 0), step(voice->fastSmoothing, 30.0f));
    EXPECT_EQ(source(8, 0), step(voice->mediumSmoothing, 1.0f));

    // each control has 0.1 % of its step left after its time: 25.5 ms, 35 ms, 65 ms
    voice->runGenerator(nullptr, nullptr, 2866, 120.0f);
    EXPECT_NEAR(source(2, 2865), 99.9f, 0.01f);
    EXPECT_NEAR(source(8, 1541), 0.999f, 1e-4f);
    EXPECT_NEAR(source(5, 1124), 49.95f, 0.01f);

    voice->setGateWithNote(0, 69, 0);
    voice->runGenerator(nullptr, nullptr, 1543, 120.0f);
    EXPECT_NEAR(source(8, 1542), 0.001f, 1e-4f);
    EXPECT_EQ(source(1, 1542), 440.0f);  // the note stays after the release
}

TEST_F(QXDSPVoiceTest, WithoutPortamentoTheNoteJumps) {
    voice->setGateWithNote(1, 60, 100);
    run(*voice, 64);
    voice->setGateWithNote(0, 60, 0);
    voice->setGateWithNote(1, 72, 100);
    voice->runGenerator(nullptr, nullptr, 16, 120.0f);
    EXPECT_EQ(source(1, 0), QXDSPVoice::noteHz(72));
    EXPECT_EQ(voice->glideProgress, 0.0f);
}

TEST_F(QXDSPVoiceTest, GlideMovesLinearlyInSemitones) {
    voice->portamentoTime = 0.5f;
    voice->setGateWithNote(1, 57, 100);  // 220 Hz
    voice->setGateWithNote(0, 57, 0);    // glide start = the released note
    EXPECT_EQ(voice->glideStartFrequency, 220.0f);
    voice->setGateWithNote(1, 69, 100);  // to 440 Hz, an octave up
    voice->runGenerator(nullptr, nullptr, 1, 120.0f);
    EXPECT_FLOAT_EQ(voice->glideProgress, 1.0f / 22050.0f);

    const std::vector<float> half = run(*voice, 11024);  // half way: progress 0.5, half an octave
    EXPECT_NEAR(voice->glideProgress, 0.5f, 1e-4f);
    EXPECT_NEAR(half.back(), 220.0f * std::pow(2.0f, voice->glideProgress), 0.01f);
    EXPECT_NEAR(half.back(), 311.127f, 0.05f);

    run(*voice, 11100);
    EXPECT_EQ(voice->glideProgress, 1.0f);
    const std::vector<float> last = run(*voice, 64);
    EXPECT_NEAR(last.back(), 440.0f, 0.01f);
}

// A first note has no note to glide from, whichever operation starts it; the next glides from it.
TEST_F(QXDSPVoiceTest, FirstNoteStartsAtItsPitchAndTheNextGlidesFromIt) {
    using Start = void (*)(QXDSPVoice&, int);
    const Start starts[] = {
        [](QXDSPVoice& v, int note) { v.setGateWithNote(1, note, 100); },
        [](QXDSPVoice& v, int note) { v.setGateWithNoteAndPitchbend(1, note, 100, 0.0f); },
        [](QXDSPVoice& v, int note) { v.setNote(note); },
    };
    for (const Start start : starts) {
        voice.reset();
        SetUp();
        voice->portamentoTime = 0.1f;
        voice->setGateWithNote(0, 0, 0);  // a release before any note leaves no glide start
        start(*voice, 81);                // 880 Hz
        voice->runGenerator(nullptr, nullptr, 4, 120.0f);
        EXPECT_EQ(source(1, 0), 880.0f);
        EXPECT_EQ(source(1, 3), 880.0f);
        voice->setGateWithNote(0, 81, 0);
        start(*voice, 69);
        voice->runGenerator(nullptr, nullptr, 4, 120.0f);
        EXPECT_LT(source(1, 0), 880.0f);
        EXPECT_GT(source(1, 0), 870.0f);
        EXPECT_LT(source(1, 3), source(1, 0));
    }
}

TEST_F(QXDSPVoiceTest, LegatoNoteGlidesFromTheSoundingNote) {
    voice->portamentoTime = 0.5f;
    voice->setGateWithNote(1, 69, 100);
    run(*voice, 30000);
    voice->setNote(81);
    EXPECT_TRUE(voice->notePending);
    EXPECT_EQ(voice->gate, 1);
    EXPECT_EQ(voice->glideStartFrequency, 440.0f);
    EXPECT_EQ(voice->targetFrequency, 880.0f);
    EXPECT_EQ(voice->glideProgress, 0.0f);
    voice->runGenerator(nullptr, nullptr, 1, 120.0f);
    EXPECT_NEAR(source(1, 0), 440.0f, 0.1f);
}

TEST_F(QXDSPVoiceTest, PitchBendBecomesAnOffsetInWholeHertzRoundedUp) {
    voice->pitchBendRange = 2.0f;
    voice->setGateWithNote(1, 69, 100);
    voice->setPitchbend(1.0f);
    EXPECT_EQ(voice->pitchBendOffset, 54.0f);  // 493.88 - 440
    voice->setPitchbend(-1.0f);
    EXPECT_EQ(voice->pitchBendOffset, -48.0f);  // -48.005 rounded up
    voice->addPitchbend(1.0f, 2);
    EXPECT_EQ(voice->extraPitchBendOffset, 54.0f);

    voice->runGenerator(nullptr, nullptr, 2000, 120.0f);
    EXPECT_NEAR(source(4, 1999), 6.0f, 0.01f);  // both offsets are smoothed together
}

// A bend is held in semitones: its offset in hertz follows every new target frequency.
TEST_F(QXDSPVoiceTest, AHeldBendFollowsEachNewTarget) {
    voice->pitchBendRange = 2.0f;
    voice->setPitchbend(1.0f);              // at the 220 Hz the voice starts with
    EXPECT_EQ(voice->pitchBendOffset, 27.0f);  // 246.94 - 220, rounded up
    voice->addPitchbend(-1.0f, 12);
    EXPECT_EQ(voice->extraPitchBendOffset, -110.0f);
    voice->setNote(69);
    EXPECT_EQ(voice->pitchBendOffset, 54.0f);  // 493.88 - 440
    EXPECT_EQ(voice->extraPitchBendOffset, -220.0f);
    voice->setGateWithNoteAndPitchbend(1, 81, 100, 1.0f);
    EXPECT_EQ(voice->pitchBendOffset, 108.0f);  // 987.77 - 880
    EXPECT_EQ(voice->extraPitchBendOffset, -440.0f);
    voice->setGateWithNote(1, 57, 100);         // clears its own bend, keeps the extra one
    EXPECT_EQ(voice->pitchBendOffset, 0.0f);
    EXPECT_EQ(voice->extraPitchBendOffset, -110.0f);
    voice->setNote(69);
    EXPECT_EQ(voice->pitchBendOffset, 0.0f);
}

// A note starts at its bend, and so do bends set before it renders; once it sounds they glide.
TEST_F(QXDSPVoiceTest, GateOnClearsOrSetsTheBendByOperation) {
    voice->pitchBendRange = 2.0f;
    voice->pitchBendOffset = 54.0f;
    voice->smoothedPitchBend = 30.0f;
    voice->setGateWithNote(1, 69, 100);
    EXPECT_EQ(voice->pitchBendOffset, 0.0f);
    EXPECT_EQ(voice->smoothedPitchBend, 0.0f);

    voice->smoothedPitchBend = 30.0f;
    voice->setGateWithNoteAndPitchbend(1, 69, 90, 1.0f, 5);
    EXPECT_EQ(voice->channel, 5);
    EXPECT_EQ(voice->pitchBendOffset, 54.0f);
    EXPECT_EQ(voice->smoothedPitchBend, 54.0f);
    EXPECT_EQ(voice->velocity, 90.0f);
    voice->setPitchbend(-1.0f);
    EXPECT_EQ(voice->smoothedPitchBend, voice->pitchBendOffset);
    voice->runGenerator(nullptr, nullptr, 16, 120.0f);
    const float sounding = voice->smoothedPitchBend;
    voice->setPitchbend(1.0f);
    EXPECT_EQ(voice->smoothedPitchBend, sounding);

    voice->setGateWithNoteAndPitchbend(0, 40, 0, 0.0f);
    EXPECT_EQ(voice->gate, 0);
    EXPECT_EQ(voice->note, 69);
    EXPECT_EQ(voice->glideStartFrequency, 440.0f);
}

TEST_F(QXDSPVoiceTest, SampleTimeFormsEndInSetGateWithNote) {
    RecordingVoice v(kDSPVoiceRate, kMaxFrames, 0);
    v.setGateWithNoteAndSampleTime(1, 60, 90, 12.7);
    v.setGateWithNoteAndSampleTime(0, 61, 10, 5, 99);
    v.setGateWithNoteAndSampleTime(1, 62, 20, 7);
    EXPECT_EQ(v.calls, (std::vector<std::vector<int>>{{1, 60, 90}, {0, 61, 10}, {1, 62, 20}}));
}

TEST_F(QXDSPVoiceTest, ControllersOneAnd74AreTheOnlyOnesHandled) {
    voice->setMIDICC(11, 100);
    voice->setMIDICC(7, 100);
    EXPECT_EQ(voice->modWheel, 0.0f);
    EXPECT_EQ(voice->slide, 0.0f);
    EXPECT_EQ(source(3, 0), 0.0f);

    voice->setMIDICC(1, 64);
    EXPECT_EQ(voice->modWheel, 64.0f);
    EXPECT_EQ(source(3, 0), 64.0f);
    EXPECT_EQ(source(3, kMaxFrames - 1), 64.0f);
    EXPECT_EQ(source(3, kMaxFrames), 0.0f);  // filled for the block capacity only

    voice->setMIDICC(74, 33);
    EXPECT_EQ(voice->slide, 33.0f);

    // a block capacity above the matrix's buffers fills them and no further
    voice->prepare(kDSPVoiceRate, 100000);
    voice->setMIDICC(1, 5);
    EXPECT_EQ(source(3, QXDSPModMatrix::kBlockSize - 1), 5.0f);
}

TEST_F(QXDSPVoiceTest, MakeModRoutingMakesDepthParameterAndRow) {
    voice->makeModRouting("LFO 1", 9, "ignored", "Cutoff", 31, "ignored", 300, 2, 3);
    QXDSPParameter* depth = voice->parameterForAddress(300);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->identifier, "9 > 31");
    EXPECT_EQ(depth->identifier.size(), 6u);
    EXPECT_EQ(depth->name, "LFO 1 > Cutoff");
    EXPECT_EQ(depth->minimum, -1.0f);
    EXPECT_EQ(depth->maximum, 1.0f);
    EXPECT_EQ(depth->value, 0.0f);
    EXPECT_EQ(depth->unit, QXDSPParameterUnit::Generic);
    EXPECT_EQ(depth->flags, kQXDSPParameterStandardFlags);

    QXDSPModMatrix::modMatrixRow* row = voice->modMatrix->getRowAtIndex(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->sourceIndex, 9);
    EXPECT_EQ(row->destinationIndex, 31);
    EXPECT_EQ(row->depth, depth);
    EXPECT_EQ(row->amount, 2.0f);
    EXPECT_EQ(row->transform, 3);
    EXPECT_EQ(row->identifier, "");
    EXPECT_FALSE(row->global);

    // the second voice makes the same identifier and receives the first voice's row
    SineTestVoice second(kDSPVoiceRate, kMaxFrames, 0);
    second.makeModRouting("LFO 1", 9, "", "Cutoff", 31, "", 300, 2, 3);
    EXPECT_EQ(second.parameterForAddress(300)->identifier, "9 > 31");
    EXPECT_EQ(second.modMatrix->getRowAtIndex(0), row);
    EXPECT_EQ(row->depth, depth);

    // the flagged form names the row after the depth parameter and may mark it global
    const int counter = voice->engineContext().addressCounter();
    voice->makeModRouting("ENV", 12, "", "Level", 40, "", 0x2000000u, -1, 1, 0, true);
    QXDSPModMatrix::modMatrixRow* named = voice->modMatrix->getRowWithIdentifier("12 > 40");
    EXPECT_EQ(named->depth->address, counter);  // a negative address draws from the counter
    EXPECT_EQ(named->depth->flags, 0x2000000u);
    EXPECT_EQ(named->destination.name, "Level");
    EXPECT_EQ(named->destination.index, 40);
    EXPECT_TRUE(named->global);
    EXPECT_EQ(voice->modDepthParameters.size(), 2u);
}

TEST_F(QXDSPVoiceTest, GlobalSourceRoutingsCoverEveryOutputAndDestination) {
    QXDSPParameter cutoff;
    QXDSPParameter level;
    voice->initParameter("filterCutoff", "Cutoff", 5, 25.0f, 20000.0f, {}, QXDSPParameterUnit::Hertz, 220.0f, &cutoff);
    voice->initParameter("level", "Level", 6, 0.0f, 10.0f, {}, QXDSPParameterUnit::Generic, 1.0f, &level);
    voice->modDestinations = {&cutoff, &level};
    NamedSource lfo("LFO", {-11, -12}, true);
    NamedSource seq("SEQ", {-13, -14}, false);
    NamedSource osc("OSC", {-15}, true);
    voice->addModRoutingsForGlobalSources({&lfo, &seq, &osc});

    const struct {
        int address;
        const char* name;
        int source;
        float amount;
        int transform;
    } expected[] = {
        {512, "LFO A > Cutoff", -11, 1.0f, 0}, {513, "LFO A > Level", -11, 10.0f, 0},
        {514, "LFO B > Cutoff", -12, 1.0f, 0}, {515, "LFO B > Level", -12, 10.0f, 0},
        {516, "SEQ0 > Cutoff", -13, 1.0f, 0},  {517, "SEQ0 > Level", -13, 10.0f, 0},
        {518, "SEQ1 > Cutoff", -14, 1.0f, 0},  {519, "SEQ1 > Level", -14, 10.0f, 0},
        {520, "OSC > Cutoff", -15, 1.0f, 2},   {521, "OSC > Level", -15, 10.0f, 2},
    };
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(expected[k].name);
        QXDSPParameter* depth = voice->parameterForAddress(expected[k].address);
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(depth->name, expected[k].name);
        QXDSPModMatrix::modMatrixRow* row = voice->modMatrix->getRowAtIndex(k);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->depth, depth);
        EXPECT_EQ(row->sourceIndex, expected[k].source);
        EXPECT_EQ(row->amount, expected[k].amount);
        EXPECT_EQ(row->transform, expected[k].transform);
        EXPECT_TRUE(row->global);
    }
}

// A zero or non-finite frequency gives no bend and a glide that plays the target, never NaN.
TEST_F(QXDSPVoiceTest, ZeroOrNonFiniteFrequenciesKeepBendAndGlideFinite) {
    for (float f : {0.0f, kDSPVoiceNaN, kInf}) {
        SCOPED_TRACE(f);
        voice->targetFrequency = f;
        voice->setPitchbend(1.0f);
        EXPECT_EQ(voice->pitchBendOffset, 0.0f);
        voice->addPitchbend(-1.0f, 12);
        EXPECT_EQ(voice->extraPitchBendOffset, 0.0f);
    }

    voice->portamentoTime = 0.2f;
    voice->setGateWithNote(1, 69, 100);
    voice->glideStartFrequency = 0.0f;
    std::vector<float> pitch = run(*voice, 512);
    EXPECT_TRUE(testing_signal::allFinite(pitch));
    EXPECT_EQ(pitch.back(), 440.0f);
    EXPECT_GT(voice->glideProgress, 0.0f);

    voice->glideStartFrequency = 440.0f;
    voice->targetFrequency = kDSPVoiceNaN;
    pitch = run(*voice, 512);
    EXPECT_TRUE(testing_signal::allFinite(pitch));

    voice->glideStartFrequency = kInf;
    voice->targetFrequency = 330.0f;
    pitch = run(*voice, 512);
    EXPECT_EQ(pitch.back(), 330.0f);
}

TEST_F(QXDSPVoiceTest, VoiceWithoutMatrixStillSmooths) {
    voice->setGateWithNote(1, 60, 127);
    QXDSPModMatrix* matrix = voice->modMatrix;
    voice->modMatrix = nullptr;
    voice->setMIDICC(1, 80);
    voice->runGenerator(nullptr, nullptr, 100, 120.0f);
    EXPECT_GT(voice->smoothedVelocity, 0.0f);
    EXPECT_GT(voice->smoothedGate, 0.0f);
    EXPECT_EQ(matrix->sourceBuffers[1][0], 0.0f);
    EXPECT_EQ(matrix->sourceBuffers[3][0], 0.0f);
    voice->modMatrix = matrix;
}

TEST_F(QXDSPVoiceTest, RunGeneratorAllocatesNothingAndCutsLongBlocks) {
    voice->portamentoTime = 0.3f;
    voice->setGateWithNote(1, 64, 100);
    testing_alloc::AllocationScope scope;
    voice->runGenerator(nullptr, nullptr, 4096, 120.0f);
    voice->runGenerator(nullptr, nullptr, 100000, 120.0f);  // cut to the matrix's 4096 frames
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(QXDSPVoiceTest, SineTestVoiceSoundsAtTheNotePitchWhileGated) {
    voice->setGateWithNote(1, 69, 127);
    std::vector<float> left(4096, 0.0f);
    std::vector<float> right(4096, 0.0f);
    voice->runGenerator(left.data(), right.data(), 4096, 120.0f);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(left, kDSPVoiceRate), 440.0, 0.5);
    EXPECT_NEAR(testing_signal::peak(left), 1.0f, 1e-3f);
    EXPECT_EQ(left, right);

    voice->setGateWithNote(1, 57, 64);
    std::fill(left.begin(), left.end(), 0.0f);
    voice->runGenerator(left.data(), right.data(), 4096, 120.0f);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(left, kDSPVoiceRate), 220.0, 0.5);
    EXPECT_NEAR(testing_signal::rms(left), 64.0 / 127.0 / std::sqrt(2.0), 0.01);

    voice->setGate(0);
    std::fill(left.begin(), left.end(), 0.0f);
    voice->runGenerator(left.data(), nullptr, 4096, 120.0f);
    EXPECT_TRUE(testing_signal::allZero(left));
    EXPECT_EQ(voice->renderCount, 3);
    voice->reset();
    EXPECT_EQ(voice->resetCount, 1);
}

namespace {

// A voice whose own code reads its expression only through its matrix, and destination 30 so that
// a value changed inside a slice reaches it at its frame.
class HoldingVoice : public SineTestVoice {
public:
    HoldingVoice(float sampleRate, int maxFrames, int addressBase) : SineTestVoice(sampleRate, maxFrames, addressBase) {
        takesHeldValues.set(30);
    }
    const std::bitset<QXDSPModMatrix::kSlots>* heldValueDestinations() const override { return &takesHeldValues; }
    std::bitset<QXDSPModMatrix::kSlots> takesHeldValues;
    using QXDSPVoice::rerunSources;
    using QXDSPVoice::rewindSources;
};

// The expression sources of a voice over its last block: pressure, wheel, pitch wheel, slide.
std::vector<std::vector<float>> expressionSources(const QXDSPVoice& v, int frames) {
    std::vector<std::vector<float>> out;
    for (int slot : {kModSourcePressure, kModSourceModWheel, kModSourcePitchWheel, kModSourceSlide})
        out.emplace_back(v.modMatrix->sourceBuffers[slot], v.modMatrix->sourceBuffers[slot] + frames);
    return out;
}

// One change of expression: pressure, the wheel, the slide, a bend (at the range in force) or the
// second bend (at range 12).
struct Expression {
    enum Kind { kPressure, kWheel, kSlide, kBend, kExtraBend } kind;
    float value;
    void apply(QXDSPVoice& v) const {
        switch (kind) {
            case kPressure: v.setPressure(value); break;
            case kWheel: v.setMIDICC(1, static_cast<int>(value)); break;
            case kSlide: v.setMIDICC(74, static_cast<int>(value)); break;
            case kBend: v.setPitchbend(value); break;
            case kExtraBend: v.addPitchbend(value, 12); break;
        }
    }
};

}  // namespace

// Expression held for frames inside a render lands on those frames: the built-in sources come out
// bit for bit as from a render cut at each value, and so does the next block. A bend keeps the
// range in force when it came, whatever range a later one finds.
TEST_F(QXDSPVoiceTest, HeldExpressionLandsOnItsFramesAsInARenderCutThere) {
    HoldingVoice held(kDSPVoiceRate, kMaxFrames, 0);
    HoldingVoice cut(kDSPVoiceRate, kMaxFrames, 0);
    HoldingVoice unread(kDSPVoiceRate, kMaxFrames, 0);  // its routings switched off
    EXPECT_FALSE(voice->canHold()) << "a voice that reads the values itself";
    // routings read the pressure, the wheel and the slide (the pitch wheel is always written)
    int address = 900;
    std::map<HoldingVoice*, std::vector<QXDSPParameter*>> depths;
    for (HoldingVoice* v : {&held, &cut, &unread})
        for (const int source : {kModSourcePressure, kModSourceModWheel, kModSourceSlide}) {
            v->makeModRouting("S", source, "", "D", 30, "", address++, 1, kModTransformLinear);
            depths[v].push_back(v->modDepthParameters.back().get());
            if (v != &unread) depths[v].back()->value = 0.5f;
        }
    for (HoldingVoice* v : {&held, &cut, &unread}) {
        v->setGateWithNote(1, 60, 100);
        v->setPressure(40.0f);
        v->runGenerator(nullptr, nullptr, 256, 120.0f);
    }
    using E = Expression;
    // (frame in the slice, range, change): frames 0 to 255 of a slice from host frame 1000
    const std::vector<std::tuple<int, float, E>> changes = {
        {0, 2.0f, {E::kSlide, 30.0f}},     {100, 2.0f, {E::kPressure, 90.0f}}, {100, 2.0f, {E::kWheel, 77.0f}},
        {100, 2.0f, {E::kBend, 0.5f}},     {140, 12.0f, {E::kBend, -0.25f}},   {150, 2.0f, {E::kExtraBend, 0.3f}},
        {180, 2.0f, {E::kPressure, 20.0f}}, {180, 2.0f, {E::kWheel, 5.0f}},     {220, 2.0f, {E::kSlide, 100.0f}},
    };
    ASSERT_TRUE(held.canHold());
    held.sliceSampleTime = 1000.0;
    for (const auto& [frame, range, change] : changes) {
        held.holdControlsAt(1000.0 + frame);
        held.pitchBendRange = range;
        change.apply(held);
    }
    held.endHolding();
    EXPECT_EQ(held.pressure, 40.0f) << "held until its frame";
    EXPECT_EQ(held.modWheel, 0.0f);
    EXPECT_EQ(held.pitchBendOffset, 0.0f);
    held.runGenerator(nullptr, nullptr, 256, 120.0f);
    const std::vector<std::vector<float>> heldBlock = expressionSources(held, 256);

    std::vector<std::vector<float>> cutBlock(4);
    int done = 0;
    const auto renderTo = [&](int frame) {
        if (frame <= done) return;
        cut.runGenerator(nullptr, nullptr, frame - done, 120.0f);
        const std::vector<std::vector<float>> part = expressionSources(cut, frame - done);
        for (std::size_t k = 0; k < part.size(); ++k) cutBlock[k].insert(cutBlock[k].end(), part[k].begin(), part[k].end());
        done = frame;
    };
    for (const auto& [frame, range, change] : changes) {
        renderTo(frame);
        cut.pitchBendRange = range;
        change.apply(cut);
    }
    renderTo(256);
    EXPECT_EQ(heldBlock, cutBlock);
    EXPECT_NE(heldBlock[2][139], heldBlock[2][255]) << "both bends heard";
    for (float QXDSPVoice::*field : {&QXDSPVoice::pressure, &QXDSPVoice::modWheel, &QXDSPVoice::slide,
                                     &QXDSPVoice::pitchBendOffset, &QXDSPVoice::extraPitchBendOffset})
        EXPECT_EQ(held.*field, cut.*field);

    // the next block reads the wheel whole, also in buffers laid out anew; a value held for a
    // voice that did not render is taken when the render ends
    held.takeHeldControls();
    for (HoldingVoice* v : {&held, &cut}) v->runGenerator(nullptr, nullptr, 256, 120.0f);
    EXPECT_EQ(expressionSources(held, 256), expressionSources(cut, 256));
    for (HoldingVoice* v : {&held, &cut}) {
        v->prepare(kDSPVoiceRate, 128);
        v->runGenerator(nullptr, nullptr, 128, 120.0f);
    }
    EXPECT_EQ(expressionSources(held, 128), expressionSources(cut, 128));
    EXPECT_EQ(expressionSources(held, 128)[1], std::vector<float>(128, 5.0f)) << "the wheel after the new layout";
    held.holdControlsAt(5000.0);
    held.setPressure(3.0f);
    held.pitchBendRange = 12.0f;
    held.setPitchbend(1.0f);
    held.endHolding();
    held.takeHeldControls();
    EXPECT_EQ(held.pressure, 3.0f);
    EXPECT_EQ(held.pitchBendSemitones, 12.0f);

    // a switched-on routing into a destination that takes no held value stops the holding
    EXPECT_TRUE(held.canHold());
    held.makeModRouting("PRESS", kModSourcePressure, "", "E", 31, "", address++, 1, kModTransformLinear);
    held.modDepthParameters.back()->value = 0.5f;
    EXPECT_FALSE(held.canHold());

    // a pressure no switched-on routing reads follows its target at once; read, it glides
    unread.runGenerator(nullptr, nullptr, 64, 120.0f);
    unread.holdControlsAt(unread.sliceSampleTime + 10.0);
    unread.setPressure(90.0f);
    unread.endHolding();
    unread.runGenerator(nullptr, nullptr, 64, 120.0f);
    EXPECT_EQ(unread.smoothedPressure, 90.0f);
    depths[&unread][0]->value = 0.5f;
    unread.setPressure(10.0f);
    unread.runGenerator(nullptr, nullptr, 64, 120.0f);
    EXPECT_GT(unread.smoothedPressure, 10.0f) << "read: smoothed from 90";
    const float* pressure = unread.modMatrix->sourceBuffers[kModSourcePressure];
    EXPECT_LT(pressure[0], 90.0f);
    EXPECT_GT(pressure[0], pressure[63]);
    EXPECT_EQ(pressure[63], unread.smoothedPressure);
}

// A note set inside a slice's render, after the slice's sources were written, takes them from its
// frame on: while a glide runs, with pressure held before and after it, at the slice's first frame
// and twice in one slice, the six sources and the smoothers come out bit for bit as from a render
// cut at each note.
TEST_F(QXDSPVoiceTest, ANoteSetInsideTheRenderTakesTheSourcesFromItsFrame) {
    struct Case {
        const char* what;
        std::vector<int> noteFrames;  // notes 67, 69, ... at these frames of one 256-frame slice
        std::vector<std::pair<int, Expression>> held;  // held values at their frames
    };
    const Case cases[] = {
        {"one note while gliding, pressure held around it",
         {100},
         {{60, {Expression::kPressure, 90.0f}}, {180, {Expression::kPressure, 20.0f}}}},
        {"a note at the slice's first frame", {0}, {{30, {Expression::kPressure, 70.0f}}}},
        {"two notes in one slice", {100, 150}, {{120, {Expression::kPressure, 10.0f}}}},
        // the note clears the bend held before it, not the one after; the slide goes on
        {"bends and the slide around a note",
         {100},
         {{40, {Expression::kBend, 0.5f}},
          {60, {Expression::kSlide, 90.0f}},
          {100, {Expression::kExtraBend, 0.2f}},
          {130, {Expression::kBend, -0.3f}}}},
        {"a bend between two notes",
         {90, 170},
         {{120, {Expression::kBend, 0.7f}}, {120, {Expression::kPressure, 50.0f}}, {200, {Expression::kSlide, 4.0f}}}},
    };
    const auto sources = [](const QXDSPVoice& v, int frames) {
        std::vector<std::vector<float>> out;
        for (int slot : {kModSourceNote, kModSourceVelocity, kModSourcePitchWheel, kModSourcePressure, kModSourceSlide,
                         kModSourceSmoothedGate})
            out.emplace_back(v.modMatrix->sourceBuffers[slot], v.modMatrix->sourceBuffers[slot] + frames);
        return out;
    };
    const auto state = [](const QXDSPVoice& v) {
        return std::vector<float>{v.glideProgress,     v.targetFrequency, v.pressure,      v.smoothedPressure,
                                  v.smoothedPitchBend, v.smoothedSlide,   v.smoothedGate,  v.smoothedVelocity,
                                  v.pitchBendOffset,   v.slide,           v.extraPitchBendOffset};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingVoice inside(kDSPVoiceRate, kMaxFrames, 0);
        HoldingVoice cut(kDSPVoiceRate, kMaxFrames, 0);
        for (HoldingVoice* v : {&inside, &cut}) {
            v->portamentoTime.value = 0.01f;
            v->setGateWithNote(1, 60, 100);
            v->runGenerator(nullptr, nullptr, 256, 120.0f);
            v->setGateWithNote(1, 64, 90);  // a glide under way through the slice
            v->sliceSampleTime = 1000.0;
        }
        ASSERT_TRUE(inside.canHold());
        for (const auto& [frame, change] : c.held) {
            inside.holdControlsAt(1000.0 + frame);
            change.apply(inside);
        }
        inside.endHolding();
        inside.runGenerator(nullptr, nullptr, 256, 120.0f);
        int note = 67;
        for (const int frame : c.noteFrames) {
            inside.rewindSources(frame);
            inside.setGateWithNote(1, note, 120 - note);
            inside.rerunSources(frame);
            note += 2;
        }

        // the same slice cut at every note and pressure value
        std::vector<std::pair<int, int>> changes;  // frame, note (0: the pressure held there)
        note = 67;
        for (const int frame : c.noteFrames) changes.push_back({frame, (note += 2) - 2});
        for (const auto& change : c.held) changes.push_back({change.first, 0});
        // at one frame the held values go in first, in their order
        std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second == 0 && b.second != 0);
        });
        changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
        std::vector<std::vector<float>> cutSlice(6);
        int done = 0;
        const auto renderTo = [&](int frame) {
            if (frame <= done) return;
            cut.runGenerator(nullptr, nullptr, frame - done, 120.0f);
            const std::vector<std::vector<float>> part = sources(cut, frame - done);
            for (std::size_t k = 0; k < part.size(); ++k)
                cutSlice[k].insert(cutSlice[k].end(), part[k].begin(), part[k].end());
            done = frame;
        };
        for (const auto& [frame, n] : changes) {
            renderTo(frame);
            if (n != 0) {
                cut.setGateWithNote(1, n, 120 - n);
            } else {
                for (const auto& [at, change] : c.held)
                    if (at == frame) change.apply(cut);
            }
        }
        renderTo(256);
        EXPECT_EQ(sources(inside, 256), cutSlice);
        EXPECT_EQ(state(inside), state(cut));
        EXPECT_GT(inside.glideProgress, 0.0f) << "still gliding";
    }
}

// A constant block's sources are kept for the calls after it: each call's frames hold the voice's
// values after a new note, a longer call, a control that moved and settled, and buffers laid out
// anew by a new block length.
TEST_F(QXDSPVoiceTest, ConstantSourcesHeldBetweenCallsFollowEveryChange) {
    SineTestVoice& v = *voice;
    const auto holdsValues = [&](int frames) {
        const float values[] = {v.targetFrequency, v.smoothedVelocity, v.smoothedPitchBend,
                                v.smoothedPressure, v.smoothedSlide,   v.smoothedGate};
        const int slots[] = {1, 2, 4, 5, 6, 8};
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < frames; ++i)
                if (source(slots[k], i) != values[k]) return testing::AssertionFailure() << "source " << slots[k] << " frame " << i;
        return testing::AssertionSuccess();
    };
    const auto settle = [&] { run(v, 20000, 256); };
    const auto shortCalls = [&](int calls, int frames) {
        for (int c = 0; c < calls; ++c) {
            v.runGenerator(nullptr, nullptr, frames, 120.0f);
            if (!holdsValues(frames)) return testing::AssertionFailure() << "call " << c;
        }
        return testing::AssertionSuccess();
    };
    v.setGateWithNote(1, 60, 90);
    settle();
    EXPECT_TRUE(shortCalls(4, 16));
    v.setGateWithNote(1, 67, 90);  // a new note, the smoothers settled
    EXPECT_TRUE(shortCalls(4, 16));
    EXPECT_TRUE(shortCalls(2, 48));  // longer than the frames held so far
    v.setPressure(40.0f);
    settle();
    EXPECT_TRUE(shortCalls(2, 16));
    v.prepare(kDSPVoiceRate, 128);  // buffers laid out anew, from zeros
    EXPECT_TRUE(shortCalls(2, 16));
    v.modMatrix->prepareBuffers(64);  // laid out anew by the matrix alone, the voice not told
    EXPECT_TRUE(shortCalls(2, 16));
    // a state and its target moved together (as a reset writes them): settled at once, no block
    // of smoothing in between, so only the kept values tell the buffers are stale
    struct Jump {
        float* state;
        float* target;
    };
    for (const Jump j : {Jump{&v.smoothedVelocity, &v.velocity}, Jump{&v.smoothedPitchBend, &v.pitchBendOffset},
                         Jump{&v.smoothedPressure, &v.pressure}, Jump{&v.smoothedSlide, &v.slide}}) {
        *j.state = *j.target = *j.state + 3.0f;
        EXPECT_TRUE(shortCalls(2, 16));
    }
}

TEST_F(QXDSPVoiceTest, ATargetWrittenAfterSettlingMovesItsSmootherFromTheNextFrame) {
    // each target as a host or the instrument writes it, with its smoother's state, coefficient and slot
    struct Case {
        const char* name;
        void (*write)(QXDSPVoice&);
        float QXDSPVoice::*state;
        float QXDSPVoice::*coefficient;
        int slot;
        float target;
    };
    const Case cases[] = {
        {"pressure", [](QXDSPVoice& x) { x.pressure = 40.0f; }, &QXDSPVoice::smoothedPressure,
         &QXDSPVoice::fastSmoothing, 5, 40.0f},
        {"slide", [](QXDSPVoice& x) { x.slide = 30.0f; }, &QXDSPVoice::smoothedSlide, &QXDSPVoice::fastSmoothing, 6,
         30.0f},
        {"velocity", [](QXDSPVoice& x) { x.velocity = 20.0f; }, &QXDSPVoice::smoothedVelocity,
         &QXDSPVoice::slowSmoothing, 2, 20.0f},
        {"gate", [](QXDSPVoice& x) { x.gate = 0; }, &QXDSPVoice::smoothedGate, &QXDSPVoice::mediumSmoothing, 8, 0.0f},
        {"bend", [](QXDSPVoice& x) { x.pitchBendOffset = 12.0f; }, &QXDSPVoice::smoothedPitchBend,
         &QXDSPVoice::mediumSmoothing, 4, 12.0f},
        {"extra bend", [](QXDSPVoice& x) { x.extraPitchBendOffset = -7.0f; }, &QXDSPVoice::smoothedPitchBend,
         &QXDSPVoice::mediumSmoothing, 4, -7.0f},
    };
    for (const Case& c : cases) {
        SetUp();
        QXDSPVoice& w = *voice;
        w.setGateWithNote(1, 60, 90);
        run(w, 20000, 16);
        // settled and held: the short calls keep their buffers
        const float settled = w.*c.state;
        w.runGenerator(nullptr, nullptr, 16, 120.0f);
        ASSERT_EQ(source(c.slot, 15), settled) << c.name;
        c.write(w);
        w.runGenerator(nullptr, nullptr, 16, 120.0f);
        const float k = w.*c.coefficient;
        const float first = k * (settled - c.target) + c.target;
        EXPECT_EQ(source(c.slot, 0), first) << c.name;
        EXPECT_EQ(source(c.slot, 1), k * (first - c.target) + c.target) << c.name;
        EXPECT_NE(w.*c.state, settled) << c.name;
    }
}

// Gates, quantizing and the trigger network of the product voice: which events fire what, in
// which order, and that chains of modules end.
#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPMIDIQuantizer.h"
#include "engine/voice/QXTessarynVoice.h"
#include "tests/engine/voice/TessarynVoiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessaryn_test::Event;
using tessaryn_test::VoiceFixture;

// Drives a product voice through its gates, direct trigger calls and rendered blocks, then
// compares the recorded events with the ones the trigger network must report. An event is a pair
// of module and state, and the list keeps the order in which modules reported. The list only
// grows, so a test clears it before each phase it wants to see alone.
class QXTessarynVoiceTriggersTest : public VoiceFixture {
protected:
    // Goes through the gate with pitchbend, which fires the key's modules. The plain
    // setGateWithNote behaves differently in what it stores, opens and fires, so the two cannot be
    // swapped in a test.
    void keyOn(int note = 60) { voice().setGateWithNoteAndPitchbend(1, note, 100, 0.0f); }
    void keyOff(int note = 60) { voice().setGateWithNoteAndPitchbend(0, note, 0, 0.0f); }
    // Writes frame 0 of the LFO's modulation buffer directly, so a trigger called right afterwards
    // reads this value without a block being rendered.
    void setLfoFirstFrame(float x) { voice().modMatrix->sourceBuffers[voice().lfo1->leftSourceIndex][0] = x; }
    void setEnvelope1FirstFrame(float x) { voice().modMatrix->sourceBuffers[voice().envelope1->sourceIndex][0] = x; }
    sequencerStep& step(int row, int index) { return voice().pattern->rows[row].steps[index]; }
    // Sources that a key does not reach (nothing fires unless a test selects it).
    void quiet() {
        // The note generator's settings and the reset sources of the sequencer rows are not
        // touched here. A test that changed one of them has to put it back itself before its next
        // phase.
        QXTessarynVoice& v = voice();
        set(v.osc1EnvTriggerSource, 2.0f);
        set(v.osc2EnvTriggerSource, 2.0f);
        set(v.lfoResetSrc, 0.0f);
        set(v.triggerDivSource, 6.0f);
        set(v.chanceSource, 6.0f);
        set(v.logicSourceA, 2.0f);
        set(v.logicSourceB, 2.0f);
        set(v.sandhTriggerSource, 2.0f);
    }
};

TEST_F(QXTessarynVoiceTriggersTest, KeyFiresItsModulesThenReportsTheGate) {
    set(voice().chanceProbability, 1.0f);
    keyOn();
    // In order: envelope 1, envelope 2, the divider counting without firing (state 0), chance
    // passing, sample and hold, and last the gate. The gate comes after everything the key set
    // off.
    const std::vector<Event> expected = {{0, 1}, {1, 1}, {5, 0}, {6, 1}, {11, 0}, {4, 1}};
    EXPECT_EQ(events, expected);

    events.clear();
    keyOff();
    EXPECT_EQ(events, (std::vector<Event>{{4, 0}}));
}

TEST_F(QXTessarynVoiceTriggersTest, OnlyTheBendingGateFiresLogicFromTheKey) {
    // OR needs just one true input, so with KEY on input A the key alone decides, whatever input B
    // gives.
    quiet();
    set(voice().logicSourceA, 0.0f);  // KEY
    set(voice().logicType, 1.0f);     // OR
    voice().setGateWithNote(1, 60, 100);
    EXPECT_EQ(count(QXVoiceModuleLogic), 0);
    keyOn();
    EXPECT_EQ(count(QXVoiceModuleLogic), 1);
}

TEST_F(QXTessarynVoiceTriggersTest, DividerFiresOnEveryFourthKey) {
    quiet();
    QXTessarynVoice& v = voice();
    set(v.triggerDivSource, 0.0f);     // KEY
    set(v.triggerDivDivisions, 1.0f);  // "4"
    set(v.osc1EnvTriggerSource, 5.0f);  // DIV
    // A block runs between the new division and the check of dividerLimit, and the clear below
    // drops what it may have reported, so the counting starts with the first key.
    render();
    ASSERT_EQ(v.dividerLimit, 4);
    events.clear();
    for (int k = 1; k <= 5; ++k) {
        keyOn();
        keyOff();
    }
    // Keys 1 to 3 count up and report 0, key 4 reaches the limit of 4 and reports 1, and key 5
    // starts the next round with 0. Five states for five on and off pairs also show that a key off
    // does not count.
    EXPECT_EQ(statesOf(QXVoiceModuleTriggerDivider), (std::vector<int>{0, 0, 0, 1, 0}));
    // the fired divider triggers envelope 1 before it reports itself
    const auto fired = std::find(events.begin(), events.end(), Event{5, 1});
    ASSERT_NE(fired, events.end());
    EXPECT_EQ(*(fired - 1), (Event{0, 1}));
    EXPECT_EQ(count(QXVoiceModuleEnvelope1), 1);
}

TEST_F(QXTessarynVoiceTriggersTest, ChanceProbabilityDecides) {
    quiet();
    QXTessarynVoice& v = voice();
    set(v.chanceSource, 0.0f);
    for (float probability : {0.0f, 1.0f}) {
        events.clear();
        set(v.chanceProbability, probability);
        for (int k = 0; k < 20; ++k) keyOn();
        // The cast works because only 0 and 1 are used here: at 0 no draw may pass, at 1 none may
        // fail, so all 20 states equal the probability itself.
        EXPECT_EQ(statesOf(QXVoiceModuleChance), std::vector<int>(20, static_cast<int>(probability)));
        EXPECT_EQ(v.chanceResult, static_cast<int>(probability));
    }
    events.clear();
    set(v.chanceProbability, 0.5f);
    for (int k = 0; k < 400; ++k) keyOn();
    const std::vector<int> states = statesOf(QXVoiceModuleChance);
    const long passed = std::count(states.begin(), states.end(), 1);
    // With 400 independent draws at 0.5 the mean is 200 and the standard deviation is the root of
    // 400 * 0.25, which is 10. The bounds lie five deviations away, so a fair draw practically
    // never fails the test.
    EXPECT_GT(passed, 150);
    EXPECT_LT(passed, 250);
}

TEST_F(QXTessarynVoiceTriggersTest, EnvelopeTwoStartsAtTheEndOfEnvelopeOnesRise) {
    QXTessarynVoice& v = voice();
    set(v.osc2EnvTriggerSource, 3.0f);  // "EOR 2": envelope 1's end of rise
    for (float sustain : {0.0f, 0.8f}) {
        set(v.osc1EnvSustain, sustain);
        events.clear();
        keyOn();
        ASSERT_EQ(count(QXVoiceModuleEnvelope1), 1);
        // The key no longer reaches envelope 2, as its source is now the end of rise. An event
        // here would mean that it started together with envelope 1.
        EXPECT_EQ(count(QXVoiceModuleEnvelope2), 0);
        for (int i = 0; i < 10; ++i) render();
        // a sustaining envelope never ends its rise
        EXPECT_EQ(count(QXVoiceModuleEnvelope2), sustain == 0.0f ? 1 : 0) << sustain;
        keyOff();
        // Lets the envelopes run down before the next sustain value is tried. Whatever they report
        // meanwhile is dropped by the clear at the start of that pass.
        for (int i = 0; i < 200; ++i) render();
    }
}

TEST_F(QXTessarynVoiceTriggersTest, KeyResetsTheLfoUnlessTheGeneratorFollowsIt) {
    quiet();
    QXTessarynVoice& v = voice();
    set(v.lfoResetSrc, 1.0f);  // KEY
    set(v.triggerDivSource, 3.0f);  // LFO: a reset counts as an end of cycle
    set(v.chanceSource, 3.0f);
    keyOn();
    // The reset ends an LFO cycle, so divider and chance report between the LFO and the gate. The
    // chance draw is left random, hence the comparison with the stored chanceResult instead of a
    // fixed state.
    EXPECT_EQ(events, (std::vector<Event>{{2, 1}, {5, 0}, {6, v.chanceResult}, {4, 1}}));

    events.clear();
    set(v.midiGenTriggerSource, 3.0f);  // LFO
    keyOn();
    EXPECT_EQ(count(QXVoiceModuleLFO), 0);
}

TEST_F(QXTessarynVoiceTriggersTest, LogicXorOfRowStepAndDivider) {
    quiet();
    QXTessarynVoice& v = voice();
    set(v.logicType, 2.0f);     // XOR
    set(v.logicSourceA, 1.0f);  // SQ1: row 0's current step is gated
    set(v.logicSourceB, 3.0f);  // DIV: true while the count is 0
    // Row 1's trigger evaluates the logic before the row reports itself. Here A and B are both
    // true, so XOR gives false and only the row's event {8, 1} remains.
    seqDidTrigger(1, 0, &v);
    EXPECT_EQ(count(QXVoiceModuleLogic), 0);  // both true
    EXPECT_EQ(events.back(), (Event{8, 1}));

    // With the count at 1, DIV turns false while the gated step stays true, so XOR now gives true
    // and the logic event comes ahead of the row's.
    v.triggerTriggerDivider();  // counts 1 of 2
    events.clear();
    seqDidTrigger(1, 0, &v);
    EXPECT_EQ(events, (std::vector<Event>{{10, 1}, {8, 1}}));

    struct Case {
        float type;
        bool result;
    };
    // A true (gated step), B false (count 1)
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{7, false}}) {
        events.clear();
        set(v.logicType, c.type);
        v.triggerLogic();
        // A false result leaves no event at all, unlike divider and chance, which report state 0.
        // That is why the number of events is checked and not their states.
        EXPECT_EQ(count(QXVoiceModuleLogic), c.result ? 1 : 0) << c.type;
    }
}

TEST_F(QXTessarynVoiceTriggersTest, SampleAndHoldSources) {
    QXTessarynVoice& v = voice();
    // Different notes in the two rows make a mixed-up row visible: 5 + 36 is 41, -2 + 36 is 34.
    step(0, 0).note = 5;
    step(1, 0).note = -2;
    struct Case {
        float source;
        float lfo;
        float envelope;
        float sampled;
    };
    const Case cases[] = {
        {0, 0, 0, 36},   // the key note is 36 before any setGateWithNote
        {1, 0, 0, 41},   // row 0's step + 36
        {2, 0, 0, 34},   // row 1's step + 36
        {3, 1, 0, 36},   // 24 * LFO + 12
        {3, -1, 0, -12},
        {5, 0, 0.5f, 24},
        {9, 1, 1, 0},    // no such source
    };
    for (const Case& c : cases) {
        events.clear();
        set(v.sandhSampleSource, c.source);
        setLfoFirstFrame(c.lfo);
        setEnvelope1FirstFrame(c.envelope);
        v.triggerSampleAndHold();
        EXPECT_EQ(v.sampleAndHoldValue, c.sampled) << c.source;
        // Sample and hold reports state 0 whatever it sampled, and does so even for source 9,
        // which stores 0.
        EXPECT_EQ(events, (std::vector<Event>{{11, 0}}));
    }
    v.setGateWithNote(1, 50, 100);
    set(v.sandhSampleSource, 0.0f);
    v.triggerSampleAndHold();
    EXPECT_EQ(v.sampleAndHoldValue, 50.0f);
}

TEST_F(QXTessarynVoiceTriggersTest, NoteGeneratorFromTheLfo) {
    quiet();
    QXTessarynVoice& v = voice();
    set(v.midiGenSource, 5.0f);  // LFO: 6 * LFO + 36
    setLfoFirstFrame(-1.0f);
    v.triggerNoteGenerator();
    EXPECT_EQ(v.lastGeneratedNote, 30);
    EXPECT_EQ(v.note, 30);
    // The generator plays its note through the gate before it reports itself, so {4, 1} precedes
    // {3, 1}.
    EXPECT_EQ(events, (std::vector<Event>{{4, 1}, {3, 1}}));

    // each generated note ends the one before
    events.clear();
    setLfoFirstFrame(1.0f);
    v.triggerNoteGenerator();
    EXPECT_EQ(v.lastGeneratedNote, 42);
    EXPECT_EQ(events, (std::vector<Event>{{4, 0}, {4, 1}, {3, 1}}));
}

TEST_F(QXTessarynVoiceTriggersTest, NoteGeneratorFromTheRowsWithTransposition) {
    quiet();
    QXTessarynVoice& v = voice();
    step(0, 0).note = 3;
    step(1, 0).note = 1;
    set(v.seqRange, 2.0f);
    set(v.midiGenSource, 1.0f);  // SQ1: 36 + step + root
    v.triggerNoteGenerator();
    // 36 + step 3 + root 2 gives 41. Row 1's step of 1 must not count yet, as it is not selected
    // for the transposition.
    EXPECT_EQ(v.lastGeneratedNote, 41);

    set(v.midiGenTransposeSrc, 2.0f);  // SQ2 shifts by row 1's step
    v.triggerNoteGenerator();
    EXPECT_EQ(v.keyTranspose, 1);
    EXPECT_EQ(v.lastGeneratedNote, 42);

    set(v.midiGenTransposeSrc, 3.0f);  // S&H: remainder of 12 with its sign
    // The remainder takes the sign of the held value: -13 gives -1 and not 11, -12 gives 0. For
    // 25.5 the fraction is lost and the shift is 1.
    for (auto [held, shift] : {std::pair{-12.0f, 0}, {-13.0f, -1}, {25.5f, 1}, {11.0f, 11}}) {
        v.sampleAndHoldValue = held;
        v.triggerNoteGenerator();
        EXPECT_EQ(v.keyTranspose, shift) << held;
    }

    // a row 1 step without its gate starts nothing and ends the last note
    events.clear();
    set(v.midiGenSource, 2.0f);
    v.triggerNoteGenerator();
    // -1 means that no generated note is on. The generator itself reports nothing in this case,
    // only the end of the note before.
    EXPECT_EQ(v.lastGeneratedNote, -1);
    EXPECT_EQ(events, (std::vector<Event>{{4, 0}}));
}

TEST_F(QXTessarynVoiceTriggersTest, KeyNoteComesOnlyFromThePlainGate) {
    QXTessarynVoice& v = voice();
    keyOn(70);
    EXPECT_EQ(v.keyNote, 36);  // poly gates do not store it
    // Gate 0 is enough to store the note, so the plain gate updates keyNote on a note off as well.
    v.setGateWithNote(0, 64, 0);
    EXPECT_EQ(v.keyNote, 64);
}

TEST_F(QXTessarynVoiceTriggersTest, UnisonNoteOnReportsGateOffThenOn) {
    quiet();
    QXTessarynVoice& v = voice();
    v.setGateWithNote(0, 60, 0);
    v.setGateWithNoteAndPitchbend(1, 60, 100, 0.0f);
    EXPECT_EQ(events, (std::vector<Event>{{4, 0}, {4, 1}}));
    // The gate with pitchbend has reported {4, 1} by now, yet the gate envelope is still closed. A
    // reported gate therefore does not imply an open gate envelope.
    EXPECT_EQ(v.gateEnvelope->gate, 0);  // only the plain gate opens the gate envelope
    v.setGateWithNote(1, 62, 100);
    EXPECT_EQ(v.gateEnvelope->gate, 1);
}

TEST_F(QXTessarynVoiceTriggersTest, NoteGeneratorTakesOverThePlainGate) {
    QXTessarynVoice& v = voice();
    set(v.midiGenEnabled, 1.0f);
    // With the generator enabled the plain gate still stores keyNote and note, but it neither
    // reports nor opens the gate envelope. Key events then come from the gate with pitchbend, as
    // the last check shows.
    v.setGateWithNote(0, 62, 0);
    v.setGateWithNote(1, 62, 100);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(v.keyNote, 62);
    EXPECT_EQ(v.note, 62);
    EXPECT_EQ(v.gateEnvelope->gate, 0);
    keyOn(62);
    EXPECT_EQ(events.back(), (Event{4, 1}));
}

TEST_F(QXTessarynVoiceTriggersTest, QuantizingAddsTheTransposition) {
    QXTessarynVoice& v = voice();
    // The shift is added before the note is fitted to the scale: 60 + 5 = 65 is in C major and
    // stays, 61 + 5 = 66 is not and moves up to 67. Fitting first would turn 61 into 62 and end at
    // 67 only by chance.
    v.keyTranspose = 5;
    keyOn(60);
    EXPECT_EQ(v.note, 60);  // quantizer off: no transposition
    set(v.quantizerEnabled, 1.0f);  // "Major", root "C"
    keyOn(60);
    EXPECT_EQ(v.note, 65);
    v.setGateWithNote(1, 61, 100);
    EXPECT_EQ(v.note, 67);  // 66 is not in C major
    set(v.quantizerRoot, 1.0f);  // Db major
    keyOn(61);
    EXPECT_EQ(v.note, 66);  // Gb
    keyOn(62);
    EXPECT_EQ(v.note, 68);  // 67 is not in Db major
}

TEST_F(QXTessarynVoiceTriggersTest, EveryScalePlaysTheScaleItsNameSays) {
    QXTessarynVoice& v = voice();
    set(v.quantizerEnabled, 1.0f);  // root "C"
    struct Case {
        const char* name;
        std::set<int> pitchClasses;
    };
    const Case cases[] = {
        {"Major", {0, 2, 4, 5, 7, 9, 11}},
        {"Locrain", {0, 1, 3, 5, 6, 8, 10}},
        {"MajBlues", {0, 2, 3, 4, 7, 9}},
        {"MinBlues", {0, 3, 5, 6, 7, 10}},
        {"MajThird", {0, 4, 8}},
        {"MinThird", {0, 3, 6, 9}},
        {"Fifth", {0, 7}},
        {"Wholetone", {0, 2, 4, 6, 8, 10}},
        {"Diminished", {0, 1, 3, 4, 6, 7, 9, 10}},
        {"MajPentatonic", {0, 2, 4, 7, 9}},
        {"MinPentatonic", {0, 3, 5, 7, 10}},
        {"Arabic", {0, 1, 4, 5, 7, 8, 11}},
        {"Spanish", {0, 1, 4, 5, 7, 8, 10}},
    };
    // The setting's value is the index of the name in this list, so looking it up keeps the test
    // independent of the order of the scales. The names above must match the list letter for
    // letter.
    const std::vector<std::string>& names = v.quantizerScale.valueNames;
    for (const Case& c : cases) {
        const auto named = std::find(names.begin(), names.end(), c.name);
        ASSERT_NE(named, names.end()) << c.name;
        set(v.quantizerScale, static_cast<float>(named - names.begin()));
        // every key of an octave lands on a note of the scale, and every note of it is reached
        std::set<int> played;
        // A note near the top of the octave may be moved up to 72, which the remainder of 12 folds
        // back to pitch class 0.
        for (int note = 60; note < 72; ++note) {
            keyOn(note);
            played.insert(v.note % 12);
        }
        EXPECT_EQ(played, c.pitchClasses) << c.name;
    }
}

TEST_F(QXTessarynVoiceTriggersTest, ScaleAndRootOutsideTheirRangesAreClamped) {
    QXTessarynVoice& v = voice();
    set(v.quantizerEnabled, 1.0f);
    // Each call sets both scale and root before it plays, so the two calls compared below do not
    // depend on the order in which they run.
    const auto quantized = [&](float scale, float root, int note) {
        set(v.quantizerScale, scale);
        set(v.quantizerRoot, root);
        keyOn(note);
        return v.note;
    };
    for (int note = 40; note < 80; note += 3) {
        // The last scale is 18 and the last root 11, so 1000 and 99 have to play exactly like
        // these. Values below zero play like scale 0 with root 0.
        EXPECT_EQ(quantized(1000.0f, 99.0f, note), quantized(18.0f, 11.0f, note)) << note;
        EXPECT_EQ(quantized(-5.0f, -30.0f, note), quantized(0.0f, 0.0f, note)) << note;
    }
}

TEST_F(QXTessarynVoiceTriggersTest, UserScaleFromAnotherThreadTakesEffectAtTheNextNote) {
    QXTessarynVoice& v = voice();
    set(v.quantizerEnabled, 1.0f);
    keyOn(61);
    EXPECT_EQ(v.note, 62);  // C major
    // Semitones above the root, with -1 in the slots that are not used.
    const std::int32_t fifths[8] = {0, 7, -1, -1, -1, -1, -1, -1};
    std::thread editor([&] { v.quantizer->setUserScale(fifths); });
    // The join makes sure the scale is completely handed over before the next key, so the result
    // does not depend on timing.
    editor.join();
    keyOn(61);
    // The scale setting was not changed, so the user scale has replaced the major scale that gave
    // 62. The note moves up to 67 although 60 is nearer.
    EXPECT_EQ(v.note, 67);
}

TEST_F(QXTessarynVoiceTriggersTest, NoteOffReleasesOnlyEnvelopesWithHalfSustainOrMore) {
    QXTessarynVoice& v = voice();
    // The limit itself counts as sustaining: 0.5 is released, 0.49 is not. Below it the key off
    // leaves the envelope's gate open.
    for (auto [sustain, released] : {std::pair{0.49f, false}, {0.5f, true}, {1.0f, true}, {0.0f, false}}) {
        set(v.osc1EnvSustain, sustain);
        keyOn();
        ASSERT_EQ(v.envelope1->gate, 1);
        keyOff();
        EXPECT_EQ(v.envelope1->gate, released ? 0 : 1) << sustain;
        // Closes the gate by hand, since the unreleased cases leave it open and the next pass
        // could then not tell whether its key opened it.
        v.envelope1->setGate(0, 0.0f);
    }
}

TEST_F(QXTessarynVoiceTriggersTest, PlainGateClosesWithoutEvents) {
    QXTessarynVoice& v = voice();
    v.setGateWithNote(1, 60, 100);
    events.clear();
    // Closes the voice, its gate envelope and a sustaining envelope 1 without a report, whereas
    // setGateWithNote with gate 0 reports {4, 0}.
    v.setGate(0);
    EXPECT_EQ(v.gate, 0);
    EXPECT_EQ(v.gateEnvelope->gate, 0);
    EXPECT_EQ(v.envelope1->gate, 0);  // sustain 0.8 follows the gate
    EXPECT_TRUE(events.empty());
}

TEST_F(QXTessarynVoiceTriggersTest, EnvelopeTriggersWaitForTheNextBlock) {
    quiet();
    QXTessarynVoice& v = voice();
    // Index 0 is envelope 1 and index 1 is envelope 2. The indices 2 and -1 are ignored, so the
    // block below reports a single envelope event.
    v.triggerEnvelope(2);
    v.triggerEnvelope(-1);
    v.triggerEnvelope(0);
    EXPECT_TRUE(events.empty());
    render();
    EXPECT_EQ(statesOf(QXVoiceModuleEnvelope1), (std::vector<int>{1}));
    EXPECT_EQ(count(QXVoiceModuleEnvelope2), 0);
    v.triggerEnvelope(1);
    render();
    EXPECT_EQ(count(QXVoiceModuleEnvelope2), 1);
    // One more block shows that a request is used up once it has run, as the total stays at 2.
    render();
    EXPECT_EQ(count(QXVoiceModuleEnvelope1) + count(QXVoiceModuleEnvelope2), 2);
}

TEST_F(QXTessarynVoiceTriggersTest, EnvelopeTriggersFromAnotherThreadRunOnTheRenderThread) {
    QXTessarynVoice& v = voice();
    const std::thread::id renderThread = std::this_thread::get_id();
    std::atomic<int> foreign{0};
    std::atomic<int> envelopeEvents{0};
    // Replaces the fixture's recording. The counters are atomic because a callback on the wrong
    // thread is just what the test looks for, and counting it must not itself be a data race.
    v.eventCallback = [&](int module, int, void*) {
        if (std::this_thread::get_id() != renderThread) ++foreign;
        if (module == QXVoiceModuleEnvelope1 || module == QXVoiceModuleEnvelope2) ++envelopeEvents;
        return 0;
    };
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 2000; ++i) v.triggerEnvelope(i % 2);
        done = true;
    });
    while (!done) render(64);
    editor.join();
    // Picks up requests that came in after the last block of the loop. The join before it means
    // that no more can follow.
    render(64);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_GT(envelopeEvents.load(), 0);
}

// Settings under which modules fire each other in a circle; each chain must end.
TEST_F(QXTessarynVoiceTriggersTest, ChainsOfModulesEnd) {
    QXTessarynVoice& v = voice();
    set(v.chanceProbability, 1.0f);

    // envelope 1 fires chance, chance triggers envelope 1
    quiet();
    set(v.chanceSource, 1.0f);
    set(v.osc1EnvTriggerSource, 6.0f);
    // Envelope 1, chance and envelope 1 again would run forever. One event from each shows that
    // the circle is cut when it returns to its start.
    v.triggerEnvelope(0);
    render();
    EXPECT_EQ(count(QXVoiceModuleEnvelope1), 1);
    EXPECT_EQ(count(QXVoiceModuleChance), 1);

    // the key fires chance, chance the note generator, whose note-on is a key again
    events.clear();
    quiet();
    set(v.chanceSource, 0.0f);
    set(v.midiGenTriggerSource, 5.0f);
    keyOn();
    EXPECT_GT(v.lastGeneratedNote, 0);
    EXPECT_EQ(count(QXVoiceModuleNoteGenerator), 1);
    EXPECT_EQ(count(QXVoiceModuleChance), 1);

    // divider and chance feed each other with a divider that fires on every input
    events.clear();
    // This restores the sources but not midiGenTriggerSource, which still points at chance from
    // the phase before and is therefore set back separately.
    quiet();
    set(v.midiGenTriggerSource, 0.0f);
    set(v.triggerDivSource, 4.0f);
    set(v.chanceSource, 4.0f);
    // Stored directly and not followed by a render, so that the value is still in place when
    // chance triggers the divider.
    v.dividerLimit = 0;
    v.triggerChance();
    EXPECT_EQ(count(QXVoiceModuleChance), 1);
    EXPECT_EQ(statesOf(QXVoiceModuleTriggerDivider), (std::vector<int>{1}));

    // LFO resets by the divider, the divider counts LFO cycles
    events.clear();
    quiet();
    set(v.triggerDivSource, 3.0f);
    set(v.lfoResetSrc, 6.0f);
    // The divider limit is still 0 from the phase before, so the divider fires on this very cycle
    // and would reset the LFO again. With a larger limit it would merely count and the circle
    // would not be tested.
    v.lfo1->resetPhase();
    EXPECT_EQ(count(QXVoiceModuleLFO), 1);
    EXPECT_EQ(count(QXVoiceModuleTriggerDivider), 1);
}

TEST_F(QXTessarynVoiceTriggersTest, ModulesResetSequencerRows) {
    quiet();
    QXTessarynVoice& v = voice();
    set(v.seqAResetSource, 2.0f);  // DIVIDE
    set(v.seqBResetSource, 3.0f);  // PROB
    set(v.chanceProbability, 1.0f);
    // A position other than 0 makes a reset visible. Row 0 listens to the divider and row 1 to
    // chance, so each trigger below may move only its own row.
    v.pattern->rows[0].activeStep = 5;
    v.pattern->rows[1].activeStep = 5;
    v.triggerChance();
    EXPECT_EQ(v.pattern->rows[0].activeStep, 5);
    EXPECT_EQ(v.pattern->rows[1].activeStep, 0);
    // A limit of 1 makes the divider fire on its first input, which is what resets the row.
    v.dividerLimit = 1;
    v.triggerTriggerDivider();
    EXPECT_EQ(v.pattern->rows[0].activeStep, 0);
}

TEST_F(QXTessarynVoiceTriggersTest, SequencerClockFiresTheGeneratorOnlyWhenEnabled) {
    quiet();
    QXTessarynVoice& v = voice();
    seqDidTrigger(0, 1, &v);
    EXPECT_EQ(events, (std::vector<Event>{{7, 1}}));
    EXPECT_EQ(v.lastGeneratedNote, -1);
    set(v.midiGenEnabled, 1.0f);
    events.clear();
    seqDidTrigger(0, 1, &v);
    EXPECT_EQ(v.lastGeneratedNote, 36);  // SQ1 with step note 0, base 36
    EXPECT_EQ(events, (std::vector<Event>{{4, 1}, {3, 1}, {7, 1}}));
    events.clear();
    // Index 3 passes without an event even though the generator is enabled.
    seqDidTrigger(3, 0, &v);
    EXPECT_TRUE(events.empty());
}

}  // namespace

TEST_F(QXTessarynVoiceTriggersTest, NoteGeneratorSumsSaturateAtTheEndsOfTheIntegerRange) {
    // A state may hold any step note and any root: the sums stay defined (no signed overflow).
    quiet();
    QXTessarynVoice& v = voice();
    step(0, 0).note = INT32_MAX;
    step(1, 0).note = INT32_MAX;
    set(v.seqRange, 2.0e9f);
    set(v.midiGenSource, 1.0f);
    set(v.midiGenTransposeSrc, 2.0f);
    // The full sum would be 36 + 2147483647 + 2000000000 + 2147483647 = 6294967330, far above the
    // integer range, so it stops at INT32_MAX.
    v.triggerNoteGenerator();
    EXPECT_EQ(v.keyTranspose, INT32_MAX);
    EXPECT_EQ(v.lastGeneratedNote, INT32_MAX);

    step(0, 0).note = INT32_MIN;
    step(1, 0).note = INT32_MIN;
    set(v.seqRange, -2.0e9f);
    v.triggerNoteGenerator();
    EXPECT_EQ(v.lastGeneratedNote, -1);  // far below the lowest note: nothing starts
}

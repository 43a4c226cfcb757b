// Every parameter a control of the product editor binds (both pages, the embedded panels and the
// user scale popover) does something: a short phrase rendered with it at its default and at a
// second value differs. Those that act only in a mode, or whose work is the generated MIDI, stand
// in one list with that mode or reason, and are rendered in it. Each render takes a fresh unit, so
// both start alike.
#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/view/Appearance.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "ui/controls/QXControlContract.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/interface/QXPanelScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A value by tree identifier, or by display name for a routing's depth ("LFO 1 > Level 1").
struct SoundSetting {
    const char* name;
    float value;
};

// Parameters that act only in a mode: rendered in it, default against second value.
struct SoundMode {
    std::vector<const char*> parameters;
    std::vector<SoundSetting> settings;
    const char* reason;
    bool midi = false;   // silent in the audio: the MIDI the unit generates differs
    bool steps = false;  // the sequencer's steps hold notes, as the step knobs set them
};

const std::vector<SoundMode>& soundModes() {
    static const std::vector<SoundMode> modes = {
        {{"osc2Brightness", "osc2Octave", "osc2Pan", "osc2Shape", "osc2Tune", "osc2Wave"},
         {{"osc2Level", 0.75f}},
         "oscillator II is heard with its level up"},
        {{"osc2EnvAttack", "osc2EnvDecay", "osc2EnvLoop", "osc2EnvSustain", "osc2EnvVelocity"},
         {{"ampMode", 2}},
         "envelope II shapes the amplifier in ENV2 (and BOTH, L/R) mode"},
        {{"osc1EnvSync"},
         {{"osc1EnvLoop", 1}, {"osc1EnvSustain", 0}, {"osc1EnvDecay", 0.1f}},
         "a looping envelope I (no sustain) restarts on the beat"},
        {{"osc2EnvSync"},
         {{"ampMode", 2}, {"osc2EnvLoop", 1}, {"osc2EnvSustain", 0}, {"osc2EnvDecay", 0.1f}},
         "a looping envelope II restarts on the beat, heard in ENV2 mode"},
        {{"delayTime", "delayFeedback"},
         {{"delaySend", 60}, {"delayTime", 40}},
         "the echo is heard with its send up (its repeats within the phrase)"},
        {{"reverbDecay", "reverbHighpass"}, {{"reverbSend", 60}}, "the reverb is heard with its send up"},
        {{"lfoFreq", "lfoShape", "lfoBPMSync", "lfoResetSrc"},
         {{"LFO 1 > Level 1", 1.0f}, {"legato", 0}},
         "LFO I is heard through a routing (every key restarts the voice)"},
        {{"lfo2Freq", "lfo2Shape", "lfo2BPMSync"}, {{"LFO 2 > Level 1", 1.0f}}, "LFO II is heard through a routing"},
        {{"triggerDivSource", "triggerDivDivisions"},
         {{"osc1EnvTriggerSource", 5}, {"triggerDivDivisions", 0}, {"legato", 0}},
         "the trigger divider is heard where it fires envelope I (every second key)"},
        {{"chanceSource", "chanceProbability"},
         {{"osc1EnvTriggerSource", 6}, {"chanceProbability", 1}},
         "the chance module is heard where it fires envelope I"},
        {{"sandhTriggerSource", "sandhSampleSource"},
         {{"osc1NoteSource", 1}},
         "the sample and hold is heard as oscillator I's note"},
        {{"logicSourceA", "logicSourceB", "logicType"},
         {{"osc1NoteSource", 1}, {"sandhTriggerSource", 5}, {"sandhSampleSource", 3}, {"logicType", 2}},
         "the logic module is heard where it clocks the sample and hold",
         false,
         true},
        {{"midiGenSource", "midiGenTriggerSource", "midiGenRate", "midiGenKeyTranspose", "midiGenTransposeSrc"},
         {{"midiGenEnabled", 1}},
         "the note generator plays while GENERATE is on",
         false,
         true},
        {{"seqMode", "seqClockDivisionSeq1", "seqClockDivisionSeq2", "seqALastStep",
          "seqBLastStep", "seqAResetSource", "seqBResetSource", "seqRange"},
         {{"midiGenEnabled", 1}, {"midiGenSource", 1}, {"SEQ1 > Level 1", 1.0f}, {"SEQ2 > Level 2", 1.0f},
          {"osc2Level", 0.5f}, {"legato", 0}, {"midiGenRate", 9}, {"lfoFreq", 25}},
         "the sequencer, clocked at 1/32 and reset by a 25 Hz LFO, is heard through the note generator and routings",
         false,
         true},
        {{"quantizerRoot", "quantizerScale"}, {{"quantizerEnabled", 1}}, "the quantizer works while QUANTIZE is on"},
        {{"voiceDetune"}, {{"voiceNumber", 2}}, "detunes the two voices apart: one voice has nothing to detune"},
        {{"midiChannel"}, {{"midiMode", 0}}, "filters channels in Default MIDI mode; MPE takes every channel"},
        {{"modwheelAmount"}, {{"WHEEL > Level 1", 1.0f}}, "scales the wheel, heard through a routing"},
        {{"aftertouchAmount"}, {{"PRESS > Level 1", 1.0f}}, "scales the pressure, heard through a routing"},
        {{"slideAmount"}, {{"SLIDE > Level 1", 1.0f}}, "scales MPE slide, heard through a routing"},
        {{"midiOutEnabled", "midiOutEnv1Enabled", "midiOutEnv2Enabled", "midiOutLFOEnabled"},
         {},
         "MIDI output: sends notes and control changes",
         true},
        {{"midiOutNoteSource", "midiOutTriggerSource", "midiOutRate"},
         {{"midiOutEnabled", 1}},
         "MIDI output: the notes sent",
         true,
         true},
        {{"midiOutCustomNote"},
         {{"midiOutEnabled", 1}, {"midiOutNoteSource", 4}},
         "MIDI output: the note sent from the USER source",
         true},
        {{"midiOutEnv1CC", "midiOutEnv1Amount", "midiOutEnv1Channel"},
         {{"midiOutEnv1Enabled", 1}, {"midiOutEnv1Amount", 50}},
         "MIDI output: envelope I's control changes",
         true},
        {{"midiOutEnv2CC", "midiOutEnv2Amount", "midiOutEnv2Channel"},
         {{"midiOutEnv2Enabled", 1}, {"midiOutEnv2Amount", 50}},
         "MIDI output: envelope II's control changes",
         true},
        {{"midiOutLFOCC", "midiOutLFOAmount", "midiOutLFOChannel"},
         {{"midiOutLFOEnabled", 1}, {"midiOutLFOAmount", 50}, {"lfoFreq", 10}},
         "MIDI output: LFO I's control changes",
         true},
    };
    return modes;
}

// Second values where the far end of the range would hide the parameter in a short phrase.
const std::map<std::string, float> kSoundSecondValues = {
    {"delayTime", 100.0f},  // the echo comes back within the phrase
    {"lfoResetSrc", 1.0f},  // KEY: DIV fires on the fourth key
    {"logicSourceA", 0.0f}, {"logicSourceB", 0.0f},  // KEY: the phrase's keys
    {"logicType", 0.0f},  // AND: with the divider silent, nothing clocks the sample and hold
};

constexpr double kSoundRate = 22050.0;
constexpr std::uint64_t kSoundFrames = 6615;  // 0.3 s

struct SoundRender {
    std::vector<float> left, right;
    std::vector<std::array<std::uint8_t, 3>> midi;
};

plat::Parameter* soundParameter(TZ1Unit& unit, const std::string& name) {
    for (plat::Parameter* p : unit.parameterTree()->allParameters())
        if (p->identifier() == name || (name.find(" > ") != std::string::npos && p->displayName() == name)) return p;
    return nullptr;
}

// A fresh unit with the settings, a short phrase on two channels with a wheel, a bend, pressure
// and slide, the transport running.
SoundRender soundRender(const std::vector<SoundSetting>& settings, bool steps) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    for (const SoundSetting& s : settings) {
        plat::Parameter* p = soundParameter(*unit, s.name);
        EXPECT_NE(p, nullptr) << s.name;
        if (p) p->setValue(s.value);
    }
    if (steps)
        for (int row = 0; row < 2; ++row)
            for (int step = 0; step < 8; ++step) unit->setSequencerGate(step % 3 != 2, 3 + 5 * step - 7 * row, step, row);
    plat::OfflineHost::Config config;
    config.sampleRate = kSoundRate;
    config.maximumFrames = 512;
    plat::OfflineHost host(unit, config);
    EXPECT_EQ(host.prepare(), plat::AudioError::NoError);
    const auto at = [](double seconds) { return static_cast<plat::EventSampleTime>(seconds * kSoundRate); };
    host.scheduleMIDI(0, {0xB0, 1, 90});
    host.scheduleMIDI(0, {0xD0, 80});
    host.scheduleMIDI(0, {0x90, 58, 100});  // Bb and C#: off the scale of the quantizer's default
    host.scheduleMIDI(at(0.04), {0xE0, 0x00, 0x60});
    host.scheduleMIDI(at(0.10), {0x91, 61, 90});
    host.scheduleMIDI(at(0.12), {0x80, 58, 0});
    host.scheduleMIDI(at(0.15), {0xB1, 74, 110});
    host.scheduleMIDI(at(0.15), {0xD1, 60});
    host.scheduleMIDI(at(0.25), {0x81, 61, 0});
    SoundRender r;
    host.renderFrames(kSoundFrames, 512, [&r](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
        r.left.insert(r.left.end(), out.samples(0), out.samples(0) + n);
        r.right.insert(r.right.end(), out.samples(1), out.samples(1) + n);
    });
    for (const auto& m : host.midiOutput()) r.midi.push_back(m.bytes);
    return r;
}

void soundCollectBound(const plat::View& view, std::set<std::string>& ids) {
    if (const auto* c = dynamic_cast<const QXParameterControl*>(&view); c && c->auParameter())
        ids.insert(c->parameterIdentifier());
    for (const auto& sub : view.subviews()) soundCollectBound(*sub, ids);
}

// Which of the bound parameters a case renders: those acting at the default state, those listed
// with a mode, those whose work is the generated MIDI. Three cases, so the table's renders spread
// over the test shards.
enum class SoundKind { atDefault, inMode, midi };

class TZ1EditorSceneSoundTest : public EditorSceneTestBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        TZ1EditorScene::registerScenes();
        openEditor(TZ1EditorScene::kDesktopStoryboard);
    }
    void TearDown() override {
        closeEditor();
        plat::Appearance::clearAll();
        plat::MainQueue::main().useVirtualClock();
    }

    // What the product editor binds: both pages with the embedded panels, and the user scale popover.
    std::set<std::string> boundParameters() {
        std::set<std::string> bound;
        soundCollectBound(editor->view(), bound);
        auto userScale = plat::Storyboard::named(TZ1EditorScene::kDesktopStoryboard)
                             ->instantiateViewController(QXPanelScenes::kUserScaleScene);
        EXPECT_TRUE(userScale);
        if (!userScale) return bound;
        userScale->loadViewIfNeeded();
        for (const auto& c : userScale->view().subviews())
            if (const auto* p = dynamic_cast<const QXParameterControl*>(c.get()); p && !p->parameterIdentifier().empty())
                bound.insert(p->parameterIdentifier());
        EXPECT_GT(bound.size(), 60u);
        EXPECT_TRUE(bound.contains("midiOutEnv1CC")) << "the MIDI output panel is part of the walk";
        EXPECT_TRUE(bound.contains("quantizerScale"));
        return bound;
    }

    // Renders each bound parameter of the kind at its default (or its mode's value) and at a
    // second value; identical audio, or identical MIDI for a MIDI-output setting, fails.
    void expectEachChangesTheSound(SoundKind kind) {
        const std::set<std::string> bound = boundParameters();
        std::map<std::string, const SoundMode*> modeOf;
        for (const SoundMode& m : soundModes())
            for (const char* id : m.parameters) {
                EXPECT_TRUE(bound.contains(id)) << id << " is listed but no control binds it";
                modeOf[id] = &m;
            }

        std::map<const SoundMode*, SoundRender> baselines;
        SoundRender plain;
        if (kind == SoundKind::atDefault) plain = soundRender({}, false);
        int rendered = 0;
        for (const std::string& id : bound) {
            const SoundMode* mode = modeOf.contains(id) ? modeOf.at(id) : nullptr;
            const SoundKind its = !mode ? SoundKind::atDefault : mode->midi ? SoundKind::midi : SoundKind::inMode;
            if (its != kind) continue;
            SCOPED_TRACE(id);
            plat::Parameter* p = soundParameter(*unit, id);
            ASSERT_NE(p, nullptr);
            std::vector<SoundSetting> settings = mode ? mode->settings : std::vector<SoundSetting>{};
            float current = p->value();
            for (const SoundSetting& m : settings)
                if (id == m.name) current = m.value;
            const float fallback = current != p->maxValue() ? p->maxValue() : p->minValue();
            const float second = kSoundSecondValues.contains(id) ? kSoundSecondValues.at(id) : fallback;
            if (mode && !baselines.contains(mode)) baselines[mode] = soundRender(settings, mode->steps);
            const SoundRender& base = mode ? baselines.at(mode) : plain;
            settings.push_back({id.c_str(), second});
            const SoundRender changed = soundRender(settings, mode && mode->steps);
            ++rendered;
            if (kind == SoundKind::midi) {
                EXPECT_NE(changed.midi, base.midi) << mode->reason << ": " << current << " and " << second;
            } else {
                EXPECT_FALSE(changed.left == base.left && changed.right == base.right)
                    << (mode ? mode->reason : "at its default state") << ": " << current << " and " << second
                    << " render alike";
            }
        }
        EXPECT_GT(rendered, 10);
    }
};

}  // namespace

TEST_F(TZ1EditorSceneSoundTest, ParametersActingAtTheDefaultStateChangeTheSound) {
    expectEachChangesTheSound(SoundKind::atDefault);
}

TEST_F(TZ1EditorSceneSoundTest, ParametersListedWithAModeChangeTheSoundInIt) {
    expectEachChangesTheSound(SoundKind::inMode);
}

TEST_F(TZ1EditorSceneSoundTest, MIDIOutputSettingsChangeTheGeneratedMIDI) {
    expectEachChangesTheSound(SoundKind::midi);
}

// --- The voice knobs turned as a user turns them --------------------------------------------------

namespace {

class TZ1EditorSceneVoiceKnobsTest : public EditorSceneTouchBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        TZ1EditorScene::registerScenes();
        openInWindow(TZ1EditorScene::kDesktopStoryboard, TZ1EditorScene::kDefaultSize);
    }
    plat::Parameter* param(const std::string& id) const { return soundParameter(*unit, id); }
    plat::View* control(const std::string& id) const { return editor->controlForIdentifier(id); }
    // A vertical drag from the control's centre, up for a positive distance.
    void drag(const plat::View* v, double up) {
        ASSERT_NE(v, nullptr);
        const plat::Point from = centre(*v);
        window->sendTouches({{1, plat::TouchPhase::began, from}}, clock);
        for (int i = 1; i <= 6; ++i)
            window->sendTouches({{1, plat::TouchPhase::moved, {from.x, from.y - up * i / 6}}}, clock + 0.02 * i);
        window->sendTouches({{1, plat::TouchPhase::ended, {from.x, from.y - up}}}, clock + 0.2);
        clock += 1.0;
        plat::MainQueue::main().advanceBy(0.5);
    }
    plat::View* pageButton(const std::string& title) const {
        for (const auto& v : editor->view().subviews())
            for (const auto& b : v->subviews())
                if (auto* button = dynamic_cast<QXButton*>(b.get()); button && button->titleForState(plat::ControlState::normal) == title)
                    return button;
        return nullptr;
    }
    struct Stereo {
        std::vector<float> left, right;
    };
    Stereo render(plat::OfflineHost& host, double seconds) {
        Stereo s;
        host.renderFrames(static_cast<std::uint64_t>(seconds * 44100.0), 256,
                          [&s](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                              s.left.insert(s.left.end(), out.samples(0), out.samples(0) + n);
                              s.right.insert(s.right.end(), out.samples(1), out.samples(1) + n);
                          });
        return s;
    }
    static double rms(const std::vector<float>& x, std::size_t from, std::size_t n) {
        double sum = 0.0;
        for (std::size_t i = from; i < from + n && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
        return std::sqrt(sum / static_cast<double>(n));
    }
    static double pitch(const std::vector<float>& x, std::size_t from) {
        int crossings = 0;
        std::size_t first = 0, last = 0;
        for (std::size_t i = from + 1; i < x.size(); ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
                if (crossings++ == 0) first = i;
                last = i;
            }
        return crossings > 1 ? 44100.0 * (crossings - 1) / static_cast<double>(last - first) : 0.0;
    }
};

}  // namespace

// Page 2: two voices, Default MIDI mode, DETUNE and WHEEL RANGE up: the Unison pair beats and a
// full bend moves the note by the range shown. Page 1: PAN SPREAD up parts two Poly voices.
TEST_F(TZ1EditorSceneVoiceKnobsTest, TheVoiceKnobsDoWhatTheyShow) {
    tap(pageButton("2"));
    drag(control("voiceNumber"), 120);
    ASSERT_EQ(param("voiceNumber")->value(), 2.0f);
    tap(control("midiMode"));
    ASSERT_EQ(param("midiMode")->value(), 0.0f) << "MPE off: Default MIDI mode";
    drag(control("voiceDetune"), 200);
    ASSERT_GT(param("voiceDetune")->value(), 0.5f);
    drag(control("pitchbendRange"), 60);
    const float range = std::trunc(param("pitchbendRange")->value());
    ASSERT_GT(range, 3.0f);
    ASSERT_LT(range, 12.0f);

    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 100});
    const Stereo held = render(host, 0.6);
    double lo = 1e9, hi = 0.0;
    for (std::size_t at = 8820; at + 2005 <= held.left.size(); at += 441) {
        lo = std::min(lo, rms(held.left, at, 2005));
        hi = std::max(hi, rms(held.left, at, 2005));
    }
    ASSERT_GT(hi, 0.01);
    EXPECT_LT(lo / hi, 0.5) << "the detuned pair beats";
    const double rest = pitch(held.left, 8820);
    host.scheduleMIDI(host.sampleTime(), {0xE0, 0x7F, 0x7F});
    const Stereo bent = render(host, 0.4);
    EXPECT_NEAR(12.0 * std::log2(pitch(bent.left, 4410) / rest), range, 0.2);

    // Poly with the spread up: the voices of a chord part across the field.
    drag(control("voiceMode"), -120);
    ASSERT_EQ(param("voiceMode")->value(), 0.0f);
    tap(pageButton("1"));
    drag(control("panSpread"), 200);
    ASSERT_GT(param("panSpread")->value(), 0.5f);
    host.scheduleMIDI(host.sampleTime(), {0xE0, 0x00, 0x40});
    host.scheduleMIDI(host.sampleTime(), {0x90, 57, 100});
    host.scheduleMIDI(host.sampleTime(), {0x90, 64, 100});
    const Stereo chord = render(host, 0.4);
    std::vector<float> side(chord.left.size());
    for (std::size_t i = 0; i < side.size(); ++i) side[i] = chord.left[i] - chord.right[i];
    const std::size_t settled = 4410, n = side.size() - settled;
    const double level = rms(chord.left, settled, n) + rms(chord.right, settled, n);
    ASSERT_GT(level, 0.01);
    EXPECT_GT(rms(side, settled, n), 0.1 * level);
}

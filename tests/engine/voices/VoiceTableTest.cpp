// Every voice of the table end to end: MIDI bytes into the render kernel of its instrument, and a
// MIDI file through the built render tool's --voice path.
#include "engine/voices/VoiceTable.h"

#include "engine/core/QXDSPInstrumentKernel.h"
#include "engine/voices/QXFendral.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace sig = testing_signal;

// The render tool tests turn seconds into frames with this rate, so they hold only while the tool
// writes its file at 44.1 kHz; the kernel test also runs at two other rates.
constexpr double kTableRate = 44100.0;
constexpr int kTableBlock = 256;

// Both pitch tests walk the same cases: one writes the parameters through the kernel by address,
// the other passes them as --param text. An empty list plays the voice as it was built.
struct VoiceTableCase {
    const char* name;
    std::vector<std::pair<const char*, float>> parameters;
    double expectedHz;  // of note 69 held; 0 where the pitch is not one frequency
};

// Fendral adds the note's 440 Hz to its 110 Hz base with "midiPitch" on; Tibbet plays the note.
const VoiceTableCase kVoiceTableCases[] = {
    {"fendral", {{"midiPitch", 1.0f}}, 550.0},
    {"tibbet", {}, 440.0},
    {"dravik", {}, 440.0},
    {"dravik", {{"osc1Tune", 700.0f}}, 440.0 * 1.4983},  // a fifth up: 2^(7/12)
    {"ostrel", {}, 440.0},
    {"ostrel", {{"osc1Octave", 1.0f}}, 880.0},
    {"ostrel", {{"ringmodLevel", 1.0f}}, 0.0},  // the ring modulator's product has an offset of its own
    {"lunek", {}, 440.0},
    // the sub-oscillator alone, at the oscillator's octave and seven semitones up: a fifth
    {"lunek", {{"oscMainLevel", 0.0f}, {"oscSubLevel", 1.0f}, {"oscSubOctave", 2.0f}, {"oscSubDetune", 7.0f}},
     440.0 * 1.4983},
    {"vantor", {}, 440.0},
    {"vantor", {{"oscMainLevel", 0.0f}, {"oscSubLevel", 1.0f}, {"oscSubOctave", 2.0f}, {"oscSubDetune", 7.0f}},
     440.0 * 1.4983},
};

TEST(VoiceTableTest, EveryVoiceBuildsTwoVoicesWithTheProductGroupsAndArpAndSequencer) {
    ASSERT_EQ(voiceTable().size(), 6u);
    for (const QXVoiceEntry& entry : voiceTable()) {
        SCOPED_TRACE(std::string(entry.name));
        // This compares addresses, so the lookup has to return the table's own entry and not an
        // equal copy.
        EXPECT_EQ(findVoice(entry.name), &entry);
        EXPECT_FALSE(entry.description.empty());
        // The comparison is exact: bits 2, 3, 4, 5 and 8 set and no others, so a voice with an
        // additional group fails as well as one lacking a group.
        EXPECT_EQ(entry.groups, 0x13Cu);
        auto instrument = entry.build(static_cast<float>(kTableRate), kTableBlock);
        ASSERT_EQ(instrument->voices.size(), 2u);
        // The two voices have to share one matrix core; a core for each voice would fail here even
        // if both sounded right.
        EXPECT_EQ(instrument->voices[0]->modMatrix->getMatrixCore(), instrument->voices[1]->modMatrix->getMatrixCore());
        EXPECT_NE(instrument->parameterForIdentifier("arpMode"), nullptr);
        EXPECT_NE(instrument->parameterForIdentifier("seqEnabled"), nullptr);
    }
    EXPECT_EQ(findVoice("product"), nullptr);
}

// Every voice at 44.1, 48 and 96 kHz: the pitch is the note's at every rate.
TEST(VoiceTableTest, MidiBytesThroughTheKernelSoundAtThePitchAfterSilence) {
    for (const double rate : {kTableRate, 48000.0, 96000.0})
    for (const VoiceTableCase& c : kVoiceTableCases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
        // The result is dereferenced straight away, so each case name must be one that the voice
        // table holds.
        auto instrument = findVoice(c.name)->build(static_cast<float>(rate), kTableBlock);
        QXDSPInstrumentKernel kernel;
        // The kernel is given a plain pointer. The instrument is declared before the kernel and so
        // is destroyed after it.
        kernel.instrument = instrument.get();
        kernel.prepare(static_cast<float>(rate), kTableBlock);
        std::vector<float> left(kTableBlock), right(kTableBlock);
        plat::FixedBufferList<2> list;
        // One mono buffer for each channel, 256 floats of 4 bytes or 1024 bytes. The list points
        // into the vectors, which must not be resized while the kernel renders into them.
        list[0] = {1, kTableBlock * 4u, left.data()};
        list[1] = {1, kTableBlock * 4u, right.data()};
        kernel.setBuffers(nullptr, &list);
        for (const auto& [identifier, value] : c.parameters) {
            const int address = instrument->addressForIdentifier(identifier);
            // Address 0 counts as an unknown identifier, so a misspelt parameter stops the test
            // instead of leaving the voice at its defaults.
            ASSERT_NE(address, 0) << identifier;
            kernel.setParameter(static_cast<plat::ParameterAddress>(address), value, 0);
        }

        std::vector<float> outL, outR;
        plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(0.0);
        const int noteBlock = 20;
        // Whole blocks only: at 44.1 kHz, 66150 frames / 256 gives 258 blocks. That leaves plenty
        // after block 20 for the note to settle.
        const int blocks = static_cast<int>(1.5 * rate) / kTableBlock;
        for (int b = 0; b < blocks; ++b) {
            plat::RenderEventListBuilder events;
            if (b == noteBlock) {
                const std::uint8_t noteOn[] = {0x90, 69, 100};
                // The event carries the block's own start time, 20 * 256 = 5120, so the note
                // begins on the first frame of block 20 and the frames before it can be required
                // to be exactly zero.
                events.midi(std::span<const std::uint8_t>(noteOn, 3), static_cast<plat::EventSampleTime>(timestamp.sampleTime));
            }
            ASSERT_EQ(kernel.processWithEvents(&timestamp, kTableBlock, events.head()), plat::AudioError::NoError);
            // Sample time has to advance by one block a call, since event times are given on the
            // same running clock.
            timestamp.sampleTime += kTableBlock;
            outL.insert(outL.end(), left.begin(), left.end());
            outR.insert(outR.end(), right.begin(), right.end());
        }
        const std::size_t onset = static_cast<std::size_t>(noteBlock) * kTableBlock;
        EXPECT_TRUE(sig::allZero(outL.data(), onset));
        EXPECT_TRUE(sig::allZero(outR.data(), onset));
        EXPECT_TRUE(sig::allFinite(outL) && sig::allFinite(outR));
        // The second half of the render starts about 0.75 s in, well over half a second after the
        // note on, so the onset doesn't blur the pitch or the level.
        const std::vector<float> held(outL.begin() + static_cast<long>(outL.size() / 2), outL.end());
        EXPECT_GT(sig::rms(held), 1e-3);
        if (c.expectedHz > 0.0) {
            // One percent of 440 Hz is 4.4 Hz, while a semitone is about 6 percent, so a
            // neighbouring note can't pass.
            EXPECT_NEAR(sig::peakFrequency(held, rate, 200, 1200), c.expectedHz, c.expectedHz * 0.01);
        }
        // no offset reaches the output
        for (const std::vector<float>* channel : {&outL, &outR}) {
            double mean = 0.0;
            for (std::size_t i = channel->size() / 2; i < channel->size(); ++i) mean += (*channel)[i];
            mean /= static_cast<double>(channel->size() - channel->size() / 2);
            // The limit is relative to the left channel's level for both channels: with a held RMS
            // of 0.1 the mean must stay below 0.001.
            EXPECT_LT(std::fabs(mean), 0.01 * sig::rms(held));
        }
    }
}

// --- through the render tool -------------------------------------------------------------------

void voiceTableAppendVariable(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Five bytes hold any 32-bit value at seven bits a byte.
    std::uint8_t bytes[5];
    int n = 0;
    // Groups are collected lowest first and then written out in reverse. The lowest group ends up
    // last, so it alone goes without the 0x80 continuation bit: 1440 is 11 * 128 + 32 and becomes
    // 8B 20.
    bytes[n++] = v & 0x7F;
    while (v >>= 7) bytes[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
    while (n > 0) out.push_back(bytes[--n]);
}

void voiceTableAppendBig(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    // Highest byte first: 480 in two bytes is 01 E0.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A format-0 file at 120 bpm (960 ticks a second) with note 69 from `on` to `off` seconds.
std::string voiceTableMidiFile(double on, double off) {
    // The track is built before the header because its byte length has to precede it.
    std::vector<std::uint8_t> track;
    voiceTableAppendVariable(track, static_cast<std::uint32_t>(on * 960));
    track.insert(track.end(), {0x90, 69, 100});
    // Times in a track are counted from the previous event, hence the difference: a note from 0.5
    // to 2.0 s has the deltas 480 and 1440.
    voiceTableAppendVariable(track, static_cast<std::uint32_t>((off - on) * 960));
    // After the note off come a zero delta and the end-of-track event.
    track.insert(track.end(), {0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    voiceTableAppendBig(file, 6, 4);
    voiceTableAppendBig(file, 0, 2);
    voiceTableAppendBig(file, 1, 2);
    // 480 ticks a quarter note; with no tempo event in the track the standard 120 bpm applies,
    // which makes the 960 ticks a second used above.
    voiceTableAppendBig(file, 480, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    voiceTableAppendBig(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return std::string(file.begin(), file.end());
}

// The left channel of a 32-bit float stereo WAV file; nothing when it is not one.
std::optional<std::vector<float>> voiceTableReadLeft(const std::string& path) {
    const std::string s = foundation_test::readFile(path);
    const auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        // The cast to an unsigned byte keeps a char above 0x7F from being sign-extended over the
        // bytes already gathered.
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
        return v;
    };
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0) return std::nullopt;
    bool floatStereo = false;
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::uint32_t size = le(at + 4, 4);
        const std::size_t body = at + 8;
        // A chunk that claims more bytes than the file has left makes the whole file unreadable,
        // so the sample copy below stays inside the string.
        if (body + size > s.size()) return std::nullopt;
        if (s.compare(at, 4, "fmt ") == 0) {
            // Format tag 3 is float and 0xFFFE the extensible form. The data chunk is accepted
            // only after a format chunk that passed this check.
            floatStereo = (le(body, 2) == 3 || le(body, 2) == 0xFFFE) && le(body + 2, 2) == 2 && le(body + 14, 2) == 32;
        } else if (s.compare(at, 4, "data") == 0 && floatStereo) {
            // A stereo frame is 8 bytes with the left sample first; memcpy reads it without
            // needing the string's bytes to be aligned for float.
            std::vector<float> left(size / 8);
            for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], s.data() + body + 8 * i, 4);
            return left;
        }
        // Chunks are padded to an even length: one of 5 bytes is followed by a pad byte, so 6 are
        // skipped.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

class VoiceTableRenderToolTest : public ::testing::Test {
protected:
    int run(const std::string& arguments) {
        const std::string log = home.path() + "/run.log";
        // Both output streams go to the log, so a test can look for error messages and normal text
        // alike in `output`, which holds the latest run only.
        const std::string command = std::string(TESSARYN_RENDER_PROGRAM) + " " + arguments + " >" + log + " 2>&1";
        const int status = std::system(command.c_str());
        output = foundation_test::readFile(log);
        // A tool that was ended by a signal gives -1, which matches none of the expected statuses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string path(const char* name) const { return home.path() + "/" + name; }

    foundation_test::TemporaryHome home;
    std::string output;
};

TEST_F(VoiceTableRenderToolTest, VoiceRendersAFileAtItsPitchAfterSilence) {
    foundation_test::writeFile(path("in.mid"), voiceTableMidiFile(0.5, 2.0));
    for (const VoiceTableCase& c : kVoiceTableCases) {
        SCOPED_TRACE(c.name);
        std::string arguments = path("in.mid") + " " + path("out.wav") + " --voice " + c.name + " --tail 0.5";
        for (const auto& [identifier, value] : c.parameters)
            arguments += " --param " + std::string(identifier) + "=" + std::to_string(value);
        ASSERT_EQ(run(arguments), 0) << output;
        const std::optional<std::vector<float>> left = voiceTableReadLeft(path("out.wav"));
        ASSERT_TRUE(left);
        // The note ends at 2.0 s and the tail adds 0.5 s, so 110250 frames are expected. This is
        // an assertion because the ranges taken below rely on that length.
        ASSERT_NEAR(static_cast<double>(left->size()), 2.5 * kTableRate, 2.0);
        EXPECT_TRUE(sig::allFinite(*left));
        // The note starts at frame 22050; one frame less is checked, to allow for rounding of the
        // event's time.
        EXPECT_TRUE(sig::allZero(left->data(), static_cast<std::size_t>(0.5 * kTableRate) - 1));
        // From 0.7 s after the note on up to the note off, so neither the attack nor the release
        // is measured.
        const std::vector<float> held(left->begin() + static_cast<long>(1.2 * kTableRate),
                                      left->begin() + static_cast<long>(2.0 * kTableRate));
        if (c.expectedHz > 0.0) {
            EXPECT_NEAR(sig::peakFrequency(held, kTableRate, 200, 1200), c.expectedHz, c.expectedHz * 0.01);
        }
    }
}

TEST_F(VoiceTableRenderToolTest, VoiceOptionsRefuseWhatOnlyTheUnitHasAndUnknownNames) {
    foundation_test::writeFile(path("in.mid"), voiceTableMidiFile(0.1, 0.2));
    const std::string files = path("in.mid") + " " + path("out.wav");
    // Status 2 goes with an unknown voice or an option that voices don't take, status 1 with a bad
    // parameter name or value. The text is matched as a substring of the output.
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {files + " --voice nosuch", 2, "no voice 'nosuch'"},
        {files + " --voice tibbet --param nosuch=1", 1, "no parameter 'nosuch'"},
        {files + " --voice tibbet --param env1Attack=fast", 1, "is not a value"},
        {files + " --voice tibbet --preset-name Init", 2, "--preset-name works on the unit only"},
        {files + " --voice tibbet --save-state " + path("s.aupreset"), 2, "--save-state works on the unit only"},
        {files + " --voice tibbet --midi-out " + path("o.mid"), 2, "--midi-out works on the unit only"},
        {"--list-voices", 0, "fendral"},
        {"--list-params --voice fendral", 0, "xModTarget | Touchpad X-Axis"},
        {files + " --voice tibbet --param lfoShape=S/H --instrument voiceMode=Unison --param volume=0.5 --effect ladder --tail 0", 0,
         "rendered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(c.arguments), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

}  // namespace

// The factory presets the bundle ships: named by category, listed by the unit, and each one
// sounding when played: a short phrase through the unit gives audible, finite output that does
// not clip hard.
#include "audiounit/QXAudioUnit.h"

#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/OfflineHost.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/StringHelpers.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kSampleRate = 44100.0;
constexpr plat::FrameCount kBlock = 256;

// The product's categories by prefix.
const std::set<std::string> kCategories = {"AT", "BS", "DR", "FX", "LD", "SQ", "TL"};

std::vector<std::string> factoryPresetNames() {
    std::vector<std::string> names;
    for (const std::string& path : plat::Bundle::main().pathsForResources("aupreset", "Factory Presets")) {
        std::string name = fs::path(path).filename().string();
        names.push_back(name.substr(0, name.size() - std::string(".aupreset").size()));
    }
    return names;
}

class QXAudioUnitFactoryPresetsTest : public ::testing::Test {
protected:
    unit_test::UnitEnvironment env;
};

TEST_F(QXAudioUnitFactoryPresetsTest, EveryCategoryHasItsPresetsAndTheTemplatesAnInit) {
    const std::vector<std::string> names = factoryPresetNames();
    std::map<std::string, int> perCategory;
    for (const std::string& name : names) {
        ASSERT_EQ(name.rfind("[FACTORY]_", 0), 0u) << name;
        EXPECT_EQ(name.find("[USER]"), std::string::npos) << name;
        EXPECT_TRUE(QXAudioUnit::isValidPresetName(name)) << name;
        const std::string rest = name.substr(std::string("[FACTORY]_").size());
        const std::string prefix = rest.substr(0, rest.find('_'));
        EXPECT_TRUE(kCategories.count(prefix)) << name;
        ++perCategory[prefix];
    }
    for (const std::string& category : kCategories) EXPECT_GE(perCategory[category], 3) << category;
    EXPECT_NE(std::find(names.begin(), names.end(), "[FACTORY]_TL_Init"), names.end());

    // the unit lists every one of them as a factory preset
    auto unit = unit_test::makeUnit();
    const auto list = unit->factoryPresets();
    for (const std::string& name : names) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.name == name; });
        ASSERT_NE(it, list.end()) << name;
        EXPECT_TRUE(unit->presetIsFactoryPresett(*it));
        EXPECT_TRUE(unit->dataForPreset(*it)) << name;
    }
}

// Presets name parameters by address: each one sets exactly the parameters of a fresh unit's
// tree, and loads into a unit that is not the first of the process.
TEST_F(QXAudioUnitFactoryPresetsTest, EveryPresetAddressIsOneOfAFreshUnitsParameters) {
    auto earlier = unit_test::makeUnit();
    auto unit = unit_test::makeUnit();
    std::set<plat::ParameterAddress> tree;
    for (const plat::Parameter* p : unit->parameterTree()->allParameters()) tree.insert(p->address());

    const auto list = unit->factoryPresets();
    const std::vector<std::string> names = factoryPresetNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.name == name; });
        ASSERT_NE(it, list.end());
        const std::optional<plat::PlistDictionary> state = unit->dataForPreset(*it);
        ASSERT_TRUE(state);
        const auto data = state->get("data").asData();
        ASSERT_TRUE(data);
        // one record: scope, element and count, then (address, value) pairs, all big-endian
        const auto word = [&](std::size_t offset) {
            return (std::uint32_t{(*data)[offset]} << 24) | (std::uint32_t{(*data)[offset + 1]} << 16) |
                   (std::uint32_t{(*data)[offset + 2]} << 8) | std::uint32_t{(*data)[offset + 3]};
        };
        ASSERT_GE(data->size(), 12u);
        const std::uint32_t count = word(8);
        ASSERT_EQ(data->size(), 12u + 8u * count);
        std::set<plat::ParameterAddress> stored;
        for (std::uint32_t k = 0; k < count; ++k) {
            const plat::ParameterAddress address = word(12 + 8 * k);
            EXPECT_TRUE(tree.count(address)) << "address " << address;
            stored.insert(address);
        }
        EXPECT_EQ(stored, tree);

        // the instrument-wide values arrive in this later unit
        ASSERT_TRUE(unit->setFullState(*state).ok());
        for (std::uint32_t k = 0; k < count; ++k) {
            const plat::ParameterAddress address = word(12 + 8 * k);
            const float value = std::bit_cast<float>(word(12 + 8 * k + 4));
            const plat::Parameter* p = unit->parameterTree()->parameterWithAddress(address);
            if (p && p->identifier() == "volume") {
                EXPECT_EQ(unit->instrument()->volume.value.load(), value);
            }
        }
    }
}

// Each preset plays C3, E3 and G3 for a quarter second each, then rings out, with the transport
// running so sequenced presets step.
TEST_F(QXAudioUnitFactoryPresetsTest, EveryPresetSoundsStaysFiniteAndDoesNotClip) {
    const std::vector<std::string> names = factoryPresetNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto unit = unit_test::makeUnit();
        unit->setCurrentPresetWithName(name);
        ASSERT_TRUE(unit->currentPreset());
        plat::MainQueue::main().advanceBy(TZ1Unit::kUnmuteDelay + 0.01);
        ASSERT_FALSE(unit->isMuted());

        plat::OfflineHost::Config config;
        config.sampleRate = kSampleRate;
        plat::OfflineHost host(unit, config);
        ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
        const plat::EventSampleTime quarter = static_cast<plat::EventSampleTime>(kSampleRate / 4);
        const std::uint8_t notes[] = {48, 52, 55};
        for (int i = 0; i < 3; ++i) {
            host.scheduleMIDI(i * quarter, {0x90, notes[i], 100});
            host.scheduleMIDI((i + 1) * quarter - 1, {0x80, notes[i], 0});
        }
        std::vector<float> left;
        std::vector<float> right;
        const auto keep = [&](const plat::BufferList& out, plat::FrameCount frames, plat::EventSampleTime) {
            left.insert(left.end(), out.samples(0), out.samples(0) + frames);
            right.insert(right.end(), out.samples(1), out.samples(1) + frames);
        };
        ASSERT_EQ(host.renderFrames(static_cast<std::uint64_t>(1.5 * kSampleRate), kBlock, keep),
                  plat::AudioError::NoError);
        plat::MainQueue::main().runPending();

        EXPECT_TRUE(testing_signal::allFinite(left) && testing_signal::allFinite(right));
        const double level = std::max(testing_signal::rms(left), testing_signal::rms(right));
        EXPECT_GT(level, 0.003);  // about -50 dBFS
        EXPECT_LT(std::max(testing_signal::peak(left), testing_signal::peak(right)), 1.5f);
    }
}

struct PhraseNote {
    plat::EventSampleTime on;
    std::uint8_t key;
};

// Plays the notes (each `length` frames) through a fresh unit with the preset chosen by name, in
// calls of `block` frames, the unit prepared for calls of that length as a host would; returns the
// interleaved output, empty when the unit refused.
std::vector<float> renderInCalls(const std::string& name, plat::FrameCount block, const std::vector<PhraseNote>& notes,
                                 plat::EventSampleTime length, double seconds) {
    auto unit = unit_test::makeUnit();
    unit->setCurrentPresetWithName(name);
    plat::MainQueue::main().advanceBy(TZ1Unit::kUnmuteDelay + 0.01);
    plat::OfflineHost::Config config;
    config.sampleRate = kSampleRate;
    config.maximumFrames = block;
    plat::OfflineHost host(unit, config);
    std::vector<float> out;
    if (!unit->currentPreset() || unit->isMuted() || host.prepare() != plat::AudioError::NoError) return out;
    for (const PhraseNote& n : notes) {
        host.scheduleMIDI(n.on, {0x90, n.key, 100});
        host.scheduleMIDI(n.on + length, {0x80, n.key, 0});
    }
    const auto keep = [&](const plat::BufferList& buffers, plat::FrameCount frames, plat::EventSampleTime) {
        for (plat::FrameCount i = 0; i < frames; ++i) {
            out.push_back(buffers.samples(0)[i]);
            out.push_back(buffers.samples(1)[i]);
        }
    };
    if (host.renderFrames(static_cast<std::uint64_t>(seconds * kSampleRate), block, keep) != plat::AudioError::NoError)
        out.clear();
    plat::MainQueue::main().runPending();
    return out;
}

// Each preset plays the same phrase in calls of 256, 64 and 17 frames and sounds the same: the
// difference at least 60 dB below the signal. The notes start on frames one before a call boundary
// at 17 or 64 frames (a one-frame slice then holds the onset), after voices rested for whole
// control periods.
TEST_F(QXAudioUnitFactoryPresetsTest, EveryPresetSoundsTheSameInShortCalls) {
    // 5014 and 18019 end a 17-frame call, 11263 a 64-frame one
    const std::vector<PhraseNote> phrase = {{5014, 48}, {11263, 52}, {18019, 55}};
    const auto render = [&](const std::string& name, plat::FrameCount block) {
        return renderInCalls(name, block, phrase, 4000, 0.6);
    };
    const std::vector<std::string> names = factoryPresetNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<float> reference = render(name, kBlock);
        ASSERT_FALSE(reference.empty());
        const double level = testing_signal::rms(reference);
        ASSERT_GT(level, 1e-3);
        for (const plat::FrameCount block : {64u, 17u}) {
            const std::vector<float> shorter = render(name, block);
            ASSERT_EQ(shorter.size(), reference.size()) << block;
            std::vector<float> difference(reference.size());
            for (std::size_t i = 0; i < difference.size(); ++i) difference[i] = shorter[i] - reference[i];
            EXPECT_LT(20.0 * std::log10(testing_signal::rms(difference) / level + 1e-30), -60.0) << "calls of " << block;
        }
    }
}

// A preset played by a key ends after the key's release: a key held a quarter of a second and its
// tails fall at least 30 dB below their loudest second within eight seconds. A preset whose name
// says it drones, or that sounds before any key (its own step pattern plays), is left out.
TEST_F(QXAudioUnitFactoryPresetsTest, EveryPresetPlayedByAKeyEndsAfterItsRelease) {
    constexpr std::uint64_t kSecond = static_cast<std::uint64_t>(kSampleRate);
    for (const std::string& name : factoryPresetNames()) {
        SCOPED_TRACE(name);
        if (name.find("Drone") != std::string::npos) continue;
        auto unit = unit_test::makeUnit();
        unit->setCurrentPresetWithName(name);
        plat::MainQueue::main().advanceBy(TZ1Unit::kUnmuteDelay + 0.01);
        plat::OfflineHost::Config config;
        config.sampleRate = kSampleRate;
        plat::OfflineHost host(unit, config);
        ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
        const auto secondDb = [&] {
            std::vector<float> left;
            const auto keep = [&](const plat::BufferList& out, plat::FrameCount frames, plat::EventSampleTime) {
                left.insert(left.end(), out.samples(0), out.samples(0) + frames);
            };
            EXPECT_EQ(host.renderFrames(kSecond, 4096, keep), plat::AudioError::NoError);
            return 20.0 * std::log10(testing_signal::rms(left) + 1e-30);
        };
        if (secondDb() > -80.0) continue;  // sounds by itself
        host.scheduleMIDI(static_cast<plat::EventSampleTime>(kSecond), {0x90, 48, 100});
        host.scheduleMIDI(static_cast<plat::EventSampleTime>(kSecond + kSecond / 4), {0x80, 48, 0});
        const double loudest = std::max(secondDb(), secondDb());
        double level = loudest;
        for (int s = 0; s < 6 && level > loudest - 30.0; ++s) level = secondDb();
        EXPECT_LT(level, loudest - 30.0);
        plat::MainQueue::main().runPending();
    }
}

// A note played and let ring out to silence gives the same output, sample for sample, in calls of
// any length: the output's tail ends on the same frame (presets whose last tail once ended with
// the host's call).
TEST_F(QXAudioUnitFactoryPresetsTest, ANoteRungOutToSilenceIsTheSameInCallsOfAnyLength) {
    const std::vector<PhraseNote> note = {{1000, 45}};
    for (const char* name : {"[FACTORY]_DR_Kick", "[FACTORY]_BS_Pluck Bass", "[FACTORY]_TL_Init"}) {
        SCOPED_TRACE(name);
        const std::vector<float> reference = renderInCalls(name, kBlock, note, 3000, 1.2);
        ASSERT_FALSE(reference.empty());
        ASSERT_GT(testing_signal::rms(reference), 1e-3);
        ASSERT_TRUE(testing_signal::allZero(reference.data() + reference.size() - 2000, 2000));
        for (const plat::FrameCount block : {64u, 37u, 16u, 1u}) {
            const std::vector<float> other = renderInCalls(name, block, note, 3000, 1.2);
            ASSERT_EQ(other.size(), reference.size()) << block;
            std::size_t differing = 0, first = other.size();
            for (std::size_t i = 0; i < other.size(); ++i)
                if (other[i] != reference[i]) {
                    ++differing;
                    first = std::min(first, i / 2);
                }
            EXPECT_EQ(differing, 0u) << "calls of " << block << ", first differing frame " << first;
        }
    }
}

// The render tool lists the library and plays a preset chosen by name; the tool is the build's.
TEST_F(QXAudioUnitFactoryPresetsTest, RenderToolListsThePresetsAndPlaysOneByName) {
    const std::string tool = TESSARYN_RENDER_PROGRAM;
    ASSERT_TRUE(fs::exists(tool)) << "build the tessaryn-render target first";

    std::string listed;
    if (FILE* pipe = ::popen(("\"" + tool + "\" --list-presets 2>/dev/null").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) listed += line;
        EXPECT_EQ(::pclose(pipe), 0);
    }
    std::vector<std::string> names = factoryPresetNames();
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return plat::naturalLess(a, b); });
    std::string expected;
    for (const std::string& name : names) expected += name + "\n";
    EXPECT_EQ(listed, expected);  // a fresh home has the factory presets alone, in list order

    // one note, a quarter at 120 bpm
    const std::string dir = env.home() + "/render";
    fs::create_directories(dir);
    const unsigned char midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                  0x00, 0x90, 0x30, 0x64, 0x83, 0x60, 0x80, 0x30, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    std::ofstream(dir + "/in.mid", std::ios::binary).write(reinterpret_cast<const char*>(midi), sizeof midi);
    const auto run = [&](const std::string& arguments) {
        return std::system(("\"" + tool + "\" " + arguments + " >/dev/null 2>&1").c_str());
    };
    EXPECT_EQ(run("--preset-name '[FACTORY]_BS_Sub' --tail 0.5 " + dir + "/in.mid " + dir + "/sub.wav"), 0);
    EXPECT_EQ(run("--tail 0.5 " + dir + "/in.mid " + dir + "/plain.wav"), 0);
    ASSERT_TRUE(fs::exists(dir + "/sub.wav"));
    ASSERT_TRUE(fs::exists(dir + "/plain.wav"));
    EXPECT_NE(foundation_test::readFile(dir + "/sub.wav"), foundation_test::readFile(dir + "/plain.wav"));

    EXPECT_NE(run("--preset-name 'no such preset' " + dir + "/in.mid " + dir + "/none.wav"), 0);
    EXPECT_FALSE(fs::exists(dir + "/none.wav"));
}

}  // namespace

// Test helpers for the preset library: a unit environment with the background queue held for
// the test to run, a resource root of the test's own (Info.plist of the real bundle and a
// factory folder the test fills), cloud sign-in and sign-out, and a delegate that records the
// preset changes it hears.
#pragma once

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/audiounit/UnitTestSupport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace preset_test {

namespace fs = std::filesystem;

// A whole state of the unit with no parameter values: the unit's restore leaves its parameters
// alone, and tests recognise the dictionary by its marker when it comes back from storage.
inline plat::PlistDictionary markerState(int marker) {
    const plat::ComponentDescription& unit = TZ1Unit::kComponentDescription;
    return plat::PlistDictionary{{"marker", marker},
                                 {std::string(plat::AudioUnitBase::kStateTypeKey), unit.type},
                                 {std::string(plat::AudioUnitBase::kStateSubtypeKey), unit.subtype},
                                 {std::string(plat::AudioUnitBase::kStateManufacturerKey), unit.manufacturer},
                                 {std::string(plat::AudioUnitBase::kStateVersionKey), plat::AudioUnitBase::kStateFormatVersion},
                                 {std::string(plat::AudioUnitBase::kStateDataKey), plat::PlistData{}}};
}

class PresetEnvironment {
public:
    PresetEnvironment() : previousRoot_(plat::Bundle::main().resourceRoot()) {
        plat::GlobalQueue::global().useManualMode();
        resources_ = env_.home() + "/Resources";
        fs::create_directories(factoryFolder());
        fs::copy_file(previousRoot_ + "/Info.plist", resources_ + "/Info.plist");
        plat::Bundle::main().setResourceRoot(resources_);
    }
    ~PresetEnvironment() {
        // background work of this test finishes inside its home
        plat::GlobalQueue::global().runPending();
        plat::Bundle::main().setResourceRoot(previousRoot_);
    }
    PresetEnvironment(const PresetEnvironment&) = delete;
    PresetEnvironment& operator=(const PresetEnvironment&) = delete;

    const std::string& home() const { return env_.home(); }
    std::string factoryFolder() const { return resources_ + "/Factory Presets"; }
    std::string documents() const { return env_.home() + "/Documents"; }
    std::string cloudFolder() const { return env_.home() + "/Ubiquity/Documents/Presets"; }

    void signIn() const { fs::create_directories(env_.home() + "/Ubiquity"); }
    void signOut() const { fs::remove_all(env_.home() + "/Ubiquity"); }

    void writeFactoryPreset(const std::string& fileName, const plat::PlistValue& content) const {
        plat::PropertyList::writeFile(factoryFolder() + "/" + fileName, content);
    }
    void writeCloudPreset(const std::string& fileName, const plat::PlistValue& content) const {
        fs::create_directories(cloudFolder());
        plat::PropertyList::writeFile(cloudFolder() + "/" + fileName, content);
    }
    // Runs the background queue's tasks (cloud folders, migrations).
    static std::size_t runBackground() { return plat::GlobalQueue::global().runPending(); }

private:
    unit_test::UnitEnvironment env_;
    std::string previousRoot_;
    std::string resources_;
};

inline std::optional<plat::PlistDictionary> readDictionary(const std::string& path) {
    plat::PlistReadResult read = plat::PropertyList::readFile(path);
    if (const plat::PlistDictionary* d = read.value.asDictionary()) return *d;
    return std::nullopt;
}

inline std::vector<std::string> names(const std::vector<plat::AudioUnitPreset>& presets) {
    std::vector<std::string> list;
    for (const auto& p : presets) list.push_back(p.name);
    return list;
}

// What the delegate heard, as "will NAME" / "did NAME" ("none" for no preset), with whether the
// unit was muted at the time.
class PresetDelegate : public QXAudioUnitDelegate {
public:
    void audioUnitWillChangePreset(QXAudioUnit& unit, const std::optional<plat::AudioUnitPreset>& p) override {
        log.push_back("will " + (p ? p->name : std::string("none")));
        mutedAtCall.push_back(unit.isMuted());
    }
    void audioUnitDidChangePreset(QXAudioUnit& unit, const std::optional<plat::AudioUnitPreset>& p) override {
        log.push_back("did " + (p ? p->name : std::string("none")));
        mutedAtCall.push_back(unit.isMuted());
    }

    std::vector<std::string> log;
    std::vector<bool> mutedAtCall;
};

// Counts the state restores the preset library makes.
class CountingUnit : public TZ1Unit {
public:
    CountingUnit() : TZ1Unit(TZ1Unit::kComponentDescription) {}
    plat::FullStateResult setFullState(const plat::PlistDictionary& state) override {
        ++restores;
        lastRestored = state;
        return TZ1Unit::setFullState(state);
    }

    int restores = 0;
    plat::PlistDictionary lastRestored;
};

inline float parameterValue(TZ1Unit& unit, const std::string& identifier) {
    const plat::Parameter* p = unit.parameterTree()->parameterForKeyPath("tessaryn." + identifier);
    return p ? p->value() : -1.0f;
}

}  // namespace preset_test

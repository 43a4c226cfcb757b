// A keyboard in an offscreen window playing the product unit through an offline host, for the
// end-to-end tests of the keyboard: they touch keys, render and measure what sounds.
#pragma once

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keyboard_test {

class KeyboardUnitFixture : public ::testing::Test {
protected:
    explicit KeyboardUnitFixture(plat::Size keyboardSize = {700, 100}) : keyboardSize_(keyboardSize) {}

    void SetUp() override {
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        host = std::make_unique<plat::OfflineHost>(unit);
        ASSERT_EQ(host->prepare(), plat::AudioError::NoError);
        k = std::make_unique<KeyboardWindow>(keyboardSize_);
        k->keyboard->midiBlock = unit->scheduleMIDIEventBlock();
    }
    void TearDown() override {
        k.reset();
        host.reset();
        unit.reset();
    }
    // Renders seconds of audio and returns the mid signal (left plus right, halved).
    std::vector<float> render(double seconds) {
        std::vector<float> mid;
        host->renderFrames(static_cast<std::uint64_t>(seconds * 44100.0), 512,
                           [&](const plat::BufferList& out, plat::FrameCount frames, plat::EventSampleTime) {
                               const float* l = out.samples(0);
                               const float* r = out.samples(1);
                               for (plat::FrameCount i = 0; i < frames; ++i) mid.push_back(0.5f * (l[i] + r[i]));
                           });
        return mid;
    }
    void setParameter(const char* identifier, float value) {
        plat::Parameter* p = unit->parameterTree()->parameterForKeyPath(std::string("tessaryn.") + identifier);
        ASSERT_NE(p, nullptr) << identifier;
        p->setValue(value);
    }

    KeyboardEnvironment env;
    std::shared_ptr<TZ1Unit> unit;
    std::unique_ptr<plat::OfflineHost> host;
    std::unique_ptr<KeyboardWindow> k;

private:
    plat::Size keyboardSize_;
};

}  // namespace keyboard_test

// Two product voices built the way the instrument builds them (address base 0, the second
// receiving the first one's rows), prepared, with their module events recorded.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/voice/QXTessarynVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace tessaryn_test {

using Event = std::pair<int, int>;  // (module, state)

class VoiceFixture : public ::testing::Test {
protected:
    static constexpr float kRate = 44100.0f;
    static constexpr int kFrames = 256;

    void SetUp() override {
        // a fresh row table, so these voices make their own rows
        QXDSPModMatrix::initSingleton();
        first = std::make_unique<QXTessarynVoice>(kRate, QXTessarynVoice::kMaxFrames, 0);
        second = std::make_unique<QXTessarynVoice>(kRate, QXTessarynVoice::kMaxFrames, 0);
        first->prepare(kRate, QXTessarynVoice::kMaxFrames);
        second->prepare(kRate, QXTessarynVoice::kMaxFrames);
        first->eventCallback = [this](int module, int state, void*) {
            events.emplace_back(module, state);
            return 0;
        };
        left.assign(QXTessarynVoice::kMaxFrames, 0.0f);
        right.assign(QXTessarynVoice::kMaxFrames, 0.0f);
    }

    void TearDown() override {
        // the instrument's order: last voice first
        second.reset();
        first.reset();
    }

    QXTessarynVoice& voice() { return *first; }

    // One block of the first voice into cleared buffers.
    void render(int frames = kFrames) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        first->runGenerator(left.data(), right.data(), frames, 120.0f);
    }

    void set(QXDSPParameter& p, float v) { p = v; }

    // Events of one module, in order.
    std::vector<int> statesOf(int module) const {
        std::vector<int> out;
        for (const Event& e : events)
            if (e.first == module) out.push_back(e.second);
        return out;
    }
    int count(int module) const { return static_cast<int>(statesOf(module).size()); }

    std::unique_ptr<QXTessarynVoice> first;
    std::unique_ptr<QXTessarynVoice> second;
    std::vector<Event> events;
    std::vector<float> left;
    std::vector<float> right;
};

}  // namespace tessaryn_test

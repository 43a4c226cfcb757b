// Dezippers a control value: a writer posts targets, the renderer notices a change once per
// block and ramps linearly from the value it is producing to the new target.
#pragma once

#include "platform/runtime/AtomicFloat.h"

#include <atomic>
#include <cstdint>

class ParameterRamper {
public:
    explicit ParameterRamper(float initialValue);

    ParameterRamper(const ParameterRamper&) = delete;
    ParameterRamper& operator=(const ParameterRamper&) = delete;

    void setImmediate(float value);
    // Ends any ramp at the last posted target.
    void init();
    // Forgets posted changes; the values stay.
    void reset();

    // Any thread: posts a new target. An equal value is no change; NaN always is one.
    void setUIValue(float value);

    // Render thread: starts a ramp to the posted target when a change arrived since the last check.
    void dezipperCheck(unsigned int rampFrames);
    void startRamp(float newGoal, unsigned int frames);
    float get() const;
    void stepBy(unsigned int frames);

    // Written by setUIValue from any thread; relaxed, since changeCount carries the ordering.
    plat::RelaxedFloat target = 0.0f;
    float goal = 0.0f;
    float slope = 0.0f;  // value = slope * framesRemaining + goal
    std::uint32_t framesRemaining = 0;
    std::atomic<std::int32_t> changeCount{0};
    std::int32_t appliedChangeCount = 0;

private:
    void rampTo(float newGoal, unsigned int frames);
};

/*
 * Keeps a ramp as a slope and the frames left, so the value ends on goal when none are left.
 * setUIValue posts a target and dezipperCheck starts the ramp to it. stepBy moves the ramp on; get
 * only reads it.
 */
#include "engine/core/ParameterRamper.h"

ParameterRamper::ParameterRamper(float initialValue) { setImmediate(initialValue); }

void ParameterRamper::setImmediate(float value) {
    target = value;
    goal = value;
    slope = 0.0f;
    framesRemaining = 0;
}

void ParameterRamper::init() { setImmediate(target); }

void ParameterRamper::reset() {
    changeCount.store(0, std::memory_order_seq_cst);
    appliedChangeCount = 0;
}

void ParameterRamper::setUIValue(float value) {
    if (value == target) return;
    target = value;
    // Raised after target is stored, so a reader that sees the new count also sees that target or
    // a later one.
    changeCount.fetch_add(1, std::memory_order_seq_cst);
}

void ParameterRamper::dezipperCheck(unsigned int rampFrames) {
    const std::int32_t count = changeCount.load(std::memory_order_seq_cst);
    if (count == appliedChangeCount) return;
    appliedChangeCount = count;
    // ramps without writing target back, so a value posted meanwhile is not lost
    rampTo(target, rampFrames);
}

void ParameterRamper::startRamp(float newGoal, unsigned int frames) {
    target = newGoal;
    rampTo(newGoal, frames);
}

void ParameterRamper::rampTo(float newGoal, unsigned int frames) {
    // get() must run before goal and framesRemaining change, so an interrupted ramp continues from
    // its current value. From 0 to 1 over 4 frames the slope is -0.25.
    slope = frames == 0 ? 0.0f : (get() - newGoal) / static_cast<float>(frames);
    framesRemaining = frames;
    goal = newGoal;
}

float ParameterRamper::get() const { return slope * static_cast<float>(framesRemaining) + goal; }

void ParameterRamper::stepBy(unsigned int frames) {
    if (frames < framesRemaining) {
        framesRemaining -= frames;
    } else {
        framesRemaining = 0;
    }
}

// Free-running eight-step value sequencer: each tick fills a block with the current step's value
// and moves to the next step once a whole note (four beats at its tempo) has gone by, counting
// time in whole blocks of its block size.
#pragma once

#include <array>
#include <cstdint>

class QXSequencer {
public:
    static constexpr int kSteps = 8;

    QXSequencer(float sampleRate, int blockSize);

    QXSequencer(const QXSequencer&) = delete;
    QXSequencer& operator=(const QXSequencer&) = delete;

    // Writes frames values (0 up to the capacity of out) and advances by one block of blockSize,
    // whatever frames is. A tempo that is not above 0 or not finite holds the step.
    void tick(float* out, int frames);

    float sampleRate;
    std::int32_t blockSize;
    float tempo = 120.0f;  // beats per minute
    std::int32_t currentStep = 0;
    std::array<float, kSteps> stepValues = {0, 1, 0, 1, 0, 1, 0, 1};
    float samplePosition = 0.0f;  // samples counted towards the next step
};

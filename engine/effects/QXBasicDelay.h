// Stereo echo: one feedback delay line per channel behind a one-pole high-pass, its time in
// milliseconds or in tempo steps, a left/right time offset, a glide of the delay towards its
// target and a dry/wet mix. A bypassed stretch clears the lines once at its start.
#pragma once

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/UniCombLine.h"

#include <cstdint>
#include <limits>
#include <memory>

class QXBasicDelay : public QXDSPEffect {
public:
    // Lines of 5 s at the sample rate, in the saturating form. A sample rate that is not finite
    // and positive, or too large for a line, throws std::invalid_argument.
    explicit QXBasicDelay(float sampleRate);
    ~QXBasicDelay() override;

    // Replaces both lines by linear ones of 5 s at the new rate; a bad rate throws
    // std::invalid_argument and changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    // In place (out == in) is allowed; a null right input is silence. A null left input or
    // output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    // Clears both lines; the current delays and the high-pass states stay.
    void reset() override;
    // A block of `frames` without running the effect, for an owner that leaves it idle once its
    // tail has died away: the delays glide as a render call would move them and the lines move on
    // over cleared entries, so the echo resumes where a silent render would have left it. A line
    // idled over its whole length since the last render, reset or prepare is known clear and only
    // moves on: nothing but the echo writes its lines. Once both lines are known clear and the
    // delays hold at the times the settings name, an idle block with the settings of the last one
    // only counts its frames: the write slots move on by them before the lines are next read,
    // written or idled otherwise (reset and prepare start them again anyway).
    void idle(int frames, float tempo);
    // Whether the delays still glide towards the times the settings name; idle blocks move them
    // as a render call does only to the last bits, so an owner lets the echo rest once they hold.
    bool gliding(float tempo) const;
    // The next block (run or idle) starts the delays at the times the settings name instead of
    // gliding there: for an owner whose whole sound was replaced. A fresh echo starts so too.
    void startAtSetTime() noexcept { startPending = true; }

    QXDSPParameter time;          // "echoTime", milliseconds
    QXDSPParameter feedback;      // "echoFeedback"
    QXDSPParameter relativeTime;  // "echoRelative": declared, never read
    QXDSPParameter tempoSync;     // "syncTempo"
    QXDSPParameter highpass;      // "highpass", Hz
    QXDSPParameter spread;        // "echoSpread", percent

    float delaySmoothing = 0.0f;  // per-sample glide factor: a step is covered to 1 % in 500 ms
    bool bypassed = false;
    bool resetPending = false;

    struct LineDeleter {
        void operator()(UniCombLine* line) const { deleteUniComb(line); }
    };
    using LinePtr = std::unique_ptr<UniCombLine, LineDeleter>;
    LinePtr leftLine;
    LinePtr rightLine;

    _tpt1p leftHighpass{};
    _tpt1p rightHighpass{};

    float currentDelayLeft = 0.125f;   // seconds
    float currentDelayRight = 0.125f;  // seconds
    bool startPending = true;          // the next block takes the delays' targets at once

private:
    static LinePtr makeLine(float sampleRate, bool linear);
    void setRate(float rate);
    // The delays the glide heads for, in seconds, held inside the line.
    void glideTargets(float tempo, float* left, float* right) const;
    // The delays at their targets when a start is pending.
    void _takePendingStart(float targetLeft, float targetRight) noexcept;

    // What a channel's reads are worked out from while its delay holds, for the delay (bit for
    // bit), rate and line length it was formed for.
    struct HeldRead {
        float delay = std::numeric_limits<float>::quiet_NaN();
        float rate = 0.0f;
        int length = 0;
        int limit = 1;  // runLimit of the read
        delayline::SlotRead read{};
    };
    HeldRead heldReads_[2];

    // What a block's set-up is formed from, bit for bit: the settings it reads, the tempo, the
    // rate and the delays it starts from.
    struct SetupKey {
        float time, timeNormalized, spread, sync, tempo, feedback, mix, highpass, rate, delayLeft, delayRight;
        std::int32_t mixMode;
    };
    SetupKey setupKey(float tempo) const noexcept;
    // runEffect's work once the inputs and bypass are checked (not virtual, so it can be built
    // for wider vectors too): a kept block of one run with frozen high-passes at once, any other
    // through renderRuns, the block cut into runs the lines allow.
    void renderBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                     float tempo);
    // The kept block of one run with both high-passes frozen, N its frames when known at build (0:
    // frames); false, with nothing done, when the high-passes' frozen form does not hold for it.
    template <int N>
    bool renderKept(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    void renderRuns(SetupKey key, bool kept, const float* inLeft, const float* inRight, float* outLeft,
                    float* outRight, int frames, float tempo);
    // The set-up of the last block that ended with both delays held, kept while its key holds:
    // the next block starts with both delays held and their reads as they were.
    struct HeldSetup {
        SetupKey key{};
        float feedback = 0.0f;
        double mix = 0.0;
        double dry = 0.0;
        int limit = 1;  // the shorter of the two reads' run limits
        bool frozen = false;  // the last block took both high-passes' frozen form throughout
        bool valid = false;
        // the parameter write count the key's settings were read under: while it holds, so do they
        std::uint64_t writes = 0;
    };
    HeldSetup heldSetup_;

    // What an idle block's glide is formed from, bit for bit: the settings it reads, the tempo, the
    // glide factor, the line's length in seconds and the delays it starts from.
    struct RestKey {
        float time, timeNormalized, spread, sync, tempo, smoothing, longest, delayLeft, delayRight;
    };
    bool restHolds(float tempo) const noexcept;
    // The write slots moved on by the frames idle blocks owe them.
    void _moveOnOwedFrames() noexcept;
    RestKey rest_{};
    bool restHeld_ = false;     // an idle block with rest_'s key leaves the delays as they are
    long long owedFrames_ = 0;  // frames the lines' write slots have still to move on by

    float longestDelay_ = 0.0f;  // seconds: the whole line at the current rate
    int idleFrames_ = 0;         // frames idled since the last render, reset or prepare, held at the int's largest
};

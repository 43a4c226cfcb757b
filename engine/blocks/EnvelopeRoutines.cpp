/*
 * Computes envelope samples one call at a time from a counter and, in the staged routines, a stage
 * code, both kept in the caller's variables, so nothing is remembered here between calls. Times in
 * seconds are turned into sample counts, the counter is placed on a straight or exponential
 * segment, and a stage change takes effect on the next call. Attack and decay share one running
 * count, so the decay is measured from the start of the attack. The caller starts a note by
 * setting the attack stage and the counter, and enters release itself, since no routine here does.
 * The EnvState functions run the same state machines on a record.
 */
#include "engine/blocks/EnvelopeRoutines.h"

#include "engine/core/DSPMath.h"

#include <cmath>

namespace {

using dspmath::truncSaturated;

// The counter of an idle envelope runs on for as long as it is called: wrap it without
// signed overflow.
inline void advance(int* counter) { *counter = static_cast<int>(static_cast<unsigned>(*counter) + 1u); }

// Loop restart test of a synced loop: c - (A + D) >= P with P the grid period in whole samples
// less (A + D).
inline bool syncedRestartDue(int c, float AD, int denominator, float tempo, float sampleRate) {
    // The A + D taken off here cancels the one in the return, so the restart falls where c reaches
    // the grid period itself. At 120 bpm, 44100 Hz and denominator 8 that is 0.25 s, or c = 11025;
    // if A + D is already longer, the restart is due as soon as the decay ends.
    const float P = static_cast<float>(truncSaturated(timeDivToPeriod(1, denominator, tempo) * sampleRate)) - AD;
    return static_cast<float>(c) - AD >= P;
}

// Straight line from start at c = 0 to 1 at c = A. With start 0.2 and A = 100, c = 50 gives 50 *
// 0.8 / 100 + 0.2 = 0.6.
inline double attackValue(int c, float start, float A) {
    return static_cast<double>(c) * (1.0 - static_cast<double>(start)) / static_cast<double>(A) + static_cast<double>(start);
}

inline float decayValue(int c, float sustain, float A, float D) { return envelopeDecayLine(c, sustain, A, D); }

}  // namespace

extern "C" {

// A beat counts as a quarter note, so a whole note is four beats: 120 bpm gives 2 s, and 1/8 of it
// 0.25 s.
float timeDivToPeriod(int numerator, int denominator, float bpm) {
    const float whole = static_cast<float>((60.0 / static_cast<double>(bpm)) * 4.0);
    const float period = whole * (static_cast<float>(numerator) / static_cast<float>(denominator));
    // a tempo of 0 has no period: 0, so a synced loop restarts as an unsynced one does
    return std::isfinite(period) ? period : 0.0f;
}

float ads_state(float velocity, float start, float attack, float decay, float sustain, int* counter, float /*unused*/,
                int* stage, int loop, int sync, float tempo, float sampleRate) {
    const float A = attack * sampleRate;
    const float D = decay * sampleRate;
    const int c = *counter;
    double value = 0.0;
    switch (*stage) {
        case kEnvAttack:
            value = attackValue(c, start, A);
            // a positive sustain is taken at once after the peak: no decay segment
            if (static_cast<float>(c) > A) *stage = sustain > 0.0f ? kEnvSustain : kEnvDecay;
            break;
        case kEnvDecay:
            value = decayValue(c, sustain, A, D);
            if (static_cast<float>(c) >= A + D) {
                // The attack leads here only when sustain is not positive, so loop has no effect
                // on an envelope that went from its peak to a held sustain. The restart sets the
                // counter to -1 because advance() below makes it 0, and the new attack then begins
                // exactly at start.
                if (!loop) {
                    *stage = kEnvIdle;
                } else if (!sync || syncedRestartDue(c, A + D, 8, tempo, sampleRate)) {
                    *stage = kEnvAttack;
                    *counter = -1;
                }
            }
            break;
        // The counter is cleared on each held sample and then advanced, so it stands at 1 between
        // calls. A caller that switches to release from here starts near the top of the release
        // line without resetting it.
        case kEnvSustain:
            *counter = 0;
            value = sustain;
            break;
        case kEnvRelease:
            // releases from the start level over the decay time
            value = start - (start / D) * static_cast<float>(c);
            if (static_cast<float>(c) >= D) *stage = kEnvIdle;
            break;
        default:
            break;
    }
    // Runs in every stage, after the switch, so a counter value written by a case is one less than
    // what the next call reads.
    advance(counter);
    // Segments are formed against a peak of 1 and scaled only here, so velocity also scales the
    // sustain level.
    return static_cast<float>(value * velocity);
}

float adsr_state(float velocity, float start, float attack, float decay, float sustain, float release, int* counter,
                 float /*unused*/, int* stage, int loop, int sync, float tempo, float sampleRate) {
    const float A = attack * sampleRate;
    const float D = decay * sampleRate;
    const float R = release * sampleRate;
    const int c = *counter;
    double value = 0.0;
    switch (*stage) {
        case kEnvAttack:
            value = attackValue(c, start, A);
            if (static_cast<float>(c) >= A) *stage = kEnvDecay;
            break;
        case kEnvDecay:
            value = decayValue(c, sustain, A, D);
            if (static_cast<float>(c) >= A + D) {
                // Unlike ads_state, the decay always comes before the sustain, and loop replaces
                // the sustain stage altogether. The synced grid is a quarter note: 22050 samples
                // at 120 bpm and 44100 Hz.
                if (!loop) {
                    *stage = kEnvSustain;
                } else if (!sync || syncedRestartDue(c, A + D, 4, tempo, sampleRate)) {
                    // the counter restarts at 0, so the next attack begins at its second sample
                    *stage = kEnvAttack;
                    *counter = 0;
                }
            }
            break;
        case kEnvSustain:
            *counter = 0;
            value = sustain;
            break;
        case kEnvRelease:
            // Falls from sustain, not from start as in ads_state, and over its own release time.
            // With sustain 0.5 and R = 1000, c = 500 gives 0.25.
            value = sustain - (sustain / R) * static_cast<float>(c);
            if (static_cast<float>(c) >= R) *stage = kEnvIdle;
            break;
        default:
            break;
    }
    advance(counter);
    return static_cast<float>(value * velocity);
}

float ad_state(float velocity, float start, float attack, float decay, int* counter, float unused, int* stage, int loop,
               int sync, float tempo, float sampleRate) {
    // A sustain of 0 makes the attack always pass to the decay, which then ends in idle or loops.
    return ads_state(velocity, start, attack, decay, 0.0f, counter, unused, stage, loop, sync, tempo, sampleRate);
}

// Only reads the counter; the caller has to advance it and keep length non-zero.
float line(float start, float length, float end, const int* counter) {
    return start + static_cast<float>(*counter) * (end - start) / length;
}

float expon(float start, float length, float end, int* counter, float /*unused*/) {
    const int k = *counter;
    advance(counter);
    if (length > static_cast<float>(k)) {
        // Equal ratios per sample, so start and end must be non-zero and of the same sign. The + 1
        // lands the last step on end: from 1 to 0.01 over length 2, k = 0 gives 0.1 and k = 1
        // gives 0.01.
        return static_cast<float>(static_cast<double>(start) *
                                  std::pow(static_cast<double>(end) / static_cast<double>(start),
                                           (static_cast<double>(k) + 1.0) / static_cast<double>(length)));
    }
    return end;
}

float adsr(float peak, int /*unused*/, float attack, float decay, float sustain, float release, int* counter, float start,
           int* stage, float sampleRate) {
    const float A = attack * sampleRate;
    const float c = static_cast<float>(*counter);
    float value = 0.0f;
    switch (*stage) {
        case kEnvAttack:
            value = c * (peak - start) / A + start;
            if (c >= A) *stage = kEnvDecay;
            break;
        case kEnvDecay:
            // Here peak and sustain are absolute levels, with no velocity factor: the line runs
            // from peak at c = A to sustain at the end of the decay.
            value = (sustain - peak) / (decay * sampleRate) * (c - A) + peak;
            if (c >= (attack + decay) * sampleRate) *stage = kEnvSustain;
            break;
        case kEnvSustain:
            *counter = 0;
            value = sustain;
            break;
        case kEnvRelease: {
            const float R = release * sampleRate;
            value = sustain - sustain / R * c;
            if (c >= R) *stage = kEnvIdle;
            break;
        }
        default:
            break;
    }
    advance(counter);
    return value;
}

float adsr_loop(float peak, int gate, float attack, float decay, float sustain, float release, int* counter, int loop,
                float sampleRate) {
    const float c = static_cast<float>(*counter);
    float value = 0.0f;
    // Both gate states read the same counter, so the caller must restart it when the gate changes.
    if (gate == 0) {
        const float R = release * sampleRate;
        if (R >= c) value = sustain - sustain / R * c;
    } else {
        const float A = attack * sampleRate;
        if (c <= A) {
            value = c * peak / A;
        } else if (c <= (attack + decay) * sampleRate) {
            value = (sustain - peak) / (decay * sampleRate) * (c - A) + peak;
        } else if (loop) {
            *counter = 0;
        }
    }
    advance(counter);
    return value;
}

float adsr_oneshot(float peak, float length, float attack, float decay, float sustain, float release, int* counter,
                   float sampleRate) {
    const float c = static_cast<float>(*counter);
    // Returns without advancing, so a finished shot stays silent with its counter frozen until the
    // caller resets it.
    if (!(c < length * sampleRate)) return 0.0f;
    const float A = attack * sampleRate;
    // The release is placed so that it ends with the length: length 1 s and release 0.25 s at
    // 44100 Hz start it at sample 33075. Attack and decay are tested first, so if they run past
    // this point the release line is joined partway down.
    const float releaseStart = (length - release) * sampleRate;
    float value;
    if (c <= A) {
        value = c * peak / A;
    } else if (c <= (attack + decay) * sampleRate) {
        value = (sustain - peak) / (decay * sampleRate) * (c - A) + peak;
    } else if (c < releaseStart) {
        value = sustain;
    } else {
        value = sustain - sustain / (release * sampleRate) * (c - releaseStart);
    }
    advance(counter);
    return value;
}

float ad(float peak, float attack, float decay, float start, int* counter, float sampleRate) {
    constexpr float kFloor = 0.00001f;  // the exponential fall ends here, about -100 dB
    const float c = static_cast<float>(*counter);
    const float A = attack * sampleRate;
    float value;
    if (c > (attack + decay) * sampleRate) {
        value = kFloor;
    } else if (*counter <= truncSaturated(A)) {
        value = c * (peak - start) / A + start;
    } else {
        // The exponent goes from 0 at the peak to 1 at the floor; with peak 1, halfway gives about
        // 0.0032. The peak must be above 0. A decay of 0 never reaches this division, because
        // counts past A take the first branch.
        value = peak * std::pow(kFloor / peak, (c - A) / (decay * sampleRate));
    }
    advance(counter);
    return value;
}

float gate(float /*unused*/, float onTime, float offTime, float /*unused2*/, int* counter, float sampleRate) {
    const float c = static_cast<float>(*counter);
    float value = 0.00001f;
    // The count equal to the on time is still on: 0.25 s on and off at 1000 Hz give 1 for counts 0
    // to 250 and 0 for 251 to 500. The cycle does not repeat unless the caller resets the counter.
    if (c <= (onTime + offTime) * sampleRate) value = *counter <= truncSaturated(onTime * sampleRate) ? 1.0f : 0.0f;
    advance(counter);
    return value;
}

float initEnvState(EnvState* state) {
    state->sustain = 1.0f;
    state->start = 0.0f;
    state->level = 0.0f;
    state->velocity = 1.0f;
    state->attack = 0.1f;
    state->decay = 0.1f;
    state->release = 0.1f;
    state->counter = 0;
    state->reserved = 0;
    return 0.0f;
}

float adsr_state2(EnvState* state, float tempo, float sampleRate) {
    // With sustain exactly 0 the decay ends in idle, and a release falls from start over the decay
    // time, leaving the release field unused. Loop and sync are passed as 0, so tempo has no
    // effect on either path.
    if (state->sustain == 0.0f) {
        state->level = ads_state(state->velocity, state->start, state->attack, state->decay, 0.0f, &state->counter,
                                 state->level, &state->stage, 0, 0, tempo, sampleRate);
    } else {
        state->level = adsr_state(state->velocity, state->start, state->attack, state->decay, state->sustain,
                                  state->release, &state->counter, state->level, &state->stage, 0, 0, tempo, sampleRate);
    }
    return state->level;
}

}  // extern "C"

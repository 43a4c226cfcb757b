// Per-sample envelope routines. The state machines (ads_state, adsr_state, ad_state) keep their
// stage and sample counter in variables owned by the caller and are called once per frame; the
// older shape routines and the EnvState record complete the family.
#pragma once

// The decay's straight line at counter c: 1 at A, sustain at A + D, as the state machines form it.
inline float envelopeDecayLine(int c, float sustain, float A, float D) {
    return (sustain - 1.0f) / D * (static_cast<float>(c) - A) + 1.0f;
}

extern "C" {

// Stage codes held by the caller.
enum { kEnvIdle = 0, kEnvAttack = 1, kEnvDecay = 2, kEnvSustain = 3, kEnvRelease = 4 };

// Self-contained envelope record; the caller allocates it. Times in seconds.
typedef struct EnvState {
    float sustain;
    float start;
    float level;  // last output
    float velocity;
    float attack;
    float decay;
    float release;
    int counter;
    int reserved;
    int stage;  // not written by initEnvState: set it (1 starts) before adsr_state2
} EnvState;

// Attack, then decay or sustain; with loop the cycle restarts after the decay, with sync on
// an eighth-note grid. The counter and stage are read and advanced; `unused` is ignored.
float ads_state(float velocity, float start, float attack, float decay, float sustain, int* counter, float unused,
                int* stage, int loop, int sync, float tempo, float sampleRate);
// Attack, decay, sustain, release; the synced loop uses a quarter-note grid.
float adsr_state(float velocity, float start, float attack, float decay, float sustain, float release, int* counter,
                 float unused, int* stage, int loop, int sync, float tempo, float sampleRate);
// ads_state with sustain 0.
float ad_state(float velocity, float start, float attack, float decay, int* counter, float unused, int* stage, int loop,
               int sync, float tempo, float sampleRate);
// Seconds of numerator/denominator of a whole note at bpm beats per minute.
float timeDivToPeriod(int numerator, int denominator, float bpm);

// Older shapes; lengths in samples for line and expon, times in seconds elsewhere.
float line(float start, float length, float end, const int* counter);
float expon(float start, float length, float end, int* counter, float unused);
float adsr(float peak, int unused, float attack, float decay, float sustain, float release, int* counter, float start,
           int* stage, float sampleRate);
float adsr_loop(float peak, int gate, float attack, float decay, float sustain, float release, int* counter, int loop,
                float sampleRate);
float adsr_oneshot(float peak, float length, float attack, float decay, float sustain, float release, int* counter,
                   float sampleRate);
float ad(float peak, float attack, float decay, float start, int* counter, float sampleRate);
float gate(float unused, float onTime, float offTime, float unused2, int* counter, float sampleRate);

// Fills the record with its defaults (stage untouched); returns 0.
float initEnvState(EnvState* state);
// One sample of the record's envelope (ADSR, or AD when sustain is 0) without loop; stores and returns it.
float adsr_state2(EnvState* state, float tempo, float sampleRate);

}  // extern "C"

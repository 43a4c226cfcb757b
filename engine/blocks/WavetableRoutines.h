// Plain routines of single-cycle wavetables: a table oscillator record that reads one of several
// tables at a phase with linear interpolation, and a 16-bit sine-partial adder.
#pragma once

extern "C" {

// Fields in this order. initWTOsc allocates the sample buffer; releaseWTOsc frees it.
struct WTOscState {
    float frequency;         // Hz, 440 after init
    float level;             // 0 after init; not read by the routines
    int currentSubtable;     // chosen from the frequency, 1 after init; does not move the read position
    int subtables;
    int length;              // entries per table
    double phase;            // [0, length)
    double secondPhase;      // advances at half the rate
    float* sampleBuffer;     // length * subtables * tables floats
    int tables;
    int lengthTimesSubtables;
    float tableIndex;        // which table is read; tables lie kWTOscTableStride floats apart
    float lastOutput;
};

// Distance between the tables of a record, in floats.
#define kWTOscTableStride 31200

// Sets the record (a buffer from an earlier init is freed first, so the record must start zeroed)
// and allocates a zeroed buffer of bytesPerSample * length * subtables * tables bytes. Returns 0
// and leaves an empty record for sizes below 1 or too large; 1 otherwise.
int initWTOsc(WTOscState* state, int length, int subtables, int tables, int bytesPerSample);
void releaseWTOsc(WTOscState* state);
// One output sample at frequency x: the subtable is max(floor((ln x - ln 0.9 - ln(sr/length)) /
// ln 1.44), 0), held below subtables (a non-finite result gives 0); the value interpolates the
// selected table between trunc(phase) and the next entry (entry 0 after the last); then both
// phases advance (length * x / sr and half that), wrapped into [0, length) with floor. The table
// index is held to tables whose whole length lies inside the buffer. An empty record gives 0.
float runWTOsc(WTOscState* state, float x, float unused1, float unused2, float unused3, float sampleRate);

// Adds partial k = 1 .. harmonics of amplitude amplitudes[k - 1] (1 without a list) at phase
// `phase` cycles to every entry: table[i] += a_k sin(k 2 pi i / length + 2 pi phase) * 32767,
// truncated toward zero; no clearing, weighting or normalisation. Sums beyond the 16-bit range
// saturate.
void fourierTableInt16AddHarmonics(int harmonics, const float* amplitudes, int length, short* table, float phase);

}  // extern "C"

// Single-cycle tables built from sums of partials: Lanczos-weighted cosine series in float or
// 16-bit form, a second weighting with -cos(x)/x, and a peak normaliser. Tables are caller-owned.
#pragma once

extern "C" {

// Adds harmonics partials of amplitude amplitudes[k - 1] (1.0 each when amplitudes is null) and
// phase `phase` (in cycles) to the length entries of table, each weighted by the Lanczos sigma
// sin(x)/x with x = k pi / harmonics; zeroes the table first when clear is non-zero, then
// normalises by the largest positive entry.
void fourierTableFloat(int harmonics, const float* amplitudes, int length, float* table, int clear, float phase);
// fourierTableFloat into a temporary float table, stored as entry * 32767 truncated toward zero.
void fourierTableInt16(int harmonics, const float* amplitudes, int length, short* table, int clear, float phase);
// As fourierTableFloat with the weight -cos(x)/x and negated cosine partials.
void cosTable(int harmonics, const float* amplitudes, int length, float phase, float* table, int clear);
// Divides every entry by the largest positive entry; a table without one is left as it is.
// The level argument is accepted and not applied.
void normalise_table(float* table, int length, float level);

}  // extern "C"

// Block forms of the line steps the digital reverb's spring network takes: each runs a stretch of
// samples through a line (or a chain of lines advancing together) with what the delay fixes worked
// out once, giving the same values as the one-sample routines step by step.
#pragma once

#include "engine/blocks/FIRRoutines.h"
#include "engine/effects/AllpassLine.h"
#include "engine/effects/UniCombLine.h"

namespace springrun {

// True when the lines share one write index (and, with positions, a write position equal to it):
// the chains below need their lines to advance together.
bool inLockstep(AllpassLine* const* lines, int count, bool positions);

// runSIAP(line, x, delaySamples, g) through each of the count lines in turn, for every sample of x
// in place. Lines in lockstep.
void runSIAPChain(AllpassLine* const* lines, int count, float* x, int frames, float delaySamples, float g);

// runAP(line, x, 1 sample, g) through each of the count lines in turn, for every sample of x in
// place; the one-sample read takes the entry before the write slot alone, so only each line's last
// write is stored. Lines in lockstep.
void runUnitAPChain(AllpassLine* const* lines, int count, float* x, int frames, float g);

// The uni-comb runs below take lines whose write position equals their write index, as the
// one-sample steps leave it.
bool positionsAtIndex(const UniCombLine* line);

// The steps of runUniComb on a saturating line over frames samples, the delay of each in samples in
// D: stores what the step stores and puts in out the argument of the output's tanh. tanh is left to
// the caller, who runs it over the whole stretch.
void runSaturatingUniCombArguments(UniCombLine* line, const float* x, const float* D, int frames, float blend,
                                   float feedback, float feedForward, float* out);

// The line reads of runUniComb (linear, position in double) for frames successive write slots,
// without the writes.
void readUniCombRun(const UniCombLine* line, const float* D, int frames, float* out);
// The writes of runUniComb on a saturating line with no feedback (0.95 x stored) for frames
// samples; d holds what each step read.
void writeSaturatingUniCombRun(UniCombLine* line, const float* x, const float* d, int frames);

// tanhFloat over x in place.
void tanhRun(float* x, int frames);

// halfband(record, 1, x[n]) for each n, into y; the record's length at most kMaxFIRLength.
inline constexpr int kMaxFIRLength = 512;
void halfbandRun(FIRState* record, const float* x, float* y, int frames);

// An input held in pairs repeats each value for two frames, so an FIR over it takes one product per
// pair: pairTaps(length) sums of neighbouring coefficients, oldest pair first, one set for an output
// whose oldest input is the first frame of a pair and one for an output on its second. onFirst holds
// for each pair the first set's sum, then the second's (the sums of two outputs in turn from a first
// frame); onSecond the same two the other way round. Each takes 2 * pairTaps(length) floats.
inline constexpr int pairTaps(int length) { return length / 2 + 1; }
void foldPairs(const float* coefficients, int length, float* onFirst, float* onSecond);

// halfbandRun over x held in pairs, frame n the first of its pair when (parity + n) is even, with the
// sets foldPairs made of the record's coefficients: the sums grouped by pairs, the same outputs to
// float rounding. A frame whose window meets history not held in the same pairs (the filter fed
// otherwise before, or the alignment moved) takes the full filter, as halfbandRun gives it: each
// output is the same whatever the lengths of the calls.
void halfbandPairsRun(FIRState* record, const float* onFirst, const float* onSecond, const float* x, float* y,
                      int frames, int parity);

}  // namespace springrun

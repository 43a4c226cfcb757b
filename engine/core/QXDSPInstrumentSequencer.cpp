// The instrument's step sequencer: four rows of eight steps (notes and gates, pressure, ratchet,
// variation chance) played on a 1/32-note tick, with the step's gate timed from the note's start.
#include "engine/core/DSPMath.h"
#include "engine/core/InstrumentSteps.h"
#include "engine/core/QXDSPInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using dspmath::truncSaturated;
using instrument_steps::divisionMultiple;
using instrument_steps::intoMidiRange;
using instrument_steps::isOn;
using instrument_steps::thirtySecond;

constexpr int kMaxSequencerTicksPerCall = 64;

// The quantizer's scale for the "seqScale" value: its names leave out the quantizer's harmonic
// and melodic minor and its octatonic scale.
int sequencerScaleOfName(int index) {
    using Q = QXDSPMIDIQuantizer;
    if (index < Q::HarmonicMinor) return index;
    const int scale = index + (Q::MajorBlues - Q::HarmonicMinor);
    return scale < Q::Octatonic ? scale : scale + 1;
}

}  // namespace

int QXDSPInstrument::_quantize(int note) { return quantizer ? quantizer->quantize(note) : note; }

void QXDSPInstrument::runSequencer(double, int frames) {
    const ::sequencerState& state = sequencerState;
    if (state.numRows < kSequencerRows || !state.rows) return;
    for (int r = 0; r < kSequencerRows; ++r)
        if (state.rows[r].numSteps < kSequencerSteps || !state.rows[r].steps) return;

    const double bpm = tempo;
    if (bpm > 0.0 && std::isfinite(bpm)) {
        const float t32 = thirtySecond(bpm);
        const float tick = t32 * sampleRate;
        if (tick > 0.0f) {
            seqTickSamples = tick;
            seqStepSamples = t32 * static_cast<float>(divisionMultiple(seqClockDivision)) * sampleRate;
        }
    }
    const float tickSamples = seqTickSamples;
    const float stepSamples = seqStepSamples;

    const float gateSamples =
        seqGateLength.value / seqGateLength.maximum * 0.95f * static_cast<float>(seqGateSamples);
    // once, at the gate's end measured from the note's start: a repeated gate-off would cut
    // whatever note the voices took since, and a gate longer than a tick ends too
    if (seqGateOpen && seqGateAge >= static_cast<double>(gateSamples)) {
        for (auto& v : voices) v->setGateWithNote(0, 36, 0);
        seqGateOpen = false;
    }
    // A tempo of 0 or less (or none yet) runs no step; the counters wait.
    if (!(bpm > 0.0 && std::isfinite(bpm)) || !(tickSamples > 0.0f)) return;

    // Every tick the counter passed in this call runs now, so a block longer than a tick keeps
    // the tempo; the bound only matters at absurd tempos.
    for (int ticks = 0; ticks < kMaxSequencerTicksPerCall && seqGateCounter >= static_cast<double>(tickSamples);
         ++ticks) {
        seqGateCounter -= static_cast<double>(tickSamples);
        const int ticksPerStep = truncSaturated(stepSamples / tickSamples);
        const int step = std::clamp(seqStep, 0, kSequencerSteps - 1);
        const sequencerStep& main = state.rows[0].steps[step];
        const float a = static_cast<float>(sequencerLoad(state.rows[2].steps[step].note)) / 12.0f;
        const int interval = std::max(1, truncSaturated((1.0f - a) * static_cast<float>(ticksPerStep)));

        if (seqTickCount % interval == 0) {
            int gate = sequencerLoad(main.gate) & 1;
            int note = sequencerLoad(main.note);
            const int shifted = static_cast<int>(std::clamp<long long>(static_cast<long long>(seqShift) + note, -1000, 1000));
            note = _quantize(shifted);
            if (isOn(seqKeyTranspose)) note = lastNote - 24 + note;

            const int chance = sequencerLoad(state.rows[3].steps[step].note);
            if (1 + random.next() % 12 < chance) {
                switch (seqVariationType.intValue()) {
                    case 0:
                        seqShift = 0;
                        gate = random.next() % 2;
                        break;
                    case 1:
                        seqShift = 0;
                        note = _quantize(std::clamp(note, -1000, 1000) + random.next() % 12);
                        break;
                    case 2:
                        seqShift = 0;
                        // only the value: the normalized field keeps the old mode
                        seqMode.value = static_cast<float>((seqMode.intValue() + 1) % 2);
                        break;
                    case 3:
                        seqShift = random.next() % 12;
                        note = _quantize(seqShift + std::clamp(note, -1000, 1000));
                        break;
                    default: break;
                }
            }
            note = intoMidiRange(note);

            if (gate != 0) {
                seqGateSamples = truncSaturated((1.0f - a) * stepSamples * 0.5f);
                seqGateAge = seqGateCounter;  // the tick's samples already passed
                for (auto& v : voices) v->setGateWithNote(1, note, 0);
                seqGateOpen = true;
            }
            const float pressure =
                static_cast<float>(sequencerLoad(state.rows[1].steps[step].note)) / 12.0f * 127.0f;
            for (auto& v : voices) v->setPressure(pressure);
        }

        if (seqStepCounter >= static_cast<double>(stepSamples)) {
            seqStepCounter -= static_cast<double>(stepSamples);
            if (quantizer) {
                quantizer->setRootNote(std::clamp(seqRoot.intValue(), 0, 11));
                quantizer->setScale(std::clamp(sequencerScaleOfName(std::max(seqScale.intValue(), 0)), 0,
                                               static_cast<int>(QXDSPMIDIQuantizer::Ryukyu)));
            }
            advanceSequencer();
        }
        seqTickCount = seqTickCount == INT32_MAX ? 0 : seqTickCount + 1;
    }
    // a backlog beyond the bound (ticks shorter than a block's 64th) is dropped, not hoarded
    if (seqGateCounter >= static_cast<double>(tickSamples)) seqGateCounter = 0.0;
    const double elapsed = static_cast<double>(std::max(frames, 0));
    seqGateCounter += elapsed;
    seqGateAge += elapsed;
    seqStepCounter += elapsed;
}

double QXDSPInstrument::_sequencerGateSamples() const {
    return seqGateLength.value / seqGateLength.maximum * 0.95f * static_cast<float>(seqGateSamples);
}

void QXDSPInstrument::_advanceSequencer(int frames) {
    // as runSequencer: without a full pattern or a usable tempo the counters wait
    const ::sequencerState& state = sequencerState;
    if (state.numRows < kSequencerRows || !state.rows) return;
    for (int r = 0; r < kSequencerRows; ++r)
        if (state.rows[r].numSteps < kSequencerSteps || !state.rows[r].steps) return;
    if (!(tempo > 0.0f && std::isfinite(tempo)) || !(seqTickSamples > 0.0f)) return;
    const double elapsed = static_cast<double>(std::max(frames, 0));
    seqGateCounter += elapsed;
    seqGateAge += elapsed;
    seqStepCounter += elapsed;
}

void QXDSPInstrument::advanceSequencer() {
    switch (seqMode.intValue()) {
        case 0: seqStep = (seqStep + 1) % kSequencerSteps; break;
        case 1:
            if (--seqStep < 0) seqStep = kSequencerSteps - 1;
            break;
        case 2:
        case 3: {
            // PEND1 turns on the neighbour of an end step, PEND2 plays the end step twice.
            const bool repeatEnds = seqMode.intValue() == 3;
            if (seqReverse == 0) {
                if (++seqStep >= kSequencerSteps) {
                    seqStep = repeatEnds ? kSequencerSteps - 1 : kSequencerSteps - 2;
                    seqReverse = 1;
                }
            } else if (--seqStep < 0) {
                seqStep = repeatEnds ? 0 : 1;
                seqReverse = 0;
            }
            break;
        }
        case 4: seqStep = random.next() % kSequencerSteps; break;
        default: break;
    }
    sequencerStore(sequencerState.activeStep, seqStep);
}

// The instrument's arpeggiator: one step per call on its own clock, walking the held notes up,
// down, both ways, at random or in the order played, over one to three octaves.
#include "engine/core/InstrumentSteps.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/runtime/Diagnostics.h"

namespace {

using instrument_steps::divisionMultiple;
using instrument_steps::intoMidiRange;
using instrument_steps::thirtySecond;

}  // namespace

void QXDSPInstrument::arpLatchNotes() {}

void QXDSPInstrument::arpUnlatch() { setAllNotesOff(); }

// Gate-off of the current pattern note once the step's gate length has passed, once a step: a
// repeated gate-off would cut a note the voice took since.
void QXDSPInstrument::_arpGateOff(float gateSamples) {
    if (arpClock < gateSamples || arpGateClosed) return;
    arpGateClosed = true;
    const int note = arpIndex >= 0 && arpIndex < arpPattern.size() ? arpPattern[arpIndex] : 0;
    if (currentVoiceMode == 0) {
        if (activeNotes.empty()) return;
        QXDSPVoice* v = activeNotes.get(note, nullptr);
        if (!v) {
            plat::diagDeferred("\nout of range\n");
            return;
        }
        v->setGateWithNoteAndSampleTime(0, note, 0, 0);
    } else {
        for (auto& v : voices) v->setGateWithNoteAndSampleTime(0, note, 0, 0);
    }
}

// The first note after the arpeggio fell silent starts it afresh: the next call steps at once, and
// the walk starts where a fresh instrument's does (first pattern entry, the octave offset 0 after
// its first step), whatever steps the clock counted while nothing was held.
void QXDSPInstrument::_startArpPhrase() {
    arpClock = arpStepLength;
    arpPattern.clear();
    arpIndex = 0;
    arpCycleStep = 0;
    arpDirection = 0;
    arpOctave = 1;
}

void QXDSPInstrument::doArp(int frames, float tempo) {
    if (!(tempo >= 1.0f)) {
        // No tempo, no step: only the gate of the sounding step may still close.
        if (arpClock < arpStepLength) _arpGateOff(arpGateSamples);
        return;
    }
    const float t32 = thirtySecond(tempo);
    const float stepSamples = t32 * static_cast<float>(divisionMultiple(arpClockDivision)) * sampleRate;
    arpStepLength = stepSamples;
    const float gateSamples = arpGateLength.value / arpGateLength.maximum * 0.95f * stepSamples;
    arpGateSamples = gateSamples;
    // "+ 1" to "+ 3"; a range rounded below 0 would leave no octave to step through.
    const float range = arpRange.value;
    const int octaves = (range == range ? std::clamp(arpRange.intValue(), 0, 2) : 0) + 1;
    const int cycleLength = arpPattern.size() * octaves;

    if (arpClock < stepSamples) {
        _arpGateOff(gateSamples);
    } else {
        arpClock -= stepSamples;  // one step per call: a backlog is worked off call by call
        arpGateClosed = false;
        if (!arpPattern.empty()) {
            arpIndex = (arpIndex + 1) % arpPattern.size();
            arpCycleStep = cycleLength > 0 ? (arpCycleStep + 1) % cycleLength : 0;
        }
        if (arpIndex == 0) arpOctave = (arpDirection == 0 ? arpOctave - 1 : arpOctave + 1) % octaves;

        if (!activeNotes.empty()) {
            const auto held = [this](bool ascending) {
                arpPattern.clear();
                activeNotes.forEach([this](int note, QXDSPVoice*) { arpPattern.push_back(note); });
                if (!ascending) arpPattern.sort([](std::int32_t a, std::int32_t b) { return a > b; });
            };
            switch (arpMode.intValue()) {
                case 0: held(true); break;
                case 1: held(false); break;
                case 2:
                    if (arpCycleStep == 0) {
                        held(arpDirection == 0);
                        arpDirection = arpDirection == 0 ? 1 : 0;
                    }
                    break;
                case 3:
                    held(true);
                    arpIndex = random.next() % activeNotes.size();
                    break;
                case 4:
                    arpPattern.clear();
                    for (const std::int32_t note : arpNotes) arpPattern.push_back(note);
                    break;
                default: break;
            }

            if (!arpPattern.empty()) {
                const int note = arpIndex >= 0 && arpIndex < arpPattern.size() ? arpPattern[arpIndex] : arpPattern[0];
                const int played = intoMidiRange(note + 12 * arpOctave);
                if (currentVoiceMode == 0) {
                    if (QXDSPVoice* v = activeNotes.get(note, nullptr)) {
                        v->pan = _randomPan();
                        v->setGateWithNoteAndSampleTime(1, played, 127, static_cast<double>(stepSamples));
                        if (arpDirection != 0)
                            plat::diagDeferred("[ARP] %i tick note: %i - Direction: Up\n", arpIndex, note);
                        else
                            plat::diagDeferred("[ARP] %i tick note: %i - Direction: Down\n", arpIndex, note);
                    } else {
                        plat::diagDeferred("\nout of range\n");
                    }
                } else {
                    for (auto& v : voices) {
                        v->pan = _randomPan();
                        v->setGateWithNoteAndSampleTime(1, played, 127, 0);
                    }
                }
            }
        }
    }
    arpClock += static_cast<float>(frames);
}

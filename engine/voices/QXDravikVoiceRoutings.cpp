// The four-oscillator voice's wiring: a grid of depth-controlled routings from ten sources to 35
// destinations, then the fixed rows of its signal path and dedicated controls.
#include "engine/voices/QXDravikVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"

#include <cmath>
#include <string>

namespace {

// Fills the matrix in two stages. _makeRoutings lists sources and destinations, then crosses them,
// drawing one address per pair from the caller's counter, so position in the two lists alone fixes
// a depth's address. _addFixedRows then wires audio, pitch, vibrato and phase modulation with
// preset scales, a few of them governed by a named depth parameter. Both read source indices and
// parameter addresses out of the blocks, so the blocks must exist first.
struct DravikRoutingSource {
    std::string name;
    int number;
    int transform;
};

}  // namespace

void QXDravikVoice::_makeRoutings(int* counter) {
    // A bipolar output is shifted to a unipolar range before its depth applies; any other block
    // output passes through linearly. The four controller sources below skip this test and take
    // the MIDI transform.
    const auto transformOf = [](const QXDSPEntity& e) {
        return e.bipolarOutput ? kModTransformBipolarToUnipolar : kModTransformLinear;
    };
    std::vector<DravikRoutingSource> sources;
    for (QXVAOscillator* lfo : {lfo1.get(), lfo2.get(), vibratoLFO.get()})
        sources.push_back({lfo->name, lfo->leftSourceIndex, transformOf(*lfo)});
    for (QXBasicEnvelope* e : {osc1Envelope.get(), osc2Envelope.get(), env1.get()})
        sources.push_back({e->name, e->sourceIndex, transformOf(*e)});
    sources.push_back({"WHEEL", kModSourceModWheel, kModTransformMidi});
    sources.push_back({"SLIDE", kModSourceSlide, kModTransformMidi});
    sources.push_back({"PRESS", kModSourcePressure, kModTransformMidi});
    sources.push_back({"VELOCITY", kModSourceVelocity, kModTransformMidi});

    // Order matters here: a destination's index is its offset within each source's run of
    // addresses. The oscillators take 0 to 19, five apiece, so osc3's oscWave sits at 2 * 5 + 3 =
    // 13.
    std::vector<QXDSPParameter*> destinations;
    for (QXPhaseDistortionOscillator* osc : {osc1.get(), osc2.get(), osc3.get(), osc4.get()})
        for (QXDSPParameter* p : {&osc->brightness, &osc->oscFreq, &osc->oscOctave, &osc->oscWave, &osc->pmAmount})
            destinations.push_back(p);
    // vibratoLFO is a source of the grid but not a destination, so only lfo1 and lfo2 appear, at
    // offsets 20 to 23.
    for (QXVAOscillator* lfo : {lfo1.get(), lfo2.get()}) {
        destinations.push_back(&lfo->oscFreq);
        destinations.push_back(&lfo->oscWave);
    }
    // Pan and level alternate per mixer input from offset 24, so input 2 has its pan at 28 and its
    // level at 29.
    for (int k = 0; k < 4; ++k) {
        destinations.push_back(&mixer->pans[static_cast<std::size_t>(k)]);
        destinations.push_back(&mixer->levels[static_cast<std::size_t>(k)]);
    }
    destinations.push_back(&outputDistortion);
    destinations.push_back(&outputDistortionDerez);
    destinations.push_back(&toneAmount);

    for (const DravikRoutingSource& s : sources)
        for (QXDSPParameter* d : destinations) {
            // Drawn before the tone test, so each source uses 35 addresses whether or not a row
            // results. With the counter at 100, WHEEL, the seventh source, starts at 100 + 6 * 35
            // = 310, its tone depth gets 344 and SLIDE begins at 345.
            const int address = (*counter)++;
            if (d == &toneAmount) {
                // the tone record has no address: its depth keeps its place in the grid, with no row
                modDepthParameters.push_back(std::make_unique<QXDSPParameter>());
                // The vector holds the parameter by unique_ptr, so the pointer passed here stays
                // valid when later depths make the vector grow.
                initParameter(std::to_string(s.number) + " > tone", s.name + " > ", address, -1.0f, 1.0f, {},
                              QXDSPParameterUnit::Generic, 0.0f, modDepthParameters.back().get());
                continue;
            }
            makeModRouting(s.name, s.number, "", d->name, d->address, "", address,
                           static_cast<int>(std::trunc(d->maximum)), s.transform);
        }
}

void QXDravikVoice::_addFixedRows() {
    QXDSPModMatrix& m = *modMatrix;
    const auto in = [&](int k) { return mixer->inputs[static_cast<std::size_t>(k)].address; };
    const int lfoAmpSource = lfoAmp->sourceIndex;
    // A null depth leaves the scale fixed: an oscillator sample of 1.0 enters its mixer input as
    // 0.7.
    m.addRow(osc1->leftSourceIndex, in(0), nullptr, 0.7f, kModTransformLinear);
    m.addRow(osc2->leftSourceIndex, in(1), nullptr, 0.7f, kModTransformLinear);
    m.addRow(osc3->leftSourceIndex, in(2), nullptr, 0.7f, kModTransformLinear);
    m.addRow(osc4->leftSourceIndex, in(3), nullptr, 0.7f, kModTransformLinear);
    m.addRow(mixer->leftSourceIndex, amp->input.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(mixer->rightSourceIndex, amp->input2.address, nullptr, 1.0f, kModTransformLinear);
    // lfo1 goes through lfoAmp before it reaches pitch, and the fade envelope and the mod wheel
    // both act on that amplifier's volume.
    m.addRow(lfo1->leftSourceIndex, lfoAmp->input.address, nullptr, 1.0f, kModTransformBipolarToUnipolar);
    lfoFadeRow = m.addRow(lfoFadeEnvelope->sourceIndex, lfoAmp->volume.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, osc1->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, osc2->oscFreq.address, &osc2KeyboardEnable, 1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, osc3->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceNote, osc4->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    // built-in source 9: nothing writes it
    m.addRow(9, osc3->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(9, osc4->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    for (QXPhaseDistortionOscillator* osc : {osc1.get(), osc2.get(), osc3.get(), osc4.get()})
        m.addRow(kModSourcePitchWheel, osc->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceModWheel, lfo1->oscFreq.address, &wheelLfoRateDepth, 10.0f, kModTransformSignedMidiSquare);
    m.addRow(kModSourceModWheel, lfoAmp->volume.address, &wheelLfoAmountDepth, 1.0f, kModTransformSignedMidiSquare);
    m.addRow(vibratoLFO->leftSourceIndex, osc1->oscCents.address, &vibratoOSC1, 100.0f, kModTransformLinear);
    // Vibrato goes to osc1 and osc3, the two oscillators that the active cross-modulation rows
    // below modulate in phase; vibratoOSC2 is the depth for osc3.
    m.addRow(vibratoLFO->leftSourceIndex, osc3->oscCents.address, &vibratoOSC2, 100.0f, kModTransformLinear);
    crossModRow = m.addRow(osc2->leftSourceIndex, osc1->oscPhaseModulation.address, &crossMod, 0.1f,
                           kModTransformLinear);
    QXDSPModMatrix::modMatrixRow* r24 =
        m.addRow(osc2->leftSourceIndex, osc3->oscPhaseModulation.address, &crossMod, 0.1f, kModTransformLinear);
    crossMod2Row = m.addRow(osc4->leftSourceIndex, osc3->oscPhaseModulation.address, &crossMod2, 0.1f,
                            kModTransformLinear);
    // osc4 feeds its own phase here, at a twentieth of the scale with which it drives osc3 (0.005
    // against 0.1).
    QXDSPModMatrix::modMatrixRow* r26 =
        m.addRow(osc4->leftSourceIndex, osc4->oscPhaseModulation.address, &crossMod2, 0.005f, kModTransformLinear);
    QXDSPModMatrix::modMatrixRow* r27 =
        m.addRow(osc1->leftSourceIndex, osc1->oscPhaseModulation.address, &crossMod2, 0.05f, kModTransformLinear);
    lfoPitchRow = m.addRow(lfoAmpSource, osc1->oscCents.address, &lfoPitchDepth, 100.0f, kModTransformLinear);
    // Squaring bends the envelope's curve: a level of 0.5 contributes 0.25 to the gain, while 0
    // and 1 are unchanged.
    m.addRow(env1->sourceIndex, amp->volume.address, nullptr, 1.0f, kModTransformSquare);

    // a row the table refused is null and left alone
    if (crossModRow) crossModRow->active = true;
    // The row stays in the table but switched off, which leaves osc2 driving osc1 and osc4 driving
    // osc3 as the active phase modulation pairs.
    if (r24) r24->active = false;
    if (crossMod2Row) crossMod2Row->active = true;
    if (r26) r26->active = false;
    if (r27) r27->active = false;
}

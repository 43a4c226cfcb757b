// The voice's routings: a grid of 440 user routings (11 source outputs to 40 destinations, each
// scaled by a depth parameter the voice registers) and 19 fixed rows that carry the signal between
// the blocks. All voices share the rows: the first voice makes them, later voices get them back.
#include "engine/voice/QXTessarynVoice.h"

#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/QXBasicSequencer.h"

#include <array>
#include <string>

namespace {

// The name becomes the left half of each depth parameter's display name; the index selects the
// matrix source and the left half of its identifier.
struct ControllerSource {
    const char* name;
    int index;
};
// Order matters: addresses are handed out in this order, so moving or inserting an entry shifts
// the addresses of the routings after it.
constexpr std::array<ControllerSource, 4> kControllerSources = {{
    {"WHEEL", kModSourceModWheel},
    {"SLIDE", kModSourceSlide},
    {"PRESS", kModSourcePressure},
    {"VELOCITY", kModSourceVelocity},
}};

constexpr float kOscillatorToMixer = 0.8f;
constexpr float kCrossModulationAmount = 0.1f;
// The wheel row's amount at full depth; a wheelLfoRateDepth of 0.5 leaves 5.
constexpr float kWheelLfoRateAmount = 10.0f;

}  // namespace

// Serves callers that have no destination flags to pass on: the depth gets CanRamp. The overloads
// differ only in that one argument.
void QXTessarynVoice::makeModRouting(std::string sourceName, int sourceIndex, std::string sourceKey,
                                     std::string destinationName, int destinationIndex, std::string destinationKey,
                                     int address, int amount, int transform) {
    makeModRouting(std::move(sourceName), sourceIndex, std::move(sourceKey), std::move(destinationName),
                   destinationIndex, std::move(destinationKey), plat::ParameterFlag::CanRamp, address, amount,
                   transform);
}

// Both key strings are accepted but ignored, hence unnamed. The destination index is the
// destination's parameter address, while address is that of the new depth parameter itself.
void QXTessarynVoice::makeModRouting(std::string sourceName, int sourceIndex, std::string,
                                     std::string destinationName, int destinationIndex, std::string,
                                     QXDSPParameterFlags flags, int address, int amount, int transform) {
    // the voice owns its depth parameters and frees them with itself
    modDepthParameters.push_back(std::make_unique<QXDSPParameter>());
    // The vector holds owning pointers, so this raw pointer stays valid when the vector grows; the
    // matrix row relies on that.
    QXDSPParameter* depth = modDepthParameters.back().get();
    // The identifier is built from the two indices, so it is unique only while no source and
    // destination pair is routed twice.
    initParameter(std::to_string(sourceIndex) + " > " + std::to_string(destinationIndex),
                  sourceName + " > " + destinationName, address, -1.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.0f,
                  depth);
    // Assigned after initParameter, so the caller's flags are the ones that remain.
    depth->flags = flags;
    // Without a matrix the depth is still created and registered, so parameter addresses come out
    // the same; only the row is left out.
    if (modMatrix) modMatrix->addRow(sourceIndex, destinationIndex, depth, static_cast<float>(amount), transform);
}

// The counter holds the next free address and advances by one per routing, source by source.
// Counting both from 0, source s and destination d get start + 40 * s + d: WHEEL is source 7, so
// WHEEL to osc1's oscFreq is start + 281. The blocks and their parameters must be set up first,
// since names, addresses, flags and maxima are read here.
void QXTessarynVoice::_buildRoutingGrid(int* counter) {
    // The position in this list is the d of the address formula, so reordering changes which
    // routing an address means. The list must fill the array: a missing entry would be a null
    // pointer that routeToAll dereferences.
    const std::array<QXDSPParameter*, kGridDestinations> destinations = {
        &osc1->brightness,      &osc1->oscFreq,          &osc1->oscOctave,         &osc1->oscWave,
        &osc1->pmAmount,        &osc2->brightness,       &osc2->oscFreq,           &osc2->oscOctave,
        &osc2->oscWave,         &osc2->pmAmount,         &lfo1->oscFreq,           &lfo1->oscWave,
        &lfo2->oscFreq,         &lfo2->oscWave,          &envelope1->riseTime,     &envelope1->fallTime,
        &envelope2->riseTime,   &envelope2->fallTime,    &mixer->pans[0],          &mixer->levels[0],
        &mixer->pans[1],        &mixer->levels[1],       &outputDistortion,        &outputDistortionDerez,
        &outputDistortionTone,  &triggerDivSource,       &triggerDivDivisions,     &chanceProbability,
        &sequencer->seqClockDivision, &midiGenSource,    &delaySend,               &delayTime,
        &delayFeedback,         &reverbSend,             &reverbDecay,             &midiGenRate,
        &seqALastStep,          &seqBLastStep,           &seqClockDivisionSeq1,    &seqClockDivisionSeq2,
    };
    // Counts the entries already present, so the whole grid fits in one allocation.
    modDepthParameters.reserve(modDepthParameters.size() + kGridRoutings);

    // Each depth inherits its destination's flags, and the row's amount is the whole-number part
    // of the destination's maximum, so the depth works in the destination's own range.
    const auto routeToAll = [&](const std::string& name, int index, int transform) {
        for (QXDSPParameter* d : destinations)
            makeModRouting(name, index, "", d->name, d->address, "", d->flags, (*counter)++,
                           static_cast<int>(d->maximum), transform);
    };

    const std::array<QXDSPEntity*, 6> sources = {lfo1.get(),      lfo2.get(),      envelope1.get(),
                                                 envelope2.get(), sequencer.get(), osc2.get()};
    for (QXDSPEntity* source : sources) {
        // A block with several outputs is routed through sourceIndices and stays linear without
        // looking at bipolarOutput; one with a single output uses sourceIndex.
        if (source->sourceCount > 1) {
            // one set per output: the sequencer's rows, "SEQ1" and "SEQ2"
            for (std::size_t k = 0; k < source->sourceIndices.size(); ++k)
                routeToAll(source->name + std::to_string(k + 1), source->sourceIndices[k], kModTransformLinear);
        } else {
            // oscillators swing -1..1 and are mapped to 0..1
            routeToAll(source->name, source->sourceIndex,
                       source->bipolarOutput ? kModTransformBipolarToUnipolar : kModTransformLinear);
        }
    }
    // The controllers come last and take the final 160 addresses of the grid.
    for (const ControllerSource& c : kControllerSources) routeToAll(c.name, c.index, kModTransformMidi);
}

// Rows without a depth parameter pass nullptr and rely on their fixed amount. Rows stored in
// members stay reachable after this call; without a matrix those members are left untouched.
void QXTessarynVoice::_addFixedRows() {
    if (!modMatrix) return;
    QXDSPModMatrix& m = *modMatrix;
    // the voice writes only into destinations its rows feed (mixer and amplifier inputs, the
    // amplifiers' volumes): the others share one buffer of zeros
    m.shareUnfedDestinations = true;
    // Only the left output of each oscillator is used; the signal becomes stereo in the mixer,
    // whose two sides feed the first amplifier's two inputs.
    m.addRow(osc1->leftSourceIndex, mixer->inputs[0].address, nullptr, kOscillatorToMixer, kModTransformLinear);
    m.addRow(osc2->leftSourceIndex, mixer->inputs[1].address, nullptr, kOscillatorToMixer, kModTransformLinear);
    m.addRow(mixer->leftSourceIndex, amp1->input.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(mixer->rightSourceIndex, amp1->input2.address, nullptr, 1.0f, kModTransformLinear);
    QXDSPModMatrix::modMatrixRow* lfoAmp2Row =
        m.addRow(lfo1->leftSourceIndex, amp2->input.address, nullptr, 1.0f, kModTransformBipolarToUnipolar);
    gateAmp2Row = m.addRow(gateEnvelope->sourceIndex, amp2->volume.address, nullptr, 1.0f, kModTransformLinear);
    // Note and pitch wheel have separate rows into the same oscFreq, so both act on the pitch
    // together.
    noteOsc1Row = m.addRow(kModSourceNote, osc1->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    noteOsc2Row = m.addRow(kModSourceNote, osc2->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourcePitchWheel, osc1->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourcePitchWheel, osc2->oscFreq.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceModWheel, lfo1->oscFreq.address, &wheelLfoRateDepth, kWheelLfoRateAmount,
             kModTransformSignedMidiSquare);
    QXDSPModMatrix::modMatrixRow* wheelAmp2Row =
        m.addRow(kModSourceModWheel, amp2->volume.address, &wheelAmpDepth, 1.0f, kModTransformSignedMidiSquare);
    // Taken straight from oscillator 2, ahead of the mixer, so the mixer's level for that
    // oscillator does not change the modulation.
    crossModRow = m.addRow(osc2->leftSourceIndex, osc1->oscPhaseModulation.address, nullptr, kCrossModulationAmount,
                           kModTransformLinear);
    // Both envelopes and the smoothed gate have rows into this same volume, each kept in its own
    // member so that one can be changed without the others.
    env1AmpRow = m.addRow(envelope1->sourceIndex, amp1->volume.address, nullptr, 1.0f, kModTransformSquare);
    env2AmpRow = m.addRow(envelope2->sourceIndex, amp1->volume.address, nullptr, 1.0f, kModTransformSquare);
    // Made with amount 0, so envelope 2 adds nothing to volumeR until the amount is changed
    // through the kept pointer.
    env2AmpRightRow = m.addRow(envelope2->sourceIndex, amp1->volumeR.address, nullptr, 0.0f, kModTransformSquare);
    gateAmp1Row = m.addRow(kModSourceSmoothedGate, amp1->volume.address, nullptr, 1.0f, kModTransformLinear);
    // The same depth is also copied into the envelope's envVelocity before each trigger, so a
    // change to its range or meaning affects both places.
    m.addRow(kModSourceVelocity, envelope1->envMax.address, &osc1EnvVelocity, 1.0f, kModTransformMidi);
    m.addRow(kModSourceVelocity, envelope2->envMax.address, &osc2EnvVelocity, 1.0f, kModTransformMidi);
    // The second amplifier does not render (nothing reads its output): the rows into it stay off.
    for (QXDSPModMatrix::modMatrixRow* row : {lfoAmp2Row, gateAmp2Row, wheelAmp2Row})
        if (row) row->active = false;
}

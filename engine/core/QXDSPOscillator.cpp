/*
 * Ties an oscillator to its owner's parameter addresses and to a modulation matrix. Construction
 * registers the parameters, and setModMatrix then claims a left and a right source slot. On each
 * block the two-argument runGenerator looks up those slots' buffers and hands them to the
 * subclass's four-argument one, so a matrix must be attached before anything renders.
 */
#include "engine/core/QXDSPOscillator.h"

#include "engine/core/QXDSPModMatrix.h"

// The base gets the counter before it moves. From 100, oscFreq takes 100, oscPhaseModulation 108,
// and the caller's counter is left at 109 for the next entity.
QXDSPOscillator::QXDSPOscillator(float sampleRate, int* addressCounter, int index)
    : QXDSPEntity(sampleRate, *addressCounter, index) {
    bipolarOutput = true;
    using Unit = QXDSPParameterUnit;
    // Registration order fixes the address order.
    initParameter("oscFreq", "OSC Frequency" + nameSuffix, (*addressCounter)++, 25.0f, 10000.0f, {}, Unit::Hertz,
                  110.0f, &oscFreq);
    initParameter("oscOctave", "OSC Octave" + nameSuffix, (*addressCounter)++, -3.0f, 3.0f, {}, Unit::Octaves, 0.0f,
                  &oscOctave);
    initParameter("oscSemitones", "OSC Semitones" + nameSuffix, (*addressCounter)++, -12.0f, 12.0f, {},
                  Unit::RelativeSemiTones, 0.0f, &oscSemitones);
    initParameter("oscCents", "OSC Cents" + nameSuffix, (*addressCounter)++, -100.0f, 100.0f, {}, Unit::Cents, 0.0f,
                  &oscCents);
    // The value is an index into the names, so the maximum must stay one below their number.
    initParameter("oscWave", "OSC Wave" + nameSuffix, (*addressCounter)++, 0.0f, 4.0f,
                  {"Sin", "Saw", "Squ", "Tri", "Noise"}, Unit::Indexed, 0.0f, &oscWave);
    initParameter("oscPulsewidth", "OSC Pulsewidth" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic,
                  0.5f, &oscPulsewidth);
    initParameter("level", "Level" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &level);
    initParameter("sync", "Sync" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &sync);
    initParameter("oscPhaseModulation", "OSC PM" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic,
                  0.0f, &oscPhaseModulation);
    // Must follow the registration, which sets the standard flags that this replaces.
    oscFreq.flags = kQXDSPParameterExponentialFlags;
}

QXDSPOscillator::QXDSPOscillator(float sampleRate, int* addressCounter)
    : QXDSPOscillator(sampleRate, addressCounter, 0) {}

void QXDSPOscillator::setModMatrix(QXDSPModMatrix* matrix, bool global) { setModMatrix(matrix, global, false); }

void QXDSPOscillator::setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic) {
    // Stored even when null, which detaches the oscillator: the old indices remain, but
    // runGenerator tests the matrix first.
    modMatrix = matrix;
    if (!matrix) return;
    // An empty name lets the matrix name both sources after this entity.
    leftSourceIndex = matrix->registerSource(this, global, isPublic, "");
    rightSourceIndex = matrix->registerSource(this, global, isPublic, "");
    // With a count of 1, addModRoutingsForGlobalSources routes sourceIndex alone, so the left
    // output is the one that modulates.
    sourceIndex = leftSourceIndex;
    sourceCount = 1;
}

void QXDSPOscillator::runGenerator(int frames, float tempo) {
    // Unattached, or without local buffers (global sources, slots past the table): renders nothing.
    if (!modMatrix || !hasLocalBuffer(leftSourceIndex) || !hasLocalBuffer(rightSourceIndex)) return;
    // a block longer than the source buffers is cut to their length
    const int n = frames < modMatrix->blockSize ? frames : modMatrix->blockSize;
    runGenerator(modMatrix->sourceBuffers[static_cast<std::size_t>(leftSourceIndex)],
                 modMatrix->sourceBuffers[static_cast<std::size_t>(rightSourceIndex)], n, tempo);
}

// Dereferences modMatrix, so callers check it for null first.
bool QXDSPOscillator::hasLocalBuffer(std::int32_t index) const {
    return index >= 0 && index < QXDSPModMatrix::kSlots && modMatrix->sourceBuffers[static_cast<std::size_t>(index)];
}

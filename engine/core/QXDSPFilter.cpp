/*
 * Fills the parameters filters share without registering them, so they stay out of the entity's
 * map.
 */
#include "engine/core/QXDSPFilter.h"

QXDSPFilter::QXDSPFilter(float sampleRate) : QXDSPEntity(sampleRate) { fillCutoff(0); }

QXDSPFilter::QXDSPFilter(float sampleRate, int* addressCounter) : QXDSPEntity(sampleRate, *addressCounter) {
    // Starting from 40, cutoff takes 40, mode 41 and resonance 42, leaving the caller's counter at
    // 43.
    fillCutoff((*addressCounter)++);
    initParameter("filterMode", "Mode", (*addressCounter)++, 0.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.0f,
                  &filterMode, false);
    initParameter("filterResonance", "Q", (*addressCounter)++, 0.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.0f,
                  &filterResonance, false);
}

void QXDSPFilter::fillCutoff(int address) {
    initParameter("filterCutoff", "Cutoff", address, 25.0f, 20000.0f, {}, QXDSPParameterUnit::Hertz, 220.0f,
                  &filterCutoff, false);
    // Must follow initParameter, which sets the standard flags.
    filterCutoff.flags = kQXDSPParameterExponentialFlags;
}

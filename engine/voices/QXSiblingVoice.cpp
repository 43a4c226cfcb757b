// The sibling voices' shared gate and render calls: the base's work first, then the voice's own.
#include "engine/voices/QXSiblingVoice.h"

#include "engine/core/QXDSPModMatrix.h"
#include "engine/voices/VoiceSupport.h"

QXSiblingVoice::QXSiblingVoice(float sampleRate, int maxFrames, int addressBase)
    : QXDSPVoice(sampleRate, maxFrames, addressBase) {}

QXSiblingVoice::~QXSiblingVoice() = default;

void QXSiblingVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) {
    QXDSPVoice::setGateWithNoteAndPitchbend(gate, note, velocity, pitchbend);
    _gateNote(gate, velocity);
}

void QXSiblingVoice::setGateWithNote(int gate, int note, int velocity) {
    QXDSPVoice::setGateWithNote(gate, note, velocity);
    _gateNote(gate, velocity);
}

int QXSiblingVoice::_longestSlice() const { return modMatrix->blockSize; }

void QXSiblingVoice::runGenerator(float* left, float* right, int frames, float tempo) {
    // a control period starts with the call's first slice only and ends with its last
    const bool tick = controlTick, ends = controlPeriodEnds;
    int done = 0;
    voice_support::inBlocks(_longestSlice(), left, right, frames, [&](float* l, float* r, int n) {
        done += n;
        controlPeriodEnds = ends && done == frames;
        QXDSPVoice::runGenerator(l, r, n, tempo);
        _renderBlock(l, r, n, tempo);
        controlTick = false;
    });
    controlTick = tick;
    controlPeriodEnds = ends;
}

bool QXSiblingVoice::_releasedPeriodSilent(const float* out, int frames) {
    if (controlTick) {
        periodSum_ = 0.0f;
        periodReleased_ = true;
    }
    // the order of a whole period's sum in one pass
    for (int i = 0; i < frames; ++i) periodSum_ += out[i];
    periodReleased_ = periodReleased_ && gate == 0;
    return controlPeriodEnds && periodReleased_ && periodSum_ == 0.0f;
}

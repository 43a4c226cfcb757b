// The wavetable mono voices' shared construction, blocks and note gate.
#include "engine/voices/QXMonoVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"

// The block pointers are still null here; _buildBlocks is left to the derived voices.
QXMonoVoice::QXMonoVoice(float sampleRate, int maxFrames, int addressBase)
    : QXSiblingVoice(sampleRate, maxFrames, addressBase) {
    voice_support::startAtInitialNote(*this);
}

// Defined here because unique_ptr must see the block types complete, and the header only
// forward-declares them.
QXMonoVoice::~QXMonoVoice() = default;

void QXMonoVoice::_buildBlocks(int* counter) { mono_voice::buildBlocks(*this, counter); }

void QXMonoVoice::_gateNote(int gate, int velocity) { mono_voice::gateNote(*this, gate, velocity); }

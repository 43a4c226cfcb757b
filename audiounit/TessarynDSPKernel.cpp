#include "audiounit/TessarynDSPKernel.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "engine/voice/QXVoiceSends.h"

#include <algorithm>

namespace {

constexpr float kTempo = 120.0f;
constexpr int kUnison = 1;

}  // namespace

TessarynDSPKernel::TessarynDSPKernel(TessarynDSPKernel&& other) noexcept
    : QXDSPInstrumentKernel(std::move(other)),
      numChannels(other.numChannels),
      blockSize(other.blockSize),
      rendering_(other.rendering_),
      eventFrame_(other.eventFrame_),
      bypassedIn_(other.bypassedIn_),
      bypassed_(other.bypassed_),
      instrument_(other.instrument_) {}

plat::AudioStatus TessarynDSPKernel::process(plat::FrameCount frameCount, plat::FrameCount bufferOffset) {
    rendering_ = true;
    const plat::AudioStatus status = QXDSPInstrumentKernel::process(frameCount, bufferOffset);
    rendering_ = false;
    return status;
}

void TessarynDSPKernel::handleMIDIEvent(const plat::MIDIEvent& event) {
    // applied at its own frame, or at the call's first (immediate, late) or past its last
    const double start = currentTimestamp ? currentTimestamp->sampleTime : 0.0;
    eventFrame_ = start;
    if (event.sampleTime != plat::kEventSampleTimeImmediate)
        eventFrame_ = std::clamp(static_cast<double>(event.sampleTime), start, start + std::max(blockSize, 0));
    QXDSPInstrumentKernel::handleMIDIEvent(event);
}

double TessarynDSPKernel::reportFrame() const noexcept {
    if (!rendering_ || !instrument_) return eventFrame_;
    // only the first voice reports; every voice of the instrument built in init is a product voice
    if (instrument_->voices.empty()) return instrument_->sliceSampleTime;
    const auto& voice = static_cast<const QXTessarynVoice&>(*instrument_->voices.front());
    return instrument_->sliceSampleTime + voice.reportOffset();
}

void TessarynDSPKernel::init(int numChannels, double sampleRate, int maximumFrames) {
    blockSize = maximumFrames;
    this->numChannels = numChannels;
    this->sampleRate = static_cast<float>(sampleRate);
    tempo = kTempo;

    auto built = std::make_shared<QXDSPInstrument>(this->sampleRate);
    built->key = "tessaryn";
    built->name = "Tessaryn";
    built->initWithNumberOfVoices<QXTessarynVoice>(kVoices, this->sampleRate, maximumFrames, kParameterGroups);

    // the product's starting voice settings, before any preset
    built->voiceNumber = 1.0f;
    built->voiceMode = static_cast<float>(kUnison);
    built->currentVoiceMode = kUnison;
    built->legato = 1.0f;
    built->slideAmount = 1.0f;
    built->aftertouchAmount = 1.0f;
    built->modwheelAmount = 1.0f;

    instrument_ = std::move(built);
    instrument = instrument_.get();
}

void TessarynDSPKernel::prepare(float sampleRate, int maximumFrames) {
    blockSize = maximumFrames;
    QXDSPInstrumentKernel::prepare(sampleRate, maximumFrames);
}

void TessarynDSPKernel::setEffectsBypassed(bool bypassed) noexcept {
    // the voices' sends keep what they were told last: only a change, or a new instrument, tells them
    if (!instrument_ || (instrument_.get() == bypassedIn_ && bypassed == bypassed_)) return;
    bypassedIn_ = instrument_.get();
    bypassed_ = bypassed;
    // every voice of the instrument built in init is a product voice
    for (const auto& voice : instrument_->voices)
        if (auto* v = static_cast<QXTessarynVoice*>(voice.get()); v && v->sends) v->sends->setBypassed(bypassed);
}

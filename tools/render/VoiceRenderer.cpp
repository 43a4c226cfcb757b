#include "tools/render/VoiceRenderer.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/voices/VoiceTable.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/runtime/DenormalGuard.h"
#include "tools/render/InstrumentSettings.h"
#include "tools/render/QuotedText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

namespace render {

namespace {

constexpr int kTransportPlaying = 2;

std::string numberText(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

std::string listingLine(const QXDSPParameter& p) {
    std::string line = p.identifier + " | " + p.name + " | " + numberText(p.minimum) + " to " +
                       numberText(p.maximum) + " | " + numberText(p.value) + " | ";
    for (std::size_t i = 0; i < p.valueNames.size(); ++i) line += (i ? ", " : "") + p.valueNames[i];
    return line + "\n";
}

}  // namespace

std::string voiceListing() {
    std::string text;
    for (const QXVoiceEntry& entry : voiceTable())
        text += std::string(entry.name) + " | " + std::string(entry.description) + "\n";
    return text;
}

std::unique_ptr<VoiceRenderer> VoiceRenderer::make(std::string_view voiceName, float sampleRate, int blockFrames) {
    const QXVoiceEntry* entry = findVoice(voiceName);
    if (!entry || blockFrames <= 0) return nullptr;
    return std::unique_ptr<VoiceRenderer>(new VoiceRenderer(entry->build(sampleRate, blockFrames), sampleRate,
                                                            blockFrames));
}

VoiceRenderer::VoiceRenderer(std::shared_ptr<QXDSPInstrument> instrument, float sampleRate, int blockFrames)
    : instrument_(std::move(instrument)) {
    kernel_.instrument = instrument_.get();
    kernel_.prepare(sampleRate, blockFrames);
    kernel_.setBuffers(nullptr, &output_);
}

QXDSPParameter* VoiceRenderer::findParameter(std::string_view identifier) {
    if (!instrument_->voices.empty())
        for (QXDSPParameter* p : instrument_->voices.front()->parameters())
            if (p->identifier == identifier) return p;
    return instrumentParameter(*instrument_, identifier);
}

std::optional<std::string> VoiceRenderer::setParameter(std::string_view name, std::string_view text,
                                                       std::string& warning) {
    QXDSPParameter* p = findParameter(name);
    if (!p) return "--param: the voice and its instrument have no parameter " + quotedText(name) +
                   " (see --list-params with --voice)";
    float value = 0.0f;
    bool named = false;
    for (std::size_t i = 0; i < p->valueNames.size() && !named; ++i)
        if (p->valueNames[i] == text) {
            value = p->minimum + static_cast<float>(i);
            named = true;
        }
    if (!named) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            return "--param: " + quotedText(text) + " is not a value of " + quotedText(name);
    }
    const float held = std::fmin(std::fmax(value, p->minimum), p->maximum);
    if (held != value)
        warning = "--param: " + std::string(name) + " " + std::string(text) + " is outside " + numberText(p->minimum) +
                  " to " + numberText(p->maximum) + "; using " + numberText(held);
    QXDSPInstrument& i = *instrument_;
    const auto published = i.parameterMap.find(p->address);
    if (published != i.parameterMap.end() && published->second == p) {
        // as a host writes it, side effects included
        i.setParameterValueForAddress(p->address, held);
        i.applyPendingChanges();
    } else if (instrumentParameter(i, name) == p) {
        *p = held;
    } else {
        for (auto& voice : i.voices) voice->setParameterValueForAddress(p->address, held);
    }
    return std::nullopt;
}

std::string VoiceRenderer::parameterListing() {
    std::string text = "# identifier | name | range | default | values (--param NAME=VALUE takes a number or a value)\n";
    if (!instrument_->voices.empty())
        for (const QXDSPParameter* p : instrument_->voices.front()->parameters()) text += listingLine(*p);
    for (const auto& [address, p] : instrument_->parameterMap) text += listingLine(*p);
    return text;
}

std::string VoiceRenderer::render(const RenderCall& call) {
    const plat::DenormalGuard denormals;
    QXDSPInstrument& i = *instrument_;
    if (!started_) {
        // the transport starts playing at frame 0, as the offline host's does
        i.resetTimeline(0);
        i.transportState = kTransportPlaying;
        started_ = true;
    }
    plat::RenderEventListBuilder events;
    for (const ScheduledEvent& e : call.events)
        events.midi(std::span<const std::uint8_t>(e.event.bytes.data(), e.event.size),
                    static_cast<plat::EventSampleTime>(e.frame));
    const auto bytes = static_cast<std::uint32_t>(call.frames) * static_cast<std::uint32_t>(sizeof(float));
    output_[0] = {1, bytes, call.left};
    output_[1] = {1, bytes, call.right};
    timestamp_.sampleTime = static_cast<double>(call.startFrame);
    i.hostSampleTime = timestamp_.sampleTime;
    kernel_.tempo = static_cast<float>(call.bpm);
    const plat::AudioStatus status = kernel_.processWithEvents(&timestamp_, call.frames, events.head());
    if (status != plat::AudioError::NoError)
        return std::string("render call failed (") + plat::audioStatusName(status) + ")";
    return {};
}

}  // namespace render

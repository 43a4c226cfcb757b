/*
 * Renders MIDI to audio through one instrument built from the voice table. make() finds the entry
 * and builds the instrument, and the constructor ties it to the render kernel and the output list.
 * Settings then go in through setParameter() or straight into instrument(), and render() turns
 * each call into kernel input and reports failure as text. The instrument and kernel carry their
 * state from one call to the next, so render calls must follow each other in time order, the first
 * one starting the transport.
 */
#include "tools/render/VoiceRenderer.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/voices/VoiceTable.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/runtime/DenormalGuard.h"
#include "tools/render/InstrumentSettings.h"
#include "tools/render/ParameterText.h"
#include "tools/render/QuotedText.h"

#include <cmath>
#include <cstdio>
#include <span>

namespace render {

namespace {

constexpr int kTransportPlaying = 2;

// %g keeps six significant digits and drops trailing zeros: 0.5 stays "0.5", while 1234567 becomes
// "1.23457e+06". The longest such text fits in the 32 bytes.
std::string numberText(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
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
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VoiceRenderer>(new VoiceRenderer(entry->build(sampleRate, blockFrames), sampleRate,
                                                            blockFrames));
}

// The kernel gets plain pointers to the instrument and to output_. Member order keeps instrument_
// alive until after kernel_ is destroyed, and the deleted copy operations keep output_ at one
// address.
VoiceRenderer::VoiceRenderer(std::shared_ptr<QXDSPInstrument> instrument, float sampleRate, int blockFrames)
    : instrument_(std::move(instrument)) {
    kernel_.instrument = instrument_.get();
    kernel_.prepare(sampleRate, blockFrames);
    kernel_.setBuffers(nullptr, &output_);
}

// The first voice stands for all voices here. Its parameters are searched first, so one of them
// hides an instrument parameter with the same identifier.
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
    const std::optional<float> read = parameterText(*p).valueFromText(text);
    if (!read) return "--param: " + quotedText(text) + " is not a value of " + quotedText(name);
    const float value = *read;
    // With a range of 0 to 1, a text of "1.5" gives held = 1 and a warning. In range, `warning` is
    // left as it was, so the caller passes in an empty string.
    const float held = std::fmin(std::fmax(value, p->minimum), p->maximum);
    if (held != value)
        warning = "--param: " + std::string(name) + " " + std::string(text) + " is outside " + numberText(p->minimum) +
                  " to " + numberText(p->maximum) + "; using " + numberText(held);
    QXDSPInstrument& i = *instrument_;
    // An address match is not enough, as the map may hold a different parameter at that address;
    // the pointers must be equal too. An instrument parameter that is not in the map is assigned
    // directly. What remains is a voice parameter, found in the first voice but written by address
    // to every voice, so that they stay alike.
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
    std::string text = parameterListingHeading();
    text += "# the voice's parameters (--param)\n";
    if (!instrument_->voices.empty())
        for (const QXDSPParameter* p : instrument_->voices.front()->parameters()) text += parameterText(*p).listingLine();
    text += "# the instrument's parameters, arpeggiator and step sequencer included (--param or --instrument)\n";
    for (QXDSPParameter* p : instrumentParameters(*instrument_)) text += parameterText(*p).listingLine();
    return text;
}

std::string VoiceRenderer::render(const RenderCall& call) {
    const plat::DenormalGuard denormals;
    QXDSPInstrument& i = *instrument_;
    // Done once only: resetting the timeline on a later call would break the continuity between
    // blocks.
    if (!started_) {
        // the transport starts playing at frame 0, as the offline host's does
        i.resetTimeline(0);
        i.transportState = kTransportPlaying;
        started_ = true;
    }
    plat::RenderEventListBuilder events;
    // The span covers only the message's own size, so a two-byte message does not carry the unused
    // third byte along.
    for (const ScheduledEvent& e : call.events)
        events.midi(std::span<const std::uint8_t>(e.event.bytes.data(), e.event.size),
                    static_cast<plat::EventSampleTime>(e.frame));
    // Each channel is its own one-channel buffer pointing at the caller's memory, so the kernel's
    // output needs no copy. 512 frames make 2048 bytes per buffer.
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

// The render tool's --voice path: an instrument of the voice table with two voices of one sibling
// voice, driven through its render kernel as the unit drives its own: the call's MIDI bytes as
// render events at their sample frames, the call's tempo, the transport playing from frame 0.
#pragma once

#include "engine/core/QXDSPInstrumentKernel.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderTimestamp.h"
#include "tools/render/OfflineRenderer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QXDSPInstrument;
struct QXDSPParameter;
struct QXVoiceEntry;

namespace render {

// --list-voices: each voice's name and line, one a line.
std::string voiceListing();

class VoiceRenderer {
public:
    // The voice of that name at the rate, for calls of up to blockFrames frames; null for a name
    // the table does not hold.
    static std::unique_ptr<VoiceRenderer> make(std::string_view voiceName, float sampleRate, int blockFrames);

    VoiceRenderer(const VoiceRenderer&) = delete;
    VoiceRenderer& operator=(const VoiceRenderer&) = delete;

    // --param NAME=VALUE: a voice parameter (in both voices) or an instrument parameter, by
    // identifier, from a number or one of its value names. An unknown name or a value that is no
    // finite number is an error; a value outside the range is held to it, with a warning in `warning`.
    std::optional<std::string> setParameter(std::string_view name, std::string_view text, std::string& warning);
    // --list-params: the voice's parameters, then the instrument's, one a line.
    std::string parameterListing();
    // One render call of the offline renderer; an error text, empty on success.
    std::string render(const RenderCall& call);

    QXDSPInstrument& instrument() { return *instrument_; }

private:
    explicit VoiceRenderer(std::shared_ptr<QXDSPInstrument> instrument, float sampleRate, int blockFrames);
    QXDSPParameter* findParameter(std::string_view identifier);

    std::shared_ptr<QXDSPInstrument> instrument_;
    QXDSPInstrumentKernel kernel_;
    plat::FixedBufferList<2> output_;
    plat::RenderTimestamp timestamp_ = plat::RenderTimestamp::atSample(0.0);
    bool started_ = false;
};

}  // namespace render

// Render kernel of the product unit: builds the product instrument (two product voices, unison,
// legato, full slide, aftertouch and wheel) and forwards preparation to it. Everything a render
// call does is the instrument kernel's.
#pragma once

#include "engine/core/QXDSPInstrumentKernel.h"

#include <memory>

class QXDSPInstrument;

class TessarynDSPKernel final : public QXDSPInstrumentKernel {
public:
    static constexpr int kVoices = 2;
    // Parameter groups of the instrument: MIDI, voice and MPE.
    static constexpr unsigned kParameterGroups = 0x2C;

    TessarynDSPKernel() = default;
    // Copies and moves drive the same instrument and share its ownership.
    TessarynDSPKernel(const TessarynDSPKernel& other) = default;
    TessarynDSPKernel(TessarynDSPKernel&& other) noexcept;
    ~TessarynDSPKernel() = default;

    // Builds the instrument for the rate and the largest render call; a second call replaces it.
    void init(int numChannels, double sampleRate, int maximumFrames);
    void prepare(float sampleRate, int maximumFrames);
    void reset() {}
    // Bypasses the voices' echo and reverb, or lets them sound again (render thread).
    void setEffectsBypassed(bool bypassed) noexcept;

    // The call's frames render up to the next event, events apply between: both note where the
    // render stands, for what the voices report meanwhile.
    plat::AudioStatus process(plat::FrameCount frameCount, plat::FrameCount bufferOffset) override;
    void handleMIDIEvent(const plat::MIDIEvent& event) override;
    // Host frame a voice's report belongs to: the frame of the event being applied, or, while the
    // voices render, the frame at which what it reports happens in the sound (a step, an
    // envelope's stage, an LFO's cycle). The same at any block size.
    double reportFrame() const noexcept;

    int numChannels = 0;
    int blockSize = 0;

private:
    bool rendering_ = false;
    double eventFrame_ = 0.0;
    // the instrument whose voices' sends setEffectsBypassed last set, and to what
    const QXDSPInstrument* bypassedIn_ = nullptr;
    bool bypassed_ = false;

    // the instrument, its voices and their parameters go with the last kernel that holds them
    std::shared_ptr<QXDSPInstrument> instrument_;
};

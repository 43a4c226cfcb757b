// Amplifier stage of a voice. Its audio arrives through the modulation matrix (the buffers routed
// to "input" and "input2"); it scales that by a maximum gain and by a volume the envelopes
// modulate, then writes a mono result into its own matrix source or adds a stereo result, panned
// at constant power or passed left and right (balanced by the pan), into the caller's buffers.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "platform/runtime/RenderLimits.h"

#include <cstdint>
#include <vector>

class QXDSPModMatrix;

class QXVAAmp final : public QXDSPEntity {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;

    QXVAAmp(float sampleRate, int* addressCounter);
    ~QXVAAmp() override = default;

    // Mono: the routed input into this amplifier's own source buffer.
    virtual void runAmp(int frames, float tempo);
    // The work: scales in1 (and in2) in place, then writes out1 (mono, out2 null) or adds into
    // out1 and out2. Modulation comes from the attached matrix; without one it does nothing.
    virtual void runAmp(float* in1, float* in2, float* out1, float* out2, int frames, float tempo);
    // Stereo: the routed inputs added into outL and outR.
    virtual void runAmp(float* outL, float* outR, int frames, float tempo);

    // Registers one source for the amplifier's mono output (not global, not public).
    void setModMatrix(QXDSPModMatrix* matrix);

    QXDSPParameter volume;
    QXDSPParameter volumeR;
    QXDSPParameter max;
    QXDSPParameter pan;
    QXDSPParameter input;   // audio inlet: only its matrix buffer is used
    QXDSPParameter input2;  // audio inlet

    bool separateRightVolume = false;  // the right channel follows the modulation of "volumeR"
    bool stereoThrough = false;        // inputs 1 and 2 go to left and right, balanced by "pan"
    QXDSPModMatrix* modMatrix = nullptr;  // the amplifier's source index is the entity's sourceIndex

private:
    // runAmp, built for wide vectors too; routedInputs: in1 and in2 are the buffers routed to the inputs
    void _amp(float* in1, float* in2, float* out1, float* out2, int frames, bool routedInputs);
    // _amp of the routed inputs: the usual call in a function that calls nothing (one that calls
    // others realigns the stack for its lane vectors on every entry), any other handed on to _amp.
    void _ampRouted(float* out1, float* out2, int frames);
    [[gnu::noinline]] void ampRoutedStepwise(float* out1, float* out2, int frames);
    [[gnu::noinline]] void ampStepwise(float* in1, float* in2, float* out1, float* out2, const float* maxMod,
                                       float* volumeGain, int n);
    float* modulation(const QXDSPParameter& parameter) const;

    // The matrix's buffers of the parameters, looked up again when the matrix moves them (its
    // layout count) or another matrix is attached.
    struct Buffers {
        const QXDSPModMatrix* matrix = nullptr;
        std::uint32_t layout = 0;
        bool valid = false;
        float* input = nullptr;
        float* input2 = nullptr;
        const float* max = nullptr;
        float* volume = nullptr;  // null when the matrix holds none: the call uses volume_
        const float* volumeR = nullptr;
        const float* pan = nullptr;
    };
    // Whether a call's buffers all lie apart (the single pass takes them), kept with the call's
    // buffers and the right channel's mode until the matrix's buffers are looked up again.
    struct Apart {
        bool valid = false;
        const float* in1 = nullptr;
        const float* in2 = nullptr;
        const float* out1 = nullptr;
        const float* out2 = nullptr;
        bool separateRight = false;
        bool apart = false;
        const float* right = nullptr;  // the right gain of the single pass: null for the volume gain
    };
    const Buffers& buffers();  // with a matrix attached
    void lookUpBuffers();
    const Apart& apart(const float* in1, const float* in2, const float* out1, const float* out2);
    void lookUpApart(const float* in1, const float* in2, const float* out1, const float* out2);

    // The output gains of the last pass that panned or balanced, kept with its angle's bits.
    struct PanGains {
        std::uint32_t thetaBits = 0;
        bool through = false;  // stereoThrough's balance, else the pan of input 1
        bool valid = false;
        float k1 = 0.0f;
        float k2 = 0.0f;
    };
    static float panAngle(float pan, const float* panMod, bool through);
    // A call of the routed inputs that took the single pass, the matrix's own volume buffer and a
    // stereo output, kept until the matrix's buffers are looked up again: the same call takes the
    // pass again with the right gain it had (out1 null: none kept).
    struct RoutedPass {
        const float* out1 = nullptr;
        const float* out2 = nullptr;
        bool separateRight = false;
        const float* right = nullptr;
    };

    std::vector<float> gain_;    // g of the block
    std::vector<float> volume_;  // volume gain when the matrix has no buffer for "volume"
    std::vector<float> zeros_;   // modulation the matrix does not hold
    Buffers buffers_;
    Apart apart_;
    PanGains gains_;
    RoutedPass routed_;
};

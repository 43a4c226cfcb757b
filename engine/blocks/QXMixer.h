// Mixer of a fixed number of audio inputs into a stereo pair of modulation-matrix sources. Each
// input arrives through the matrix (the buffer routed to its "input" parameter) and has a level,
// a constant-power pan and a mode that adds it, subtracts it from the left sum or multiplies
// the left sum by it; inputs combine in ascending order.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "platform/runtime/RenderLimits.h"

#include <cstdint>
#include <vector>

class QXDSPModMatrix;

class QXMixer final : public QXDSPEntity {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;

    // Registers input, level, pan and mode of each input in turn at consecutive addresses drawn
    // from *addressCounter. frames is not used: scratch is sized for kMaxFrames.
    QXMixer(float sampleRate, int frames, int* addressCounter, int numberOfInputs);
    ~QXMixer() override = default;

    // Mixes one block into the two source buffers; nothing without an attached matrix.
    virtual void runMixer(int frames);
    // Does nothing.
    virtual void runMixer(const float* in1, const float* in2, float* out1, float* out2, int frames);

    // Registers two sources, the left mix and then the right mix (not global, not public).
    void setModMatrix(QXDSPModMatrix* matrix);

    int numberOfInputs() const { return static_cast<int>(inputs.size()); }

    // One entry per input. Sized once by the constructor: the registry points into them.
    std::vector<QXDSPParameter> inputs;  // audio inlets: only their matrix buffers are used
    std::vector<QXDSPParameter> modes;   // 0 "AND" adds, 1 "OR" subtracts, 2 "XOR" multiplies
    std::vector<QXDSPParameter> levels;
    std::vector<QXDSPParameter> pans;

    QXDSPModMatrix* modMatrix = nullptr;
    std::int32_t leftSourceIndex = 0;
    std::int32_t rightSourceIndex = 0;

private:
    void _mix(int frames);  // runMixer(frames), built for wide vectors too
    [[gnu::noinline]] void mixAfresh(int frames);
    [[gnu::noinline]] void mixInputs(int k, int n, bool cleared, const float* silentInput);
    [[gnu::noinline]] void readSettings(std::uint64_t writes);
    void combineLeft(const float* in, int mode, float* L, float* R, int n, bool& cleared);
    void addSweptPan(const float* in, const float* pan, const float* level, float p0, float l0, float* L, float* R,
                     int n, bool cleared);
    const float* modulation(const QXDSPParameter& parameter) const;
    float* sourceBuffer(std::int32_t index) const;

    std::vector<float> angle_;  // pan angle, per frame
    std::vector<float> left_;   // left and right gain of one input
    std::vector<float> right_;
    std::vector<float> level_;
    std::vector<float> zeros_;  // modulation the matrix does not hold
    // each input's last pan angle held over a block and its cosine and sine
    struct PanGains {
        std::uint32_t angleBits = 0;
        float cosine = 0.0f;
        float sine = 0.0f;
        bool valid = false;
    };
    // What a block reads of each input, in one record: the matrix's buffers, looked up again when
    // the matrix moves them (its layout count) or another matrix is attached; the mode as an index
    // and the level and pan (plus one), read again when a parameter write (the write count) may
    // have changed one; the pan gains.
    struct Channel {
        const float* input = nullptr;
        const float* level = nullptr;
        const float* pan = nullptr;
        int mode = 0;
        float l0 = 0.0f;
        float p0 = 1.0f;
        PanGains gains;
    };
    std::vector<Channel> channels_;
    std::uint64_t settingsWrites_ = 0;
    bool settingsKept_ = false;
    // the matrix and layout the channels' buffers and the two sums were looked up under
    const QXDSPModMatrix* buffersMatrix_ = nullptr;
    std::uint32_t buffersLayout_ = 0;
    float* leftSum_ = nullptr;
    float* rightSum_ = nullptr;
    void lookUpBuffers();
};

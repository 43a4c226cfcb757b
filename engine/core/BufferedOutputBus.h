// Output bus that readies the host's buffer list before each render call, lending its own
// memory to buffers the host leaves empty.
#pragma once

#include "engine/core/BufferedAudioBus.h"

class BufferedOutputBus : public BufferedAudioBus {
public:
    // Buffer i takes the channel count of the bus's buffer i and frameCount x 4 bytes; an empty
    // data pointer takes the bus's memory; with zeroFill the first frameCount samples are cleared.
    // A list with no buffers, more buffers than the bus has, or more frames than the bus holds is
    // refused with an error and left untouched. Render thread safe.
    plat::AudioStatus prepareOutputBufferList(plat::BufferList* outputList, plat::FrameCount frameCount,
                                              bool zeroFill);
};

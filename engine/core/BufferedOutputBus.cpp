/*
 * Checks for a usable list, then for a bus, and leaves the buffer work and remaining checks to the
 * bus.
 */
#include "engine/core/BufferedOutputBus.h"

plat::AudioStatus BufferedOutputBus::prepareOutputBufferList(plat::BufferList* outputList,
                                                             plat::FrameCount frameCount, bool zeroFill) {
    if (!outputList || outputList->size() == 0) return plat::AudioError::InvalidArgument;
    if (!bus) return plat::AudioError::Uninitialized;
    return bus->prepareOutputBufferList(*outputList, frameCount, zeroFill);
}

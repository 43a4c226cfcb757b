/*
 * Hands out channels from 1 to count - 1 in rotation, passing over those in active once count
 * reaches 15; next does not add its result to active.
 */
#include "ui/keyboard/QXMPEChannelAllocator.h"

#include <algorithm>

int QXMPEChannelAllocator::next(int count, bool chord) {
    count = std::clamp(count, 1, kMaxChannels);
    channel_ += chord ? 3 : 1;
    if (channel_ >= count) channel_ = 1;
    if (count >= 15) {
        // Wraps before the count so channel 16 is never handed out.
        for (int tried = 1; tried < count; ++tried) {
            // If every channel is busy, the steps lead back to the first candidate, which is
            // returned anyway.
            if (!isBusy(channel_)) break;
            ++channel_;
            if (channel_ >= count) channel_ = 1;
        }
    }
    return channel_;
}

void QXMPEChannelAllocator::release(int channel) {
    active.erase(std::remove(active.begin(), active.end(), channel), active.end());
}

bool QXMPEChannelAllocator::isBusy(int channel) const {
    return std::find(active.begin(), active.end(), channel) != active.end();
}

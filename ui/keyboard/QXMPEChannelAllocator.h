// The per-note channel rotation of one keyboard: member channels 1 to count - 1 handed out in
// turn (a chord key moves three on), and the channels whose notes still sound. Main thread only.
#pragma once

#include <vector>

class QXMPEChannelAllocator {
public:
    static constexpr int kMaxChannels = 16;

    // The next channel of a rotation over count channels (limited to 1..16). With 15 or 16 it
    // skips channels in use, one lap at most (with every channel busy the next one is shared);
    // smaller rotations hand out the next channel regardless. Channel 16 is never handed out.
    int next(int count, bool chord);
    // The channel handed out last (0 before the first).
    int last() const { return channel_; }
    void setLast(int channel) { channel_ = channel; }

    // Channels of sounding notes, once per note.
    std::vector<int> active;
    void take(int channel) { active.push_back(channel); }
    // Drops every entry of channel.
    void release(int channel);
    bool isBusy(int channel) const;

private:
    int channel_ = 0;
};

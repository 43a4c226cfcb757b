// Non-interleaved buffer lists as render calls pass them: a count of buffers, each with its
// channel count, byte size and data pointer (one channel of 32-bit floats per buffer here).
// BufferList is a view over buffer records that someone else owns; FixedBufferList<N> owns
// room for N of them inline, so a host can build one on the stack without allocating.
#pragma once

#include "platform/audio/AudioTypes.h"

#include <array>
#include <cstdint>

namespace plat {

class BufferList {
public:
    struct Buffer {
        ChannelCount channels = 1;
        std::uint32_t byteSize = 0;
        void* data = nullptr;

        float* samples() const noexcept { return static_cast<float*>(data); }
        // Whole frames the byte size covers.
        FrameCount frames() const noexcept {
            return channels == 0 ? 0 : byteSize / (kBytesPerSample * channels);
        }
    };

    // A view over `capacity` records at `buffers`, `count` of them in use (clamped to capacity).
    BufferList(Buffer* buffers, std::uint32_t capacity, std::uint32_t count) noexcept
        : buffers_(buffers), capacity_(capacity), count_(count < capacity ? count : capacity) {}

    std::uint32_t size() const noexcept { return count_; }
    std::uint32_t capacity() const noexcept { return capacity_; }
    // Changes how many buffers are in use; refuses (returns false, changes nothing) past capacity.
    bool resize(std::uint32_t count) noexcept {
        if (count > capacity_) return false;
        count_ = count;
        return true;
    }

    // Unchecked, as an array; index below size().
    Buffer& operator[](std::uint32_t i) noexcept { return buffers_[i]; }
    const Buffer& operator[](std::uint32_t i) const noexcept { return buffers_[i]; }
    // Samples of buffer i, or nullptr when there is no such buffer or it has no memory.
    float* samples(std::uint32_t i) const noexcept { return i < count_ ? buffers_[i].samples() : nullptr; }

    Buffer* begin() noexcept { return buffers_; }
    Buffer* end() noexcept { return buffers_ + count_; }
    const Buffer* begin() const noexcept { return buffers_; }
    const Buffer* end() const noexcept { return buffers_ + count_; }

protected:
    // Copies would alias the source's records; only owners that re-point may copy.
    BufferList(const BufferList&) = default;
    BufferList& operator=(const BufferList&) = default;
    void rebase(Buffer* buffers) noexcept { buffers_ = buffers; }

private:
    Buffer* buffers_;
    std::uint32_t capacity_;
    std::uint32_t count_;
};

namespace detail {
// Constructed before the BufferList base that points into it.
template <std::uint32_t N>
struct BufferStorage {
    std::array<BufferList::Buffer, N> storage{};
};
}  // namespace detail

template <std::uint32_t N>
class FixedBufferList : private detail::BufferStorage<N>, public BufferList {
    using Storage = detail::BufferStorage<N>;

public:
    static_assert(N > 0);

    explicit FixedBufferList(std::uint32_t count = N) noexcept : BufferList(Storage::storage.data(), N, count) {}
    FixedBufferList(const FixedBufferList& other) noexcept : Storage(other), BufferList(other) {
        rebase(Storage::storage.data());
    }
    FixedBufferList& operator=(const FixedBufferList& other) noexcept {
        Storage::operator=(other);
        BufferList::operator=(other);
        rebase(Storage::storage.data());
        return *this;
    }
};

}  // namespace plat

// Pieces shared by the delay-line routines: allocation and release of their heap records, the
// write-index step, and the read-position guards. Every delay that reaches a line is held inside
// it before a position is formed, so no delay value can index past the buffer.
#pragma once

#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace delayline {

// Lines keep at least one entry so that every read and write has a slot.
inline int usableLength(int length) { return length > 0 ? length : 1; }

// Where the next line's samples start within their first page, in bytes: whole cache lines, each
// line at its own, walking the page in steps that come back to the same place only after 64 lines.
// Lines of one length whose write heads move together (the plate's twelve, the echo's two) then
// cross into a new page at different frames and read and write different cache sets, where lines
// that all started at one offset crossed together (one call in sixteen at 64 frames took many
// misses at once) and their heads evicted each other from the same sets.
inline std::size_t nextLineStagger() {
    static std::atomic<unsigned> lines{0};
    constexpr std::size_t kCacheLine = 64;
    return (lines.fetch_add(1, std::memory_order_relaxed) * 23u % 64u) * kCacheLine;
}

inline constexpr std::size_t kLinePage = 4096;

// A zeroed Line record with a zeroed line of usableLength(length) floats, or null when either
// cannot be had. Line is a C record with the fields buffer and length; calloc/free because the
// routines hand the record to C callers, who release it through the family's free routine. The
// line's samples start at a staggered offset into a page of their own (nextLineStagger), all of
// it mapped here, so the render thread never takes its page faults.
template <typename Line>
Line* allocateLine(int length) {
    const int n = usableLength(length);
    const std::size_t stagger = nextLineStagger();
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float) + stagger;
    auto* record = static_cast<Line*>(std::calloc(1, sizeof(Line)));
    void* page = std::aligned_alloc(kLinePage, (bytes + kLinePage - 1) / kLinePage * kLinePage);
    if (record == nullptr || page == nullptr) {
        std::free(page);
        std::free(record);
        return nullptr;
    }
    // every page written, so every page mapped
    std::memset(page, 0, bytes);
    record->buffer = reinterpret_cast<float*>(static_cast<char*>(page) + stagger);
    record->length = n;
    return record;
}

// The allocation a line's samples start in (they start less than a page into it).
inline void* linePage(float* buffer) {
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(buffer) & ~(kLinePage - 1));
}

// Releases the line and the record; null is a no-op.
template <typename Line>
void releaseLine(Line* line) {
    if (line == nullptr) return;
    if (line->buffer != nullptr) std::free(linePage(line->buffer));
    std::free(line);
}

// Clears the line and both write positions.
template <typename Line>
void clearLine(Line* line) {
    for (int i = 0; i < line->length; ++i) line->buffer[i] = 0.0f;
    line->writeIndex = 0;
    line->writePosition = 0.0f;
}

template <typename Line>
void advanceWriteIndex(Line* line) {
    line->writeIndex = line->writeIndex < line->length - 1 ? line->writeIndex + 1 : 0;
}

// The fractional write position after position: back to 0 from the last slot, else one
// increment on.
inline float nextWritePosition(float position, float increment, int length) {
    float next = position >= static_cast<float>(length - 1) ? 0.0f : position + increment;
    // an increment that would carry the write slot out of the line restarts it at 0
    if (!(next >= 0.0f && next < static_cast<float>(length))) next = 0.0f;
    return next;
}

// Delay in samples held to [0, length]: NaN and negative delays read at 0, longer ones at the
// full line. Delays inside the line pass unchanged.
inline float clampDelay(float samples, int length) {
    const float longest = static_cast<float>(length);
    if (!(samples >= 0.0f)) return 0.0f;
    return samples <= longest ? samples : longest;
}

// Wraps a read position once into the line. A single-precision position just below 0 can land
// on length itself after the wrap; that is entry 0 of the circle.
template <typename T>
inline T wrapOnce(T p, int length) {
    if (p < T(0)) p += static_cast<T>(length);
    if (p >= static_cast<T>(length)) p -= static_cast<T>(length);
    return p;
}

// Interpolation partner of entry i for the lines whose neighbour wraps at length - 1.
inline float neighbourShort(const float* buffer, int i, int length) {
    // neighbour wraps at length - 1, not length: the lines' users were tuned with it
    return i + 1 < length - 1 ? buffer[i + 1] : buffer[0];
}

// Linear read at the wrapped position p between entry trunc(p) and its neighbourShort, with the
// fraction in double.
template <typename T>
inline float readLinear(const float* buffer, T p, int length) {
    const int i = static_cast<int>(p);
    const double f = static_cast<double>(p) - i;
    const float c = buffer[i];
    const float n = neighbourShort(buffer, i, length);
    return static_cast<float>(c + f * (n - c));
}

// Linear read delaySamples behind a single-precision position.
inline float readLinearBehind(const float* buffer, int length, float position, float delaySamples) {
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = clampDelay(delaySamples, length);
    return readLinear(buffer, wrapOnce(position - D, length), length);
}

// Integer read index writeIndex - whole samples, wrapped once; whole is already clamped.
inline int wholeIndex(int writeIndex, float samples, int length) {
    int index = writeIndex - static_cast<int>(samples);
    if (index < 0) index += length;
    return index;
}

// Uninterpolated entry whole samples behind the write index.
template <typename Line>
float readWholeBehind(const Line* line, float samples) {
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = clampDelay(samples, line->length);
    return line->buffer[wholeIndex(line->writeIndex, D, line->length)];
}

// The slot after slot in a line of length entries.
inline int nextSlot(int slot, int length) { return slot < length - 1 ? slot + 1 : 0; }

// Linear read D samples (held to [0, length]) behind the integer write slot, the position formed
// in double as the allpass and comb steps form it.
inline float readBehindSlot(const float* buffer, int length, int slot, float D) {
    return readLinear(buffer, wrapOnce(static_cast<double>(slot) - static_cast<double>(D), length), length);
}

// readBehindSlot for a delay that holds over a block, worked out once: a whole delay reads one
// entry, a fractional one the entry before and its neighbour at the same fraction every step.
struct SlotRead {
    int back;         // entries behind the write slot of the first entry read
    double fraction;  // weight of its neighbour; 0 for a whole delay
    bool whole;
};

// D held to [0, length] already.
inline SlotRead slotRead(float D) {
    const int whole = static_cast<int>(D);
    const double rest = static_cast<double>(D) - whole;
    if (rest == 0.0) return {whole, 0.0, true};
    return {whole + 1, 1.0 - rest, false};
}

inline float readSlot(const float* buffer, int length, int slot, const SlotRead& r) {
    int i = slot - r.back;
    if (i < 0) i += length;
    if (r.whole) return buffer[i];
    const float c = buffer[i];
    const float n = neighbourShort(buffer, i, length);
    return static_cast<float>(c + r.fraction * (n - c));
}

// readSlot for the m write slots slot, slot + 1, ... (wrapping) into out: the runs between the
// line's end and the neighbour quirk read as plain loops.
inline void readRun(const float* buffer, int length, int slot, const SlotRead& r, float* out, int m) {
    int i = slot - r.back;
    if (i < 0) i += length;
    int k = 0;
    while (k < m) {
        if (r.whole) {
            const int run = m - k < length - i ? m - k : length - i;
            for (int j = 0; j < run; ++j) out[k + j] = buffer[i + j];
            k += run;
            i += run;
        } else if (i < length - 2) {
            // neighbours inside the line: buffer[i + 1]
            const int run = m - k < length - 2 - i ? m - k : length - 2 - i;
            const double f = r.fraction;
            for (int j = 0; j < run; ++j) {
                const float c = buffer[i + j];
                const float n = buffer[i + j + 1];
                out[k + j] = static_cast<float>(c + f * (n - c));
            }
            k += run;
            i += run;
        } else {
            const float c = buffer[i];
            const float n = neighbourShort(buffer, i, length);
            out[k++] = static_cast<float>(c + r.fraction * (n - c));
            ++i;
        }
        if (i >= length) i -= length;
    }
}

// Stores the m values of w at the write slots slot, slot + 1, ... (wrapping); returns the slot after.
inline int writeRun(float* buffer, int length, int slot, const float* w, int m) {
    int k = 0;
    while (k < m) {
        const int run = m - k < length - slot ? m - k : length - slot;
        for (int j = 0; j < run; ++j) buffer[slot + j] = w[k + j];
        k += run;
        slot += run;
        if (slot >= length) slot -= length;
    }
    return slot;
}

// readRun without the copy where it can: a whole delay whose m entries lie in one stretch of the
// line, apart from the m slots written from slot on, is read in place (the pointer into buffer);
// any other run is read into out, which is returned.
[[gnu::always_inline]] inline const float* readRunInPlace(const float* buffer, int length, int slot, const SlotRead& r,
                                                          float* out, int m) {
    if (r.whole && r.back >= m && r.back <= length - m) {
        int i = slot - r.back;
        if (i < 0) i += length;
        if (i + m <= length) return buffer + i;
    }
    readRun(buffer, length, slot, r, out, m);
    return out;
}

// Where the m values for the write slots slot, slot + 1, ... are formed: in the line itself when
// the slots lie in one stretch of it, else in scratch, which finishWriteRun then stores.
[[gnu::always_inline]] inline float* writeRunTarget(float* buffer, int length, int slot, float* scratch, int m) {
    return slot + m <= length ? buffer + slot : scratch;
}

// Stores the m values at w from writeRunTarget unless they were formed in place; returns the slot
// after.
[[gnu::always_inline]] inline int finishWriteRun(float* buffer, int length, int slot, const float* w, int m) {
    if (w != buffer + slot) return writeRun(buffer, length, slot, w, m);
    slot += m;
    return slot >= length ? slot - length : slot;
}

// `frames` frames of silence written into a line: the slots passed over cleared, the write slot
// moved on (reads across a line's last entry depend on where it sits). A line idled over its
// whole length since it last took anything else holds zeros only: it just moves on.
template <typename Line>
inline void idleLine(Line& line, int frames, int idledBefore) {
    const int length = line.length;
    int slot = line.writeIndex;
    for (int left = idledBefore < length ? std::min(frames, length) : 0; left > 0;) {
        const int n = std::min(left, length - slot);
        plat::vclr(line.buffer + slot, n);
        slot = slot + n < length ? slot + n : 0;
        left -= n;
    }
    const long long moved = static_cast<long long>(line.writeIndex) + frames;  // a division only past the end
    slot = static_cast<int>(moved < length ? moved : moved % length);
    line.writeIndex = slot;
    line.writePosition = static_cast<float>(slot);
}

}  // namespace delayline

// Read-position guards shared by the delay-line routines: every delay that reaches a line is
// held inside it before a position is formed, so no delay value can index past the buffer.
#pragma once

namespace delayline {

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

// Integer read index writeIndex - whole samples, wrapped once; whole is already clamped.
inline int wholeIndex(int writeIndex, float samples, int length) {
    int index = writeIndex - static_cast<int>(samples);
    if (index < 0) index += length;
    return index;
}

// Lines keep at least one entry so that every read and write has a slot.
inline int usableLength(int length) { return length > 0 ? length : 1; }

}  // namespace delayline

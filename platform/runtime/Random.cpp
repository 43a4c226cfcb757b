/*
 * Steps two pseudo-random generators: one adds two entries of a 31-word ring, the other runs a
 * 48-bit linear congruence. Seeding fills the ring and then warms it up with next(), so both go
 * through the same step.
 */
#include "platform/runtime/Random.h"

namespace plat {

// glibc's TYPE_3 additive feedback generator (degree 31, separation 3): seeding runs a
// Lehmer generator, then discards 310 outputs.
void CRandom::seed_(unsigned s) noexcept {
    std::int32_t state[31];
    state[0] = static_cast<std::int32_t>(s == 0 ? 1 : s);
    for (int i = 1; i < 31; ++i) {
        const std::int64_t hi = state[i - 1] / 127773;
        const std::int64_t lo = state[i - 1] % 127773;
        // Schrage's split of 16807 * s mod 2147483647: 127773 has quotient 1 and remainder 0,
        // giving -2836, which the next line raises to 2147480811.
        std::int64_t word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state[i] = static_cast<std::int32_t>(word);
    }
    for (int i = 0; i < 31; ++i) r_[i] = state[i];
    front_ = 3;
    rear_ = 0;
    for (int i = 0; i < 310; ++i) next();
}

int CRandom::next() noexcept {
    // Added unsigned so that overflow wraps; the lowest bit is dropped.
    const std::uint32_t sum = static_cast<std::uint32_t>(r_[front_]) + static_cast<std::uint32_t>(r_[rear_]);
    r_[front_] = static_cast<std::int32_t>(sum);
    const int result = static_cast<int>(sum >> 1);
    if (++front_ >= 31) front_ = 0;
    if (++rear_ >= 31) rear_ = 0;
    return result;
}

float CRandom::uniform() noexcept { return static_cast<float>(next()) / 2147483648.0f; }

float CRandom::uniformOpen() noexcept {
    // computed in double: the float of (next() + 1) / 2^31 is never 0
    return static_cast<float>((static_cast<double>(next()) + 1.0) / 2147483648.0);
}

double Drand48::next() noexcept {
    x_ = (0x5DEECE66DULL * x_ + 0xBULL) & 0xFFFFFFFFFFFFULL;
    return static_cast<double>(x_) / 281474976710656.0;
}

}  // namespace plat

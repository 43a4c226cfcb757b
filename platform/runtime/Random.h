// Per-object random generators with the C library's ranges and sequences: CRandom follows
// rand() (0 to 2147483647; same sequence as srand(seed) on glibc), Drand48 follows drand48()
// ([0, 1), the 48-bit linear congruential generator). No locks, no global state.
#pragma once

#include <cstdint>

namespace plat {

class CRandom {
public:
    static constexpr int kMax = 2147483647;

    explicit CRandom(unsigned seed = 1) noexcept { seed_(seed); }
    void seed(unsigned s) noexcept { seed_(s); }
    int next() noexcept;                 // 0 to kMax, as rand()
    float uniform() noexcept;            // next() / 2147483648 as float: [0, 1)
    float uniformOpen() noexcept;        // (0, 1]: safe for ln()

private:
    void seed_(unsigned s) noexcept;
    std::int32_t r_[34];
    int front_ = 0;
    int rear_ = 0;
};

class Drand48 {
public:
    explicit Drand48(long seed) noexcept { seed48(seed); }
    Drand48() noexcept : x_(0) {}  // glibc starts from an all-zero state
    void seed48(long seed) noexcept { x_ = ((static_cast<std::uint64_t>(seed) & 0xFFFFFFFFULL) << 16) | 0x330EULL; }
    double next() noexcept;              // [0, 1), as drand48()

private:
    std::uint64_t x_;
};

}  // namespace plat

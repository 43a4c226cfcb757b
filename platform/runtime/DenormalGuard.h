// Sets flush-to-zero and denormals-are-zero for the scope of a render call and restores the
// previous mode afterwards, so decaying feedback paths never fall into denormal arithmetic.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define PLAT_HAVE_MXCSR 1
#endif

namespace plat {

class DenormalGuard {
public:
    DenormalGuard() noexcept {
#ifdef PLAT_HAVE_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
#endif
    }
    ~DenormalGuard() {
#ifdef PLAT_HAVE_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    // Whether the calling thread flushes denormal results and reads denormal inputs as zero.
    static bool isActive() noexcept {
#ifdef PLAT_HAVE_MXCSR
        const unsigned both = kFlushToZero | kDenormalsAreZero;
        return (_mm_getcsr() & both) == both;
#else
        return false;
#endif
    }

private:
#ifdef PLAT_HAVE_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_ = 0;
#endif
};

}  // namespace plat

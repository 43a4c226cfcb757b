// Names the calling thread for the system's tools (top -H, /proc, debuggers); at most 15
// characters are kept. Does nothing where the system has no such name.
#pragma once

#if defined(__linux__)
#include <pthread.h>
#endif

namespace plat {

inline void nameThisThread(const char* name) noexcept {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

}  // namespace plat

// A process-wide object that other statics may still reach while the process exits (a registry a
// destructor unregisters from, a pool a destructor gives back to): it is built on first use and
// never destroyed, so no order of static destruction leaves a caller with a dead object. What it
// owns stays reachable from static storage, so the leak checker does not report it.
#pragma once

#include <utility>

namespace plat {

template <class T>
union NeverDestroyed {
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~NeverDestroyed() {}  // intentionally leaves value alive
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T value;
};

}  // namespace plat

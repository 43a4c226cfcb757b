#include "platform/runtime/Diagnostics.h"

#include "platform/runtime/BoundedRing.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace plat {
namespace {

struct Slot {
    std::size_t length = 0;
    char text[Diagnostics::kSlotBytes];
};

struct Ring {
    BoundedRing<Slot> slots{Diagnostics::kSlots};
    std::mutex sinkMutex;  // guards sink and draining; never taken by producers
    Diagnostics::Sink sink;

    Ring() {
        std::atexit([] { Diagnostics::drain(); });
    }
};

// Never destroyed: static destructors and the exit-time drain may still post or drain.
Ring& ring() {
    static Ring* const r = new Ring;
    return *r;
}

// Constructed before main so that the first post from a render thread allocates nothing.
[[maybe_unused]] const Ring& ringAtLoad = ring();

}  // namespace

void vdiag(const char* format, va_list args) {
    ring().slots.pushWith([&](Slot& slot) {
        const int n = std::vsnprintf(slot.text, sizeof slot.text, format, args);
        slot.length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof slot.text - 1);
    });
}

void diag(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vdiag(format, args);
    va_end(args);
}

std::size_t Diagnostics::drain() {
    Ring& r = ring();
    std::lock_guard<std::mutex> lock(r.sinkMutex);
    std::size_t count = 0;
    std::string text;
    while (r.slots.popWith([&text](const Slot& slot) { text.assign(slot.text, slot.length); })) {
        ++count;
        if (r.sink) {
            r.sink(text);
        } else {
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }
    if (count && !r.sink) std::fflush(stderr);
    return count;
}

Diagnostics::Sink Diagnostics::setSink(Sink sink) {
    Ring& r = ring();
    std::lock_guard<std::mutex> lock(r.sinkMutex);
    Sink previous = std::move(r.sink);
    r.sink = std::move(sink);
    return previous;
}

std::size_t Diagnostics::takeDropped() { return ring().slots.takeDropped(); }

void Diagnostics::startDrainThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            for (;;) {
                drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
    });
}

}  // namespace plat

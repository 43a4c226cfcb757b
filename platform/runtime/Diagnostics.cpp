#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace plat {
namespace {

// Bounded multi-producer ring with a sequence number per slot: producers claim a slot with
// one compare-exchange, the single drainer reads slots in order.
struct Slot {
    std::atomic<std::size_t> sequence;
    std::size_t length;
    char text[Diagnostics::kSlotBytes];
};

struct Ring {
    std::array<Slot, Diagnostics::kSlots> slots;
    std::atomic<std::size_t> head{0};  // next slot to claim
    std::size_t tail = 0;              // next slot to drain (drainer only)
    std::atomic<std::size_t> dropped{0};
    std::mutex sinkMutex;              // guards sink and draining; never taken by producers
    Diagnostics::Sink sink;

    Ring() {
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
        std::atexit([] { Diagnostics::drain(); });
    }
};

Ring& ring() {
    static Ring r;
    return r;
}

// Constructed before main so that the first post from a render thread allocates nothing.
[[maybe_unused]] const Ring& ringAtLoad = ring();

}  // namespace

void vdiag(const char* format, va_list args) {
    Ring& r = ring();
    std::size_t pos = r.head.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
        slot = &r.slots[pos % Diagnostics::kSlots];
        const std::size_t seq = slot->sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
        if (diff == 0) {
            if (r.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (diff < 0) {
            r.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            pos = r.head.load(std::memory_order_relaxed);
        }
    }
    const int n = std::vsnprintf(slot->text, sizeof slot->text, format, args);
    slot->length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof slot->text - 1);
    slot->sequence.store(pos + 1, std::memory_order_release);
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
    for (;;) {
        Slot& slot = r.slots[r.tail % kSlots];
        if (slot.sequence.load(std::memory_order_acquire) != r.tail + 1) break;
        const std::string text(slot.text, slot.length);
        slot.sequence.store(r.tail + kSlots, std::memory_order_release);
        ++r.tail;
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

std::size_t Diagnostics::takeDropped() { return ring().dropped.exchange(0, std::memory_order_relaxed); }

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

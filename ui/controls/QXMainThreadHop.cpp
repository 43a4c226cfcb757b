#include "ui/controls/QXMainThreadHop.h"

#include "platform/foundation/MainQueue.h"
#include "platform/runtime/NeverDestroyed.h"

#include <atomic>
#include <memory>
#include <vector>

struct QXMainThreadHop::Slot {
    std::atomic<std::uint32_t> generation{1};
    // The generation whose wake is on its way; 0 when none.
    std::atomic<std::uint32_t> pending{0};
    std::atomic<float> latest{0.0f};
    // Main thread only.
    Target* target = nullptr;
    Slot* nextFree = nullptr;
};

namespace {

// Main thread only. Chunks stay for the life of the process, so a late wake always finds its slot.
struct HopSlotPool {
    static constexpr std::size_t kChunk = 64;
    std::vector<std::unique_ptr<QXMainThreadHop::Slot[]>> chunks;
    QXMainThreadHop::Slot* free = nullptr;

    QXMainThreadHop::Slot* acquire() {
        if (!free) {
            chunks.push_back(std::make_unique<QXMainThreadHop::Slot[]>(kChunk));
            for (std::size_t i = 0; i < kChunk; ++i) {
                chunks.back()[i].nextFree = free;
                free = &chunks.back()[i];
            }
        }
        QXMainThreadHop::Slot* slot = free;
        free = slot->nextFree;
        slot->nextFree = nullptr;
        return slot;
    }
    void give(QXMainThreadHop::Slot* slot) {
        slot->nextFree = free;
        free = slot;
    }
};

// Never destroyed: a hop owned by another static gives its slot back during exit.
HopSlotPool& hopSlotPool() {
    static plat::NeverDestroyed<HopSlotPool> pool;
    return pool.value;
}

void hopFire(QXMainThreadHop::Slot* slot, std::uint32_t generation) noexcept;

}  // namespace

bool QXMainThreadHop::Handle::post(float value) const noexcept {
    Slot* slot = slot_;
    if (!slot || slot->generation.load(std::memory_order_acquire) != generation_) return false;
    slot->latest.store(value, std::memory_order_relaxed);
    std::uint32_t expected = 0;
    if (!slot->pending.compare_exchange_strong(expected, generation_, std::memory_order_acq_rel))
        return true;  // a wake is on its way and will read the latest value
    const std::uint32_t generation = generation_;
    if (plat::MainQueue::main().asyncFromRender([slot, generation] { hopFire(slot, generation); })) return true;
    slot->pending.store(0, std::memory_order_release);
    return false;
}

namespace {
void hopFire(QXMainThreadHop::Slot* slot, std::uint32_t generation) noexcept {
    std::uint32_t expected = generation;
    slot->pending.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    if (slot->generation.load(std::memory_order_acquire) != generation || !slot->target) return;
    slot->target->mainThreadHopDidFire(slot->latest.load(std::memory_order_relaxed));
}
}  // namespace

QXMainThreadHop::QXMainThreadHop(Target& target) : target_(target) { renew(); }

QXMainThreadHop::~QXMainThreadHop() { release(); }

void QXMainThreadHop::release() {
    Slot* slot = handle_.slot_;
    if (!slot) return;
    slot->target = nullptr;
    std::uint32_t next = slot->generation.load(std::memory_order_relaxed) + 1;
    if (next == 0) next = 1;  // 0 marks "no wake pending"
    slot->generation.store(next, std::memory_order_release);
    slot->pending.store(0, std::memory_order_release);
    hopSlotPool().give(slot);
    handle_ = Handle();
}

void QXMainThreadHop::renew() {
    release();
    Slot* slot = hopSlotPool().acquire();
    slot->target = &target_;
    handle_.slot_ = slot;
    handle_.generation_ = slot->generation.load(std::memory_order_relaxed);
}

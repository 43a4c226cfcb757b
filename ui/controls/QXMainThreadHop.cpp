#include "ui/controls/QXMainThreadHop.h"

#include "platform/foundation/MainQueue.h"



struct QXMainThreadHop::Handle::Slot {
    std::atomic<int> references{1};
    std::atomic<bool> pending{false};
    std::atomic<float> latest{0.0f};
    // Main thread only: null once the owner renewed or went away.
    Target* target = nullptr;

    void retain() noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void fire() noexcept {
        pending.store(false, std::memory_order_seq_cst);
        const float value = latest.load(std::memory_order_relaxed);
        if (target) target->mainThreadHopDidFire(value);
        release();
    }
};

QXMainThreadHop::Handle::Handle(Slot* slot) noexcept : slot_(slot) {}

QXMainThreadHop::Handle::Handle(const Handle& other) noexcept : slot_(other.slot_) {
    if (slot_) slot_->retain();
}

QXMainThreadHop::Handle& QXMainThreadHop::Handle::operator=(const Handle& other) noexcept {
    if (other.slot_) other.slot_->retain();
    if (slot_) slot_->release();
    slot_ = other.slot_;
    return *this;
}

QXMainThreadHop::Handle::~Handle() {
    if (slot_) slot_->release();
}

bool QXMainThreadHop::Handle::post(float value) const noexcept {
    Slot* slot = slot_;
    if (!slot) return false;
    slot->latest.store(value, std::memory_order_relaxed);
    if (slot->pending.exchange(true, std::memory_order_seq_cst)) return true;  // a wake is on its way
    slot->retain();
    const bool posted = plat::MainQueue::main().asyncFromRender([slot] { slot->fire(); });
    if (!posted) {
        slot->pending.store(false, std::memory_order_relaxed);
        slot->release();  // never the last reference: this handle holds one
    }
    return posted;
}

QXMainThreadHop::QXMainThreadHop(Target& target) : target_(target) { renew(); }

QXMainThreadHop::~QXMainThreadHop() {
    if (handle_.slot_) handle_.slot_->target = nullptr;
}

void QXMainThreadHop::renew() {
    if (handle_.slot_) handle_.slot_->target = nullptr;
    auto* slot = new Handle::Slot;  // owned by its references
    slot->target = &target_;
    handle_ = Handle(slot);
}



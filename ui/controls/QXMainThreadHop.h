// Hands a wake-up from any thread (an observer, the render thread) to the main queue without
// allocating or locking: one preallocated slot per owner holds the latest value and a pending
// flag, so a burst of posts coalesces into one main-queue call that reads the latest value.
// The slot outlives its owner while a wake is in flight; a wake whose owner has gone does nothing.
#pragma once

#include <atomic>



class QXMainThreadHop {
public:
    // Called on the main thread with the latest value posted.
    class Target {
    public:
        virtual void mainThreadHopDidFire(float latestValue) = 0;

    protected:
        ~Target() = default;
    };

    // A reference to the slot that keeps it alive; copies share it (an observer closure holds one).
    class Handle {
    public:
        Handle() = default;
        Handle(const Handle& other) noexcept;
        Handle& operator=(const Handle& other) noexcept;
        ~Handle();
        // Any thread; never allocates or locks. False when the main queue's ring was full.
        bool post(float value) const noexcept;
        explicit operator bool() const noexcept { return slot_ != nullptr; }

    private:
        friend class QXMainThreadHop;
        struct Slot;
        explicit Handle(Slot* slot) noexcept;
        Slot* slot_ = nullptr;
    };

    // Main thread. The target is not owned.
    explicit QXMainThreadHop(Target& target);
    ~QXMainThreadHop();
    QXMainThreadHop(const QXMainThreadHop&) = delete;
    QXMainThreadHop& operator=(const QXMainThreadHop&) = delete;

    const Handle& handle() const noexcept { return handle_; }
    bool post(float value) const noexcept { return handle_.post(value); }
    // Main thread: wakes still in flight are dropped; later posts use a fresh slot.
    void renew();

private:
    Target& target_;
    Handle handle_;
};



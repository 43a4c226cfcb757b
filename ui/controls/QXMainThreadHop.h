// Hands a wake-up from any thread (an observer, the render thread) to the main queue without
// allocating or locking: each owner holds a slot from a process-wide pool with the latest value
// and a pending mark, so a burst of posts coalesces into one main-queue call that reads the
// latest value. Slots are never freed, only reused under a new generation: a wake or a post
// that carries an older generation (its owner renewed or went away) does nothing.
#pragma once

#include <cstdint>

class QXMainThreadHop {
public:
    // Called on the main thread with the latest value posted.
    class Target {
    public:
        virtual void mainThreadHopDidFire(float latestValue) = 0;

    protected:
        ~Target() = default;
    };

    struct Slot;

    // What a poster keeps (an observer closure holds a copy): trivially copyable.
    class Handle {
    public:
        // Any thread; never allocates or locks. False when the handle is stale or the main
        // queue's ring was full.
        bool post(float value) const noexcept;

    private:
        friend class QXMainThreadHop;
        Slot* slot_ = nullptr;
        std::uint32_t generation_ = 0;
    };

    // Main thread. The target is not owned.
    explicit QXMainThreadHop(Target& target);
    ~QXMainThreadHop();
    QXMainThreadHop(const QXMainThreadHop&) = delete;
    QXMainThreadHop& operator=(const QXMainThreadHop&) = delete;

    Handle handle() const noexcept { return handle_; }
    bool post(float value) const noexcept { return handle_.post(value); }
    // Main thread: wakes and posts of the earlier handle are dropped from now on.
    void renew();

private:
    void release();

    Target& target_;
    Handle handle_;
};

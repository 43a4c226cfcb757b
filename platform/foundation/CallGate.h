// Guards a callback against being retired while another thread is inside it: close() waits
// for calls under way on other threads, so once it returns the owner of the callback may be
// destroyed. A call on the closing thread itself (a callback that retires its own
// registration) is not waited for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // False once closed; a true result must be paired with leave().
    bool enter();
    void leave();
    void close();
    bool isOpen() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    std::vector<std::thread::id> callers_;  // one entry per call under way
    bool open_ = true;
};

}  // namespace plat

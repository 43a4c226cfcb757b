/*
 * Keeps the thread id of each call under way in a list under one mutex, so closing can tell its
 * own thread's calls from those of other threads.
 */
#include "platform/foundation/CallGate.h"

#include <algorithm>

namespace plat {

bool CallGate::enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    callers_.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(callers_.begin(), callers_.end(), std::this_thread::get_id());
    if (it != callers_.end()) callers_.erase(it);
    left_.notify_all();
}

void CallGate::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    const auto self = std::this_thread::get_id();
    // Waiting frees the mutex for leave(), and since open_ is already false the list can only
    // shrink.
    left_.wait(lock, [&] {
        return std::all_of(callers_.begin(), callers_.end(), [&](std::thread::id id) { return id == self; });
    });
}

bool CallGate::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

}  // namespace plat

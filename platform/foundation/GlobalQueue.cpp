/*
 * Feeds a single task list to either a lazily started worker thread or the thread that calls
 * runPending(), depending on the mode. One mutex guards the list and the flags, and it is released
 * while a task runs so that the task can post others.
 */
#include "platform/foundation/GlobalQueue.h"

#include <utility>

namespace plat {

GlobalQueue::~GlobalQueue() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once stopped, the worker still empties the list in worker mode, so tasks to be dropped must
    // go first.
    if (manual_) tasks_.clear();
    stop_ = true;
    wake_.notify_all();
    lock.unlock();
    if (worker_.joinable()) worker_.join();
}

GlobalQueue& GlobalQueue::global() {
    static GlobalQueue queue;
    return queue;
}

void GlobalQueue::async(Task task) {
    if (!task) return;
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    if (manual_) return;
    startWorkerLocked();
    wake_.notify_one();
}

void GlobalQueue::useManualMode() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return manual_ || (tasks_.empty() && !running_); });
    manual_ = true;
}

void GlobalQueue::useWorkerMode() {
    std::lock_guard<std::mutex> lock(mutex_);
    manual_ = false;
    if (tasks_.empty()) return;
    startWorkerLocked();
    wake_.notify_one();
}

bool GlobalQueue::isManual() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return manual_;
}

std::size_t GlobalQueue::runPending() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!manual_) {
        idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
        return 0;
    }
    std::size_t ran = 0;
    // The mode is read again after each task, because a task may itself switch to worker mode; the
    // rest then belongs to the worker.
    while (manual_ && !tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        ++ran;
        lock.lock();
    }
    return ran;
}

std::size_t GlobalQueue::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size() + (running_ ? 1 : 0);
}

void GlobalQueue::startWorkerLocked() {
    // The caller holds mutex_, so the new thread blocks on its first lock until the caller lets
    // go.
    if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
}

void GlobalQueue::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (!manual_ && !tasks_.empty()); });
        // Stopping alone does not end the loop: with two tasks queued in worker mode, both run,
        // and only the next pass finds the list empty and returns.
        if (manual_ || tasks_.empty()) {
            if (stop_) return;
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        lock.unlock();
        task();
        task = nullptr;  // whatever the task holds goes before the queue reports idle
        lock.lock();
        running_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
}

}  // namespace plat

// The background ("global", default priority) queue: tasks posted from any thread run off the
// caller, one after another in the order posted, on a worker thread the queue starts when the
// first task arrives. Running them serially means a task posted after another sees its work done.
//
// Tests switch the queue to manual mode, the counterpart of the main queue's virtual clock:
// posted tasks wait until the test runs them on its own thread with runPending().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

class GlobalQueue {
public:
    using Task = std::function<void()>;

    GlobalQueue() = default;
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;
    // Runs what is still queued (worker mode) and joins the worker; manual mode drops it.
    ~GlobalQueue();

    // The process-wide queue of default priority.
    static GlobalQueue& global();

    // Any thread; returns at once. An empty task is ignored.
    void async(Task task);

    // Manual mode keeps posted tasks until runPending(); worker mode runs them on the worker.
    // Switching to manual mode first waits for the worker to finish what it has; switching to
    // worker mode hands the waiting tasks to the worker.
    void useManualMode();
    void useWorkerMode();
    bool isManual() const;

    // Manual mode: runs the waiting tasks on the calling thread, also those that they post, and
    // returns how many ran. Worker mode: waits until the worker is idle and returns 0.
    std::size_t runPending();
    // Tasks posted and not yet finished.
    std::size_t pendingCount() const;

private:
    void startWorkerLocked();
    void workerLoop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the worker: a task arrived or stop
    std::condition_variable idle_;  // waiters: the worker finished everything
    std::deque<Task> tasks_;
    std::thread worker_;
    bool manual_ = false;
    bool stop_ = false;
    bool running_ = false;  // the worker is inside a task
};

}  // namespace plat

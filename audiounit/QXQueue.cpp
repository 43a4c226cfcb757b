/*
 * Puts and takes run as tasks on one serial queue, so a take sees the puts queued before it;
 * counting, copying and replacing skip that queue and rely on the storage mutex alone.
 */
#include "audiounit/QXQueue.h"

#include <future>
#include <utility>

QXQueue::QXQueue() = default;

QXQueue::~QXQueue() = default;

void QXQueue::putObject(plat::PlistValue object) {
    // The task holds the storage weakly: a queue released before the append drops the object.
    std::weak_ptr<Storage> weak = storage_;
    serial_->async([weak, object = std::move(object)]() mutable {
        if (auto storage = weak.lock()) {
            std::lock_guard<std::mutex> lock(storage->mutex);
            storage->objects.push_back(std::move(object));
        }
    });
}

plat::PlistValue QXQueue::getObject() {
    std::promise<plat::PlistValue> head;
    std::future<plat::PlistValue> result = head.get_future();
    std::shared_ptr<Storage> storage = storage_;
    // The task borrows the promise from this stack frame, which stays alive because get() below
    // waits for the value.
    serial_->async([storage, &head] {
        // With no objects this is handed over as constructed, so the caller doesn't wait for a
        // later put.
        plat::PlistValue value;
        {
            std::lock_guard<std::mutex> lock(storage->mutex);
            if (!storage->objects.empty()) {
                value = std::move(storage->objects.front());
                storage->objects.pop_front();
            }
        }
        head.set_value(std::move(value));
    });
    // Manual mode (tests) runs the serial queue on this thread.
    if (serial_->isManual()) serial_->runPending();
    return result.get();
}

int QXQueue::count() const {
    std::lock_guard<std::mutex> lock(storage_->mutex);
    return static_cast<int>(storage_->objects.size());
}

std::deque<plat::PlistValue> QXQueue::array() const {
    std::lock_guard<std::mutex> lock(storage_->mutex);
    return storage_->objects;
}

void QXQueue::setArray(std::deque<plat::PlistValue> objects) {
    // Appends still pending land behind the replacement: put A, then set {B, C}, can end as B, C,
    // A.
    std::lock_guard<std::mutex> lock(storage_->mutex);
    storage_->objects = std::move(objects);
}

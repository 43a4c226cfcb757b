// First-in first-out queue of objects (property-list values) behind a private serial queue:
// putObject appends asynchronously, getObject takes the head synchronously. The keyboard puts
// its MIDI messages here as arrays of byte numbers; the product unit keeps one as midiQueue.
// Not for the render thread (it allocates and waits).
#pragma once

#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/PropertyList.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

class QXQueue {
public:
    static constexpr const char* kLabel = "com.halvarn.tessaryn.midiQueue";

    QXQueue();
    QXQueue(const QXQueue&) = delete;
    QXQueue& operator=(const QXQueue&) = delete;
    ~QXQueue();

    const std::string& label() const { return label_; }

    // Any thread; returns at once. The append runs on the serial queue after every earlier put.
    void putObject(plat::PlistValue object);
    // Waits for the serial queue and takes the head; a null value when the queue is empty.
    plat::PlistValue getObject();
    // Objects appended so far (a put whose append has not run is not counted); never races a put.
    int count() const;
    bool isEmpty() const { return count() == 0; }

    // A copy of the objects, oldest first, and a replacement of them.
    std::deque<plat::PlistValue> array() const;
    void setArray(std::deque<plat::PlistValue> objects);

private:
    struct Storage {
        mutable std::mutex mutex;
        std::deque<plat::PlistValue> objects;
    };
    std::string label_ = kLabel;
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
    // Last member: destroyed first, so pending appends finish while the storage lives.
    std::unique_ptr<plat::GlobalQueue> serial_ = std::make_unique<plat::GlobalQueue>();
};

/*
 * Keeps a shared list of observers and calls the matching ones on the posting thread. Registering
 * appends an entry and hands back a token whose action takes it out again and closes its gate.
 * Posting copies the matches under the mutex, then calls each handler between entering and leaving
 * its gate, skipping an observer whose gate refuses entry.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/CallGate.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace plat {

namespace {

struct Observer {
    std::string name;
    const void* object;
    NotificationCenter::Handler handler;
    CallGate gate;

    Observer(std::string n, const void* o, NotificationCenter::Handler h)
        : name(std::move(n)), object(o), handler(std::move(h)) {}

    bool matches(const Notification& notification) const {
        return (name.empty() || name == notification.name) && (object == nullptr || object == notification.object);
    }
};

}  // namespace

struct NotificationCenter::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

// Tokens hold the state weakly, so a token may outlive its centre.
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

RegistrationToken NotificationCenter::addObserver(std::string name, const void* object, Handler handler) {
    // An empty std::function would throw when post calls it, so it is never registered.
    if (!handler) return {};
    auto observer = std::make_shared<Observer>(std::move(name), object, std::move(handler));
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->observers.push_back(observer);
    }
    std::weak_ptr<State> weakState = state_;
    return RegistrationToken([weakState, observer] {
        if (auto state = weakState.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            auto& list = state->observers;
            // Compares pointers, so of two registrations with equal name and object only this
            // token's own goes.
            list.erase(std::remove(list.begin(), list.end(), observer), list.end());
        }
        // Closed after the mutex is released: a handler still running may post or register, which
        // takes that mutex, so waiting for it with the lock held could deadlock.
        observer->gate.close();
    });
}

void NotificationCenter::post(const Notification& notification) {
    // The shared pointers keep each observer alive through its delivery, even when its token
    // removes it from the list meanwhile.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& observer : state_->observers)
            if (observer->matches(notification)) targets.push_back(observer);
    }
    // Delivered outside the lock: handlers may post, register or remove observers.
    for (const auto& observer : targets) {
        if (!observer->gate.enter()) continue;
        // Leaves the gate on a throw as well.
        struct Leave {
            CallGate& gate;
            ~Leave() { gate.leave(); }
        } leave{observer->gate};
        observer->handler(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object, NotificationUserInfo userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->observers.size();
}

}  // namespace plat

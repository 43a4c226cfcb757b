// Notifications by name: observers register for a name (and optionally one sender) and are
// called synchronously on the posting thread, in registration order. Each registration is
// held by a token that removes it on destruction; removal waits for a delivery under way on
// another thread, so an observer's owner may be destroyed right after its token.
#pragma once

#include "platform/foundation/RegistrationToken.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace plat {

// Extra values of a notification; the poster and its observers agree on the value types.
using NotificationUserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by address only
    NotificationUserInfo userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    // The process-wide centre that the platform's own notifications go to.
    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null object observes every sender.
    // A registration made while a notification is being delivered does not receive it.
    [[nodiscard]] RegistrationToken addObserver(std::string name, const void* object, Handler handler);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, NotificationUserInfo userInfo = {});

    std::size_t observerCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace plat

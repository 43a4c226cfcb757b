// Holds one observer of a parameter node and removes it when destroyed. Its id() is the
// originator a writer passes so that its own observer is not called back with its own change.
#pragma once

#include "platform/foundation/RegistrationToken.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace plat {

// 0 stands for no observer: a change without an originator reaches every observer.
using ParameterObserverId = std::uint64_t;

class ParameterObserverToken {
public:
    ParameterObserverToken() = default;
    ParameterObserverToken(ParameterObserverId id, std::function<void()> remove)
        : id_(id), registration_(std::move(remove)) {}
    ParameterObserverToken(ParameterObserverToken&& other) noexcept
        : id_(std::exchange(other.id_, 0)), registration_(std::move(other.registration_)) {}
    ParameterObserverToken& operator=(ParameterObserverToken&& other) noexcept {
        if (this != &other) {
            registration_ = std::move(other.registration_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ParameterObserverToken(const ParameterObserverToken&) = delete;
    ParameterObserverToken& operator=(const ParameterObserverToken&) = delete;
    ~ParameterObserverToken() = default;

    ParameterObserverId id() const noexcept { return id_; }
    bool active() const noexcept { return registration_.active(); }
    // Removes the observer now. A notification already running on another thread may still
    // reach it; none that starts afterwards does.
    void reset() {
        registration_.cancel();
        id_ = 0;
    }

private:
    ParameterObserverId id_ = 0;
    RegistrationToken registration_;
};

}  // namespace plat

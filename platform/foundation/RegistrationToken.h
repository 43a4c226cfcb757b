// Holds one registration (an observer, a timer, a display link) and undoes it when destroyed,
// so an owner that goes away can never be called back. Move-only.
#pragma once

#include <functional>
#include <utility>

namespace plat {

class RegistrationToken {
public:
    RegistrationToken() = default;
    explicit RegistrationToken(std::function<void()> undo) : undo_(std::move(undo)) {}
    RegistrationToken(RegistrationToken&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
    RegistrationToken& operator=(RegistrationToken&& other) noexcept {
        if (this != &other) {
            cancel();
            undo_ = std::exchange(other.undo_, nullptr);
        }
        return *this;
    }
    RegistrationToken(const RegistrationToken&) = delete;
    RegistrationToken& operator=(const RegistrationToken&) = delete;
    ~RegistrationToken() { cancel(); }

    // Undoes the registration now; later calls do nothing.
    void cancel() {
        if (auto undo = std::exchange(undo_, nullptr)) undo();
    }
    // Gives the registration up for the rest of the process: nothing undoes it any more.
    void detach() noexcept { undo_ = nullptr; }
    bool active() const noexcept { return static_cast<bool>(undo_); }

private:
    std::function<void()> undo_;
};

}  // namespace plat

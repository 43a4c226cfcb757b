// An engine pointer that reads null once the engine is gone: a screen an animation's completion
// keeps alive after the window closed may outlive the engine it played through.
#pragma once

#include <memory>

class QXAudioEngine;

class QXAudioEngineRef {
public:
    QXAudioEngineRef() = default;
    QXAudioEngineRef(QXAudioEngine* engine);
    QXAudioEngine* get() const noexcept { return lifetime_.expired() ? nullptr : engine_; }
    QXAudioEngine* operator->() const noexcept { return get(); }
    QXAudioEngine& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

private:
    QXAudioEngine* engine_ = nullptr;
    std::weak_ptr<QXAudioEngine> lifetime_;
};

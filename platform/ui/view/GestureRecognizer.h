// Gesture recognisers watch the touches of their view (and its subviews) before the views get
// them. A recogniser that recognises can cancel the touches in its view, holds back touch ends
// (and, when asked, touch beginnings) while it may still recognise, and can wait for other
// recognisers to fail before it recognises. A delegate may veto its start. Subclasses feed the
// state machine from touches; targets are told of every state change that matters.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/Touch.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class View;
class GestureRecognizer;

enum class GestureState { possible, began, changed, ended, cancelled, failed };

// Optional delegate; every method has the default answer.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) { return false; }
};

class GestureRecognizer {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    GestureRecognizer() = default;
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;
    virtual ~GestureRecognizer();

    [[nodiscard]] RegistrationToken addTarget(Action action);
    View* view() const { return view_; }
    GestureState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    // Disabling a recogniser in the middle of a gesture cancels it.
    void setEnabled(bool enabled);
    // Non-owning and nullable.
    void setDelegate(GestureRecognizerDelegate* delegate) { delegate_ = delegate; }
    GestureRecognizerDelegate* delegate() const { return delegate_; }
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool on) { delaysTouchesEnded_ = on; }
    // While this recogniser may still recognise, its touches' beginnings (and whatever follows)
    // are held back from the view; they go out when it fails, or never when it recognises and
    // cancels touches in its view. Off by default.
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool on) { delaysTouchesBegan_ = on; }
    // This recogniser recognises only once other has failed: until then it waits (its state stays
    // possible), and it fails when other recognises. A recogniser that saw no touches of the
    // gesture counts as failed. Held weakly; a recogniser cannot require itself.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    // Waiting for a required recogniser to fail, with a recognition to report when it does.
    bool isWaitingForFailure() const { return deferred_.has_value(); }

    // Centroid of the touches in view's coordinates (window coordinates for null).
    Point locationIn(const View* view) const;
    Point locationOfTouch(std::size_t index, const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // Touch input from the window.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    // Back to possible, forgetting the gesture (after it ended or failed).
    virtual void reset();

protected:
    // Moves the state machine: began/ended(recognised) ask the delegate first and fail when it
    // says no; recognition cancels the touches in the view when asked to, and other recognisers
    // of the same touches unless they may recognise together.
    void setState(GestureState state);
    const TouchSet& trackedTouches() const { return touches_; }
    void forget(const TouchSet& touches);

private:
    friend class View;
    friend class Window;
    void fire();
    bool blocksEnd() const { return delaysTouchesEnded_ && state_ == GestureState::possible; }
    bool blocksBegan() const { return delaysTouchesBegan_ && state_ == GestureState::possible; }
    // Whether a required recogniser may still recognise (engaged in this gesture, possible).
    bool awaitsRequirement() const;
    bool dependsOn(const GestureRecognizer* other) const;
    // A required recogniser recognised: this one fails. One failed: report a waiting recognition.
    void requirementRecognized();
    void requirementFailed();

    View* view_ = nullptr;
    GestureState state_ = GestureState::possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesEnded_ = true;
    bool delaysTouchesBegan_ = false;
    bool engaged_ = false;  // saw a touch of the current gesture
    std::optional<GestureState> deferred_;
    std::vector<std::weak_ptr<GestureRecognizer>> requirements_;
    GestureRecognizerDelegate* delegate_ = nullptr;
    bool touchedViewsAllowBegin();
    TouchSet touches_;
    struct Target {
        int id;
        Action action;
    };
    std::shared_ptr<std::vector<Target>> targets_ = std::make_shared<std::vector<Target>>();
    int nextTarget_ = 0;
};

}  // namespace plat

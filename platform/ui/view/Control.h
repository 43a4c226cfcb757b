// A view that tracks touches and sends actions to targets for control events: touch down,
// drags inside and outside, touch up inside and outside, cancel, value changed. Subclasses
// follow a touch through beginTracking / continueTracking / endTracking / cancelTracking, or
// override the touch methods and call these. States: enabled, selected, highlighted. A
// disabled control takes no touches.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plat {

// The platform's event numbers, so masks written as numbers keep their meaning.
namespace ControlEvent {
enum : std::uint32_t {
    touchDown = 1u << 0,
    touchDownRepeat = 1u << 1,
    touchDragInside = 1u << 2,
    touchDragOutside = 1u << 3,
    touchDragEnter = 1u << 4,
    touchDragExit = 1u << 5,
    touchUpInside = 1u << 6,
    touchUpOutside = 1u << 7,
    touchCancel = 1u << 8,
    valueChanged = 1u << 12,
    primaryActionTriggered = 1u << 13,
    menuActionTriggered = 1u << 14,
    editingDidBegin = 1u << 16,
    editingChanged = 1u << 17,
    editingDidEnd = 1u << 18,
    editingDidEndOnExit = 1u << 19,
    allTouchEvents = 0x00000FFFu,
    allEditingEvents = 0x000F0000u,
    allEvents = 0xFFFFFFFFu,
};
}  // namespace ControlEvent

namespace ControlState {
enum : std::uint32_t { normal = 0, highlighted = 1u << 0, disabled = 1u << 1, selected = 1u << 2 };
}

class Control : public View {
public:
    using Action = std::function<void(Control& sender, const Event* event)>;

    explicit Control(Rect frame = {});

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    std::uint32_t state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // Calls action for every event in mask; the token removes it.
    [[nodiscard]] RegistrationToken addTarget(std::uint32_t events, Action action);
    // Sends the actions registered for any event in mask, in the order they were added.
    void sendActionsForControlEvents(std::uint32_t events, const Event* event = nullptr);
    std::uint32_t allControlEvents() const;

    // Tracking hooks: return true to keep tracking.
    virtual bool beginTracking(const Touch& touch, const Event* event);
    virtual bool continueTracking(const Touch& touch, const Event* event);
    virtual void endTracking(const Touch* touch, const Event* event);
    virtual void cancelTracking(const Event* event);

    View* hitTest(Point point, const Event* event) override;
    void touchesBegan(const TouchSet& touches, const Event* event) override;
    void touchesMoved(const TouchSet& touches, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override;

    // A drag this far outside the bounds still counts as inside.
    static constexpr double kTouchInsideMargin = 70.0;

private:
    struct Target {
        int id;
        std::uint32_t events;
        Action action;
    };
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    std::shared_ptr<Touch> trackedTouch_;
    std::shared_ptr<std::vector<Target>> targets_ = std::make_shared<std::vector<Target>>();
    int nextTarget_ = 0;
};

}  // namespace plat

// What the editors may ask of any parameter-bound control, as small capability interfaces: an
// editor casts a control to the one it needs and leaves controls that do not take it alone.
// The knob's delegate protocols live here too; every method is optional and does nothing (or
// answers "no answer") unless a delegate overrides it. Delegates are nullable and not owned.
#pragma once

#include "platform/audio/Parameter.h"

#include <cstdint>
#include <optional>
#include <string>

namespace plat {
class Control;
}
class QXKnob;

class QXParameterControl {
public:
    virtual const std::string& parameterIdentifier() const = 0;
    virtual void setParameterIdentifier(std::string identifier) = 0;
    // With updateOnValueChanges the control follows the parameter and writes its changes to it.
    virtual void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) = 0;
    virtual plat::Parameter* auParameter() const = 0;

protected:
    ~QXParameterControl() = default;
};

class QXInfoModeControl {
public:
    virtual void setInfoModeEnabled(bool enabled) = 0;
    virtual bool infoModeEnabled() const = 0;
    virtual const std::string& infoDescription() const = 0;

protected:
    ~QXInfoModeControl() = default;
};

class QXRoutingModeControl {
public:
    virtual void setRoutingModeEnabled(bool enabled) = 0;
    virtual bool routingModeEnabled() const = 0;
    virtual const std::string& routingDestinationIdentifier() const = 0;

protected:
    ~QXRoutingModeControl() = default;
};

class QXMappingModeControl {
public:
    virtual void setMappingModeEnabled(bool enabled) = 0;
    virtual bool mappingModeEnabled() const = 0;
    virtual std::int32_t mappingAddress() const = 0;

protected:
    ~QXMappingModeControl() = default;
};

class QXKnobDelegate {
public:
    virtual ~QXKnobDelegate() = default;
    virtual void knobDidBeginTracking(QXKnob&) {}
    virtual void knobdidUpdateTracking(QXKnob&) {}
    virtual void knobDidEndTracking(QXKnob&) {}
    // Declared for delegates; the knob never sends it.
    virtual void knobDidUpdateTrackingWithValue(QXKnob&, float) {}
    virtual std::optional<int> shadowTypeForKnob(QXKnob&) { return std::nullopt; }
    // A held touch was recognised as a long press (sent before the routing delegate's menu).
    virtual void knobWasLongPressed(QXKnob&) {}
    virtual std::optional<float> pulseTimeInSecondsForKnob(QXKnob&) { return std::nullopt; }
};

// The sender is a control: knobs and the bipolar slider report info touches through it.
class QXKnobInfoDelegate {
public:
    virtual ~QXKnobInfoDelegate() = default;
    virtual void knobDidReceiveTouch(plat::Control&) {}
};

class QXKnobRoutingDelegate {
public:
    virtual ~QXKnobRoutingDelegate() = default;
    virtual void knobDidSelectModDestination(QXKnob&) {}
    // Sent without asking: every routing delegate answers menu requests.
    virtual void knobWantsRoutingMenu(QXKnob&) = 0;
    // Whether a menu request for the knob would show a menu; a held touch on a knob that has
    // none goes on dragging.
    virtual bool knobHasRoutingMenu(QXKnob&) { return true; }
};

class QXKnobMappingDelegate {
public:
    virtual ~QXKnobMappingDelegate() = default;
    virtual void knobDidSelectForMapping(QXKnob&) {}
};

// Controls that take the knob's delegates.
class QXKnobDelegateTaker {
public:
    virtual void setDelegate(QXKnobDelegate* delegate) = 0;
    virtual void setInfoDelegate(QXKnobInfoDelegate* delegate) = 0;
    virtual void setRoutingDelegate(QXKnobRoutingDelegate* delegate) = 0;
    virtual void setMappingDelegate(QXKnobMappingDelegate* delegate) = 0;

protected:
    ~QXKnobDelegateTaker() = default;
};

// Common part of the parameter tree's nodes (parameters, groups, the tree itself): identifier,
// display name, the place in the tree, the implementor callbacks and the observers.
//
// Implementor callbacks are what the unit behind the tree installs: the value observer hears
// every value set on a parameter, the value provider answers every read, the string callbacks
// turn values into text and back. A callback set on a node serves every parameter below it
// that has none of its own nearer up. Observers added with addParameterObserver hear every
// change of every parameter at or below their node, on the thread of the change.
//
// Thread safety: the tree's shape never changes after construction. Callbacks and observer
// lists may be replaced from any thread while others read or set values: each is an immutable
// snapshot in a SharedSlot, and observer lists are copied on write under a mutex that only
// adders and removers take.
#pragma once

#include "platform/audio/ParameterObserverToken.h"
#include "platform/audio/ParameterTypes.h"
#include "platform/runtime/SharedSlot.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

class Parameter;
class ParameterGroup;

enum class ParameterAutomationEventType : std::uint32_t {
    Value = 0,    // a new value
    Touch = 1,    // a gesture on the parameter begins; the value is not changed
    Release = 2,  // the gesture ends; the value is not changed
};

class ParameterNode {
public:
    using ValueObserver = std::function<void(Parameter& parameter, ParameterValue value)>;
    using ValueProvider = std::function<ParameterValue(const Parameter& parameter)>;
    // value is null when the parameter's current value is meant.
    using StringFromValue = std::function<std::string(const Parameter& parameter, const ParameterValue* value)>;
    using ValueFromString = std::function<ParameterValue(const Parameter& parameter, std::string_view text)>;
    using DisplayNameWithLength = std::function<std::string(const ParameterNode& node, int length)>;
    using Observer = std::function<void(ParameterAddress address, ParameterValue value)>;
    using AutomationObserver = std::function<void(ParameterAddress address, ParameterValue value,
                                                  ParameterAutomationEventType type, std::uint64_t hostTime)>;

    ParameterNode(const ParameterNode&) = delete;
    ParameterNode& operator=(const ParameterNode&) = delete;
    virtual ~ParameterNode();

    const std::string& identifier() const noexcept { return identifier_; }
    const std::string& displayName() const noexcept { return displayName_; }
    // Identifiers from the topmost group down to this node, joined by "."; the tree itself
    // adds nothing ("tessaryn.midiOutEnabled").
    std::string keyPath() const;
    // The display name cut to at most `length` bytes (whole UTF-8 characters), or what the
    // implementor's callback answers.
    std::string displayNameWithLength(int length) const;

    ParameterGroup* parent() const noexcept { return parent_; }
    virtual Parameter* asParameter() noexcept { return nullptr; }
    virtual const Parameter* asParameter() const noexcept { return nullptr; }
    virtual ParameterGroup* asGroup() noexcept { return nullptr; }
    virtual const ParameterGroup* asGroup() const noexcept { return nullptr; }

    // An empty function removes the callback from this node.
    void setImplementorValueObserver(ValueObserver observer);
    void setImplementorValueProvider(ValueProvider provider);
    void setImplementorStringFromValueCallback(StringFromValue callback);
    void setImplementorValueFromStringCallback(ValueFromString callback);
    void setImplementorDisplayNameWithLengthCallback(DisplayNameWithLength callback);
    bool hasImplementorValueObserver() const;
    bool hasImplementorValueProvider() const;

    // Observers of every change at or below this node. A change whose originator is the
    // token's id() skips that observer. Empty functions are refused with an inactive token.
    [[nodiscard]] ParameterObserverToken addParameterObserver(Observer observer);
    // Observers of values and of touch and release gestures, with their host time.
    [[nodiscard]] ParameterObserverToken addAutomationObserver(AutomationObserver observer);

protected:
    ParameterNode(std::string identifier, std::string displayName);

    template <class F>
    using Slot = SharedSlot<const F>;

    // The callback of this node or of the nearest node above that has one; null when none.
    std::shared_ptr<const ValueObserver> findValueObserver() const;
    std::shared_ptr<const ValueProvider> findValueProvider() const;
    std::shared_ptr<const StringFromValue> findStringFromValue() const;
    std::shared_ptr<const ValueFromString> findValueFromString() const;

    // Tells the observers of this node and of every node above it.
    void notifyObservers(ParameterAddress address, ParameterValue value, ParameterObserverId originator,
                         ParameterAutomationEventType type, std::uint64_t hostTime) const;

private:
    friend class ParameterGroup;  // adopts children
    struct ObserverList;

    template <class F>
    std::shared_ptr<const F> findUp(Slot<F> ParameterNode::*slot) const;
    ParameterObserverToken addObserverEntry(Observer observer, AutomationObserver automationObserver);

    std::string identifier_;
    std::string displayName_;
    ParameterGroup* parent_ = nullptr;
    Slot<ValueObserver> valueObserver_;
    Slot<ValueProvider> valueProvider_;
    Slot<StringFromValue> stringFromValue_;
    Slot<ValueFromString> valueFromString_;
    Slot<DisplayNameWithLength> displayNameWithLength_;
    // Shared with the tokens, which may outlive the node.
    std::shared_ptr<ObserverList> observers_;
};

}  // namespace plat

/*
 * Holds one parameter's value and converts it to and from text, letting installed callbacks take
 * over reading, formatting and parsing. Value changes are checked for finiteness, clamped and
 * stored before anyone is told, so callbacks and observers are given the clamped value.
 */
#include "platform/audio/Parameter.h"

#include "platform/runtime/Diagnostics.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace plat {

Parameter::Parameter(std::string identifier, std::string displayName, ParameterAddress address, ParameterValue minValue,
                     ParameterValue maxValue, ParameterUnit unit, std::string unitName, ParameterFlags flags,
                     std::vector<std::string> valueStrings, std::vector<ParameterAddress> dependentParameters)
    : ParameterNode(std::move(identifier), std::move(displayName)),
      address_(address),
      minValue_(minValue),
      maxValue_(maxValue),
      unit_(unit),
      unitName_(std::move(unitName)),
      flags_(flags),
      valueStrings_(std::move(valueStrings)),
      dependentParameters_(std::move(dependentParameters)) {}

ParameterValue Parameter::value() const {
    if (const auto provider = findValueProvider()) return (*provider)(*this);
    return value_.load();
}

void Parameter::setValue(ParameterValue value, ParameterObserverId originator, std::uint64_t hostTime,
                         ParameterAutomationEventType eventType) {
    // Events other than Value go to the observers alone: the value passed along is neither
    // checked, clamped nor stored.
    if (eventType != ParameterAutomationEventType::Value) {
        notifyObservers(address_, value, originator, eventType, hostTime);
        return;
    }
    if (!std::isfinite(value)) {
        diag("parameter \"%s\" (address %" PRIu64 "): refused value %f\n", identifier().c_str(), address_,
             static_cast<double>(value));
        return;
    }
    value = clampToRange(value);
    value_.store(value);
    if (const auto observer = findValueObserver()) (*observer)(*this, value);
    notifyObservers(address_, value, originator, eventType, hostTime);
}

// Unlike setValue, this leaves out the value observer, so an implementor reporting its own change
// is not called back with it. A non-finite value is dropped silently.
void Parameter::setValueFromImplementor(ParameterValue value) {
    if (!std::isfinite(value)) return;
    value = clampToRange(value);
    value_.store(value);
    notifyObservers(address_, value, 0, ParameterAutomationEventType::Value, 0);
}

ParameterValue Parameter::clampToRange(ParameterValue value) const noexcept {
    // A range that is not one (reversed or not finite) limits nothing.
    if (!(minValue_ <= maxValue_) || !std::isfinite(minValue_) || !std::isfinite(maxValue_)) return value;
    return value < minValue_ ? minValue_ : (value > maxValue_ ? maxValue_ : value);
}

std::string Parameter::stringFromValue(const ParameterValue* value) const {
    if (const auto callback = findStringFromValue()) return (*callback)(*this, value);
    const ParameterValue v = value ? *value : this->value();
    if (hasValueStrings() && std::isfinite(v) && std::isfinite(minValue_)) {
        // Strings are indexed from the minimum, with fractions cut off: with a minimum of 1, the
        // value 2.7 gives index 1, the second string. An index outside the list falls through to
        // the number format.
        const double index = std::trunc(static_cast<double>(v)) - std::trunc(static_cast<double>(minValue_));
        if (index >= 0.0 && index < static_cast<double>(valueStrings_.size()))
            return valueStrings_[static_cast<std::size_t>(index)];
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

std::optional<ParameterValue> Parameter::valueFromString(std::string_view text) const {
    if (const auto callback = findValueFromString()) return (*callback)(*this, text);
    // The reverse of the lookup above: the third string with a minimum of 1 gives 3. It compares
    // the text exactly, before spaces are trimmed.
    for (std::size_t i = 0; i < valueStrings_.size(); ++i)
        if (valueStrings_[i] == text) return minValue_ + static_cast<ParameterValue>(i);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float number = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text has to be a number, so "3 dB" gives nothing, and neither does "inf". The
    // result is not clamped here; setValue does that.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

}  // namespace plat

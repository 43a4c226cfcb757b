// One parameter of the tree: fixed description (address, range, unit, flags, value strings,
// dependent parameters) and a value. Setting a value stores it, hands it to the implementor's
// value observer and tells the observers at and above the parameter; reading it asks the
// implementor's value provider when there is one, so the unit's live value is what reads see.
// A value set is limited to the parameter's range, whoever sets it (a host, the editor, a
// restored state); values that are not finite are refused with a diagnostic and the parameter
// keeps the value it had.
#pragma once

#include "platform/audio/ParameterNode.h"
#include "platform/audio/ParameterTypes.h"
#include "platform/runtime/AtomicFloat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Parameter final : public ParameterNode {
public:
    // unitName and valueStrings may be empty (none). The value starts at 0.
    Parameter(std::string identifier, std::string displayName, ParameterAddress address, ParameterValue minValue,
              ParameterValue maxValue, ParameterUnit unit, std::string unitName, ParameterFlags flags,
              std::vector<std::string> valueStrings, std::vector<ParameterAddress> dependentParameters);

    Parameter* asParameter() noexcept override { return this; }
    const Parameter* asParameter() const noexcept override { return this; }

    ParameterAddress address() const noexcept { return address_; }
    ParameterValue minValue() const noexcept { return minValue_; }
    ParameterValue maxValue() const noexcept { return maxValue_; }
    ParameterUnit unit() const noexcept { return unit_; }
    const std::string& unitName() const noexcept { return unitName_; }
    ParameterFlags flags() const noexcept { return flags_; }
    const std::vector<std::string>& valueStrings() const noexcept { return valueStrings_; }
    bool hasValueStrings() const noexcept { return !valueStrings_.empty(); }
    const std::vector<ParameterAddress>& dependentParameters() const noexcept { return dependentParameters_; }

    // The implementor's value provider's answer, else the last value set.
    ParameterValue value() const;
    // A Value event stores the value (limited to the range), calls the implementor's value observer and then every
    // observer except the originator's, all on the calling thread. Touch and Release change
    // nothing and reach only the automation observers.
    void setValue(ParameterValue value, ParameterObserverId originator = 0, std::uint64_t hostTime = 0,
                  ParameterAutomationEventType eventType = ParameterAutomationEventType::Value);
    // The implementor changed the value itself (its render applied it): stores it (limited to
    // the range) and tells every observer, but not the implementor's value observer, which has
    // it already and whose write could act again. Values that are not finite are ignored.
    void setValueFromImplementor(ParameterValue value);

    // The value limited to [minValue, maxValue]; unchanged when the range is reversed or not
    // finite. NaN stays NaN.
    ParameterValue clampToRange(ParameterValue value) const noexcept;

    // Text for a value (the current one when null): the implementor's callback, else the value
    // string at index trunc(value) - trunc(minimum) when there is one, else the number ("%g").
    std::string stringFromValue(const ParameterValue* value = nullptr) const;
    // The implementor's callback, else minimum + the index of an equal value string, else the
    // text read as a number; nothing when neither fits.
    std::optional<ParameterValue> valueFromString(std::string_view text) const;

private:
    ParameterAddress address_;
    ParameterValue minValue_;
    ParameterValue maxValue_;
    ParameterUnit unit_;
    std::string unitName_;
    ParameterFlags flags_;
    std::vector<std::string> valueStrings_;
    std::vector<ParameterAddress> dependentParameters_;
    RelaxedFloat value_{0.0f};
};

}  // namespace plat

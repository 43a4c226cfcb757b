/*
 * Keeps each object's parameters in an ordered map, with a flat pointer table beside it for quick
 * lookup by address. initParameter fills a parameter and normally passes it to registerParameter,
 * which draws on the shared context's counter and updates map and table together. Lookups by
 * identifier walk the rebuilt list, and writes by address go through the virtual
 * parameterForAddress, so a subclass can redirect them.
 */
#include "engine/core/QXDSPEntity.h"

#include "engine/core/QXDSPEngineContext.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

QXDSPEntity::QXDSPEntity(float sampleRate)
    : sampleRate(sampleRate), engineContext_(QXDSPEngineContext::current()) {}

QXDSPEntity::QXDSPEntity(float sampleRate, int addressBase)
    : sampleRate(sampleRate), nextAddress(addressBase), engineContext_(QXDSPEngineContext::current()) {}

QXDSPEntity::QXDSPEntity(float sampleRate, int addressBase, int index)
    : sampleRate(sampleRate),
      instanceIndex(index),
      nextAddress(addressBase),
      engineContext_(QXDSPEngineContext::current()) {
    if (index > 0) nameSuffix = " " + std::to_string(index);
}

QXDSPEntity::QXDSPEntity(float sampleRate, std::shared_ptr<QXDSPEngineContext> context)
    : sampleRate(sampleRate), engineContext_(context ? std::move(context) : QXDSPEngineContext::current()) {}

QXDSPEntity::~QXDSPEntity() = default;

// Rebuilding from the map drops duplicates that registerParameter appended to the list, and it
// invalidates iterators held from an earlier call.
std::vector<QXDSPParameter*>& QXDSPEntity::parameters() {
    parameterList.clear();
    for (auto& [address, parameter] : parameterMap) parameterList.push_back(parameter);
    return parameterList;
}

void QXDSPEntity::registerParameter(QXDSPParameter* parameter) {
    // The counter moves even when the parameter brings its own address, so later automatic
    // addresses skip a number.
    const std::int32_t counter = engineContext_->advanceAddressCounter();
    if (parameter->address == -1) parameter->address = counter;
    // first registration wins
    if (parameterMap.emplace(parameter->address, parameter).second) _indexParameter(parameter->address, parameter);
    parameterList.push_back(parameter);
}

// Grows the table at either end to reach the address. With one entry at 10, registering 7 inserts
// three nulls in front, moves tableBase_ to 7 and leaves four slots, 7 to 10.
void QXDSPEntity::_indexParameter(int address, QXDSPParameter* parameter) {
    if (byAddress_.empty()) {
        tableBase_ = address;
        byAddress_.assign(1, parameter);
        return;
    }
    // Worked out in 64 bits, as the distance between two 32-bit addresses can overflow an int.
    const std::int64_t first = std::min<std::int64_t>(tableBase_, address);
    const std::int64_t last = std::max<std::int64_t>(tableBase_ + static_cast<std::int64_t>(byAddress_.size()) - 1,
                                                     address);
    if (last - first + 1 > kMaxTableSpan) {
        // The parameter stays in the map only; this flag makes registeredParameter search there
        // after a table miss.
        outsideTable_ = true;
        return;
    }
    if (address < tableBase_) {
        byAddress_.insert(byAddress_.begin(), static_cast<std::size_t>(tableBase_ - first), nullptr);
        tableBase_ = address;
    }
    byAddress_.resize(static_cast<std::size_t>(last - first + 1), nullptr);
    byAddress_[static_cast<std::size_t>(address - tableBase_)] = parameter;
}

QXDSPParameter* QXDSPEntity::_mapParameter(int address) const {
    const auto it = parameterMap.find(address);
    return it == parameterMap.end() ? nullptr : it->second;
}

int QXDSPEntity::addressForIdentifier(std::string identifier) {
    for (QXDSPParameter* p : parameters())
        if (p->identifier == identifier) return p->address;
    return 0;
}

QXDSPParameter* QXDSPEntity::parameterForIdentifier(const std::string& identifier) {
    for (QXDSPParameter* p : parameters())
        if (p->identifier == identifier) return p;
    return nullptr;
}

QXDSPParameter* QXDSPEntity::parameterForAddress(int address) { return registeredParameter(address); }

void QXDSPEntity::setParameterValueForAddress(int address, float value) {
    QXDSPParameter* p = parameterForAddress(address);
    if (!p) {
        plat::diag("Error: no parameter with address %i", address);
        return;
    }
    *p = value;
}

float QXDSPEntity::parameterValueForAddress(int address) {
    QXDSPParameter* p = parameterForAddress(address);
    return p ? p->value.load() : -1.0f;
}

void QXDSPEntity::initParameter(std::string identifier, std::string name, int address, float minimum, float maximum,
                                std::vector<std::string> valueNames, QXDSPParameterUnit unit, float defaultValue,
                                QXDSPParameter* parameter) {
    initParameter(std::move(identifier), std::move(name), address, minimum, maximum, std::move(valueNames), unit,
                  defaultValue, parameter, true);
}

void QXDSPEntity::initParameter(std::string identifier, std::string name, int address, float minimum, float maximum,
                                std::vector<std::string> valueNames, QXDSPParameterUnit unit, float defaultValue,
                                QXDSPParameter* parameter, bool registerNow) {
    parameter->identifier = std::move(identifier);
    parameter->name = std::move(name);
    // the counter is read, not advanced
    parameter->address = address < 0 ? engineContext_->addressCounter() : address;
    parameter->minimum = minimum;
    parameter->maximum = maximum;
    parameter->valueNames = std::move(valueNames);
    parameter->unit = unit;
    parameter->value = defaultValue;
    parameter->normalized = defaultValue / maximum;
    parameter->flags = kQXDSPParameterStandardFlags;
    // A negative address took the counter's present number above; registering is what moves the
    // counter on, so the next automatic address differs.
    if (registerNow) registerParameter(parameter);
}

// The context's counter is left alone, so parameters registered afterwards continue the numbering.
void QXDSPEntity::clearParamters() {
    parameterList.clear();
    parameterMap.clear();
    byAddress_.clear();
    tableBase_ = 0;
    outsideTable_ = false;
}

// The upper bound is applied last, so it wins if lo exceeds hi; a NaN x comes back as NaN.
float QXDSPEntity::clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

float QXDSPEntity::timeDivisionToPeriod(int numerator, int denominator, float tempo) {
    // In seconds, for a whole note of four beats: tempo 120 gives 2 s, so 1/8 lasts 0.25 s.
    const float wholeNote = static_cast<float>(60.0 / tempo * 4.0);
    return wholeNote * (static_cast<float>(numerator) / static_cast<float>(denominator));
}

// A plain reciprocal, so the period is taken in seconds: 0.25 gives 4 Hz.
float QXDSPEntity::msToHz(float period) { return static_cast<float>(1.0 / period); }

float QXDSPEntity::timeDivisionToFrequency(int numerator, int denominator, float tempo) {
    return msToHz(timeDivisionToPeriod(numerator, denominator, tempo));
}

float QXDSPEntity::semitonesBetweenFrequencies(double from, double to) {
    return static_cast<float>(12.0 * std::log2(to / from));
}

float QXDSPEntity::fractionalOctaves(float octaves) { return std::pow(2.0f, octaves); }

// Base of every DSP object: sample rate, names, modulation-source bookkeeping and the registry
// of automatable parameters by address and identifier, plus shared unit conversions. Every
// entity joins the engine context current on its thread when it is built (its instrument's while
// the instrument builds) and numbers its registrations with that context's counter.
#pragma once

#include "engine/core/QXDSPParameter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QXDSPEngineContext;

class QXDSPEntity {
public:
    explicit QXDSPEntity(float sampleRate);
    QXDSPEntity(float sampleRate, int addressBase);
    QXDSPEntity(float sampleRate, int addressBase, int index);
    virtual ~QXDSPEntity();

    QXDSPEntity(const QXDSPEntity&) = delete;
    QXDSPEntity& operator=(const QXDSPEntity&) = delete;

    // The registered parameters in ascending address order (rebuilt on every call).
    virtual std::vector<QXDSPParameter*>& parameters();
    virtual void registerParameter(QXDSPParameter* parameter);
    // Address of the first parameter with this identifier; 0 when none has it.
    virtual int addressForIdentifier(std::string identifier);
    // The parameter at that address, or nullptr.
    virtual QXDSPParameter* parameterForAddress(int address);
    virtual void setParameterValueForAddress(int address, float value);
    // The value at that address, or -1 when no parameter has it.
    virtual float parameterValueForAddress(int address);

    // Lookup for code that writes by identifier: nullptr on a miss, unlike addressForIdentifier,
    // whose 0 cannot be told from the parameter at address 0.
    QXDSPParameter* parameterForIdentifier(const std::string& identifier);
    // The parameter registered here at that address (the first registered there), or nullptr;
    // not virtual, and a table lookup for the addresses registrations give (render thread).
    QXDSPParameter* registeredParameter(int address) const {
        const std::uint32_t slot = static_cast<std::uint32_t>(address) - static_cast<std::uint32_t>(tableBase_);
        if (slot < byAddress_.size()) return byAddress_[slot];
        return outsideTable_ ? _mapParameter(address) : nullptr;
    }

    void initParameter(std::string identifier, std::string name, int address, float minimum, float maximum,
                       std::vector<std::string> valueNames, QXDSPParameterUnit unit, float defaultValue,
                       QXDSPParameter* parameter);
    void initParameter(std::string identifier, std::string name, int address, float minimum, float maximum,
                       std::vector<std::string> valueNames, QXDSPParameterUnit unit, float defaultValue,
                       QXDSPParameter* parameter, bool registerNow);
    void clearParamters();
    int numberOfParameters() const { return static_cast<int>(parameterMap.size()); }

    static float clamp(float x, float lo, float hi);
    static float timeDivisionToPeriod(int numerator, int denominator, float tempo);
    static float msToHz(float period);
    static float timeDivisionToFrequency(int numerator, int denominator, float tempo);
    static float semitonesBetweenFrequencies(double from, double to);
    // 2^(semitones / 12); whole octaves (every oscillator's octave and untransposed semitones, each
    // block) are powers of two built from their bits, without the library's pow, which gives the
    // same exact values. Inline: the render loops call it a few times a block.
    static float pitchShift(float semitones) {
        const float octaves = static_cast<float>(semitones / 12.0);
        if (std::fabs(octaves) <= 126.0f) {
            const int k = static_cast<int>(octaves);
            if (static_cast<float>(k) == octaves) return std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
        }
        return fractionalOctaves(octaves);
    }

private:
    static float fractionalOctaves(float octaves);  // 2^octaves through the library's pow

public:
    // The context this entity joined when it was built; it lives at least as long as the entity.
    QXDSPEngineContext& engineContext() const { return *engineContext_; }
    const std::shared_ptr<QXDSPEngineContext>& sharedEngineContext() const { return engineContext_; }

    float sampleRate = 0.0f;
    std::int32_t maxFrames = 0;
    std::string key;
    std::string name;
    std::int32_t instanceIndex = 0;
    std::string nameSuffix;
    std::int32_t nextAddress = 0;
    std::int32_t sourceIndex = 0;
    bool bipolarOutput = false;
    std::vector<std::int32_t> sourceIndices;
    std::int32_t sourceCount = 0;
    std::vector<QXDSPParameter*> parameterList;
    std::map<std::int32_t, QXDSPParameter*> parameterMap;

protected:
    // Joins the given context instead of the current one (an instrument brings its own).
    QXDSPEntity(float sampleRate, std::shared_ptr<QXDSPEngineContext> context);

private:
    // Widest span of addresses the table covers; registrations outside it are found in the map.
    static constexpr std::int64_t kMaxTableSpan = 4096;

    void _indexParameter(int address, QXDSPParameter* parameter);
    QXDSPParameter* _mapParameter(int address) const;

    std::shared_ptr<QXDSPEngineContext> engineContext_;
    // parameterMap's entries from address tableBase_ on, nullptr where none is registered
    std::vector<QXDSPParameter*> byAddress_;
    std::int32_t tableBase_ = 0;
    bool outsideTable_ = false;  // some registration lies outside the table
};

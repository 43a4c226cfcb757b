#include "tools/render/RenderEffects.h"

#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXStateVariableFilter.h"
#include "engine/blocks/QXToneStack.h"
#include "platform/dsp/MultiBiquadCascade.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace render {

namespace {

// A mono filter run once per channel, each with its own state.
template <typename Filter>
class DualMonoFilter : public RenderEffect {
public:
    DualMonoFilter(float sampleRate, int maxFrames)
        : left_(sampleRate, &counter_), right_(sampleRate, &counter_), scratch_(static_cast<std::size_t>(maxFrames)) {}

    void set(std::string_view setting, float value) override {
        for (Filter* f : {&left_, &right_}) apply(*f, setting, value);
    }
    void run(float* left, float* right, int frames, double) override {
        const int chunk = static_cast<int>(scratch_.size());
        for (int offset = 0; offset < frames && chunk > 0; offset += chunk) {
            const int n = std::min(chunk, frames - offset);
            left_.runFilter(left + offset, nullptr, left + offset, scratch_.data(), n);
            right_.runFilter(right + offset, nullptr, right + offset, scratch_.data(), n);
        }
    }

private:
    static void apply(QXMoogFilter& f, std::string_view setting, float value) {
        if (setting == "filterCutoff") f.filterCutoff = value;
        if (setting == "filterResonance") f.filterResonance = value;
        if (setting == "filterMode") f.filterMode = value;
        if (setting == "outputLevel") f.outputLevel = value;
    }
    static void apply(QXStateVariableFilter& f, std::string_view setting, float value) {
        if (setting == "filterCutoff")
            f.filterCutoff = QXStateVariableFilter::coefficientForFrequency(value, f.sampleRate);
        if (setting == "filterResonance") f.filterResonance = value;
    }

    int counter_ = 0;
    Filter left_;
    Filter right_;
    std::vector<float> scratch_;  // the second output the filters write
};

class SEMEffect : public RenderEffect {
public:
    SEMEffect(float sampleRate, int) : filter_(sampleRate, &counter_) {}
    void set(std::string_view setting, float value) override {
        if (setting == "filterCutoff") filter_.filterCutoff = value;
        if (setting == "filterResonance") filter_.filterResonance = value;
        if (setting == "filterMode") filter_.filterMode = value;
    }
    void run(float* left, float* right, int frames, double) override {
        filter_.runFilter(left, right, left, right, frames);
    }

private:
    int counter_ = 0;
    QXSEMFilter filter_;
};

class ToneStackEffect : public RenderEffect {
public:
    ToneStackEffect(float sampleRate, int) : stack_(sampleRate) {}
    void set(std::string_view setting, float value) override {
        float bass = stack_.bass, mid = stack_.mid, treble = stack_.treble;
        if (setting == "bass") bass = value;
        if (setting == "mid") mid = value;
        if (setting == "treble") treble = value;
        stack_.setControls(bass, mid, treble);
        stack_.setup->setCoefficients(stack_.coefficients.data(), 0, 0, stack_.numSections, stack_.numChannels);
    }
    void run(float* left, float* right, int frames, double) override {
        stack_.runFilter(left, right, left, right, frames);
    }

private:
    QXToneStack stack_;
};

template <typename Effect>
std::unique_ptr<RenderEffect> make(float sampleRate, int maxFrames) {
    return std::make_unique<Effect>(sampleRate, maxFrames);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

const std::vector<EffectSpec>& effectTable() {
    static const std::vector<EffectSpec> table = {
        {"ladder",
         "four-stage ladder filter, 24 dB low-pass, high-pass or band-pass, per channel",
         {{"filterCutoff", 25.0f, 20000.0f, 1000.0f, "cutoff in Hz"},
          {"filterResonance", 0.0f, 1.0f, 0.3f, "resonance, self-oscillating at 1"},
          {"filterMode", 0.0f, 1.0f, 0.0f, "0 low-pass, 0.5 high-pass, 1 band-pass"},
          {"outputLevel", 0.0f, 4.0f, 1.0f, "output gain"}},
         &make<DualMonoFilter<QXMoogFilter>>},
        {"sem",
         "stereo state-variable filter morphing low-pass, high-pass, band-pass",
         {{"filterCutoff", 25.0f, 20000.0f, 1000.0f, "cutoff in Hz"},
          {"filterResonance", 0.0f, 1.0f, 0.2f, "resonance, Q 0.5 to 25.5"},
          {"filterMode", 0.0f, 2.0f, 0.0f, "0 low-pass, 1 high-pass, 2 band-pass, crossfading"}},
         &make<SEMEffect>},
        {"svf",
         "classic state-variable low-pass, per channel",
         {{"filterCutoff", 25.0f, 20000.0f, 1000.0f, "cutoff in Hz (up to a sixth of the rate)"},
          {"filterResonance", 0.0f, 1.0f, 0.2f, "resonance"}},
         &make<DualMonoFilter<QXStateVariableFilter>>},
        {"tonestack",
         "passive bass, mid and treble tone stack",
         {{"bass", 0.0f, 1.0f, 0.5f, "bass control"},
          {"mid", 0.0f, 1.0f, 0.5f, "mid control"},
          {"treble", 0.0f, 1.0f, 0.5f, "treble control"}},
         &make<ToneStackEffect>},
    };
    return table;
}

const EffectSpec* findEffect(std::string_view name) {
    for (const EffectSpec& spec : effectTable())
        if (spec.name == name) return &spec;
    return nullptr;
}

std::optional<std::string> parseEffect(std::string_view text, EffectRequest& out) {
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const EffectSpec* spec = findEffect(name);
    if (!spec) return "--effect: no effect " + quoted(name) + " (see --list-effects)";
    EffectRequest request;
    request.name = std::string(name);
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (colon != std::string_view::npos && rest.empty()) return "--effect: " + quoted(text) + " has no setting after ':'";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty())
            return "--effect: " + quoted(text) + " ends with ','";
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == item.size())
            return "--effect " + std::string(name) + ": " + quoted(item) + " is not setting=value";
        const std::string_view key = item.substr(0, equals);
        const std::string_view valueText = item.substr(equals + 1);
        const EffectSetting* setting = nullptr;
        for (const EffectSetting& s : spec->settings)
            if (s.name == key) setting = &s;
        if (!setting) return "--effect " + std::string(name) + ": no setting " + quoted(key) + " (see --list-effects)";
        float value = 0.0f;
        const auto [end, ec] = std::from_chars(valueText.data(), valueText.data() + valueText.size(), value);
        if (ec != std::errc() || end != valueText.data() + valueText.size() || !std::isfinite(value))
            return "--effect " + std::string(name) + ": " + quoted(valueText) + " is not a number for " +
                   std::string(key);
        if (value < setting->minimum || value > setting->maximum)
            return "--effect " + std::string(name) + ": " + std::string(key) + " " + std::string(valueText) +
                   " is outside " + number(setting->minimum) + " to " + number(setting->maximum);
        request.settings.emplace_back(std::string(key), value);
    }
    out = std::move(request);
    return std::nullopt;
}

std::string effectListing() {
    std::string text;
    for (const EffectSpec& spec : effectTable()) {
        text += std::string(spec.name) + "  " + std::string(spec.help) + "\n";
        for (const EffectSetting& s : spec.settings) {
            char line[200];
            std::snprintf(line, sizeof line, "  %-16s %g to %g, default %g: %.*s\n", std::string(s.name).c_str(),
                          static_cast<double>(s.minimum), static_cast<double>(s.maximum),
                          static_cast<double>(s.defaultValue), static_cast<int>(s.help.size()), s.help.data());
            text += line;
        }
    }
    return text;
}

std::optional<std::string> EffectChain::build(const std::vector<EffectRequest>& requests, float sampleRate,
                                              int maxFrames, EffectChain& out) {
    EffectChain chain;
    for (const EffectRequest& request : requests) {
        const EffectSpec* spec = findEffect(request.name);
        if (!spec) return "--effect: no effect " + quoted(request.name) + " (see --list-effects)";
        std::unique_ptr<RenderEffect> effect = spec->make(sampleRate, maxFrames);
        for (const EffectSetting& s : spec->settings) effect->set(s.name, s.defaultValue);
        for (const auto& [key, value] : request.settings) effect->set(key, value);
        chain.effects_.push_back(std::move(effect));
    }
    out = std::move(chain);
    return std::nullopt;
}

void EffectChain::run(float* left, float* right, int frames, double tempo) {
    for (auto& effect : effects_) effect->run(left, right, frames, tempo);
}

}  // namespace render

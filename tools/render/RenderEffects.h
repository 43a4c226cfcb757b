// Effects the render tool can put on the unit's output (--effect, --list-effects): one table of
// rows, each a name, its settings (by parameter identifier or member name, with range and
// default) and a factory. Adding an effect is adding a row. Effects are stereo inserts that run
// in place, in the order given, prepared at the render's rate and block and given each call's
// tempo.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render {

// One running effect of the chain.
class RenderEffect {
public:
    virtual ~RenderEffect() = default;
    // Sets a setting of the effect's row; the value lies in the row's range.
    virtual void set(std::string_view setting, float value) = 0;
    // In place; frames at most the block the effect was made for.
    virtual void run(float* left, float* right, int frames, double tempo) = 0;
};

struct EffectSetting {
    std::string_view name;  // parameter identifier or member name
    float minimum;
    float maximum;
    float defaultValue;
    std::string_view help;
    // Why a value inside the range is still refused (empty when it is taken); null: every value is.
    std::string (*refuses)(float value) = nullptr;
};

struct EffectSpec {
    std::string_view name;
    std::string_view help;
    std::vector<EffectSetting> settings;
    // Made at the render's sample rate for blocks of up to maxFrames, settings at their defaults.
    std::unique_ptr<RenderEffect> (*make)(float sampleRate, int maxFrames);
};

// An --effect as given: the effect's name and its settings in order, values as text.
struct EffectRequest {
    std::string name;
    std::vector<std::pair<std::string, float>> settings;
};

const std::vector<EffectSpec>& effectTable();
const EffectSpec* findEffect(std::string_view name);

// "NAME[:setting=value,...]" checked against the table: an unknown effect or setting, a value
// that is no finite number, lies outside the setting's range or is one the effect refuses gives
// an error text.
std::optional<std::string> parseEffect(std::string_view text, EffectRequest& out);

// --list-effects: every effect with its settings, ranges and defaults.
std::string effectListing();

// The chain of requested effects, made and set up in order; errors as parseEffect's.
class EffectChain {
public:
    static std::optional<std::string> build(const std::vector<EffectRequest>& requests, float sampleRate,
                                            int maxFrames, EffectChain& out);
    void run(float* left, float* right, int frames, double tempo);
    bool empty() const { return effects_.empty(); }
    int size() const { return static_cast<int>(effects_.size()); }

private:
    std::vector<std::unique_ptr<RenderEffect>> effects_;
};

}  // namespace render

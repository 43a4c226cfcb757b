/*
 * Moves the keyboard settings between a plain struct and the user defaults. load repairs what it
 * reads, giving a fallback for a missing value and limiting the ranges, while store writes the
 * fields as they stand. initializeIfNecessary belongs before the first store: store does not set
 * the initialised mark, so a later first run would write its values over the stored ones.
 */
#include "ui/keyboard/QXKeyboardPreferences.h"

#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A missing, NaN or infinite value gives the fallback; a finite one passes without a range check.
float keyboardPrefsFiniteOr(std::optional<float> v, float fallback) { return v && std::isfinite(*v) ? *v : fallback; }

}  // namespace

bool QXKeyboardPreferences::initializeIfNecessary(plat::UserDefaults& d) {
    if (d.boolForKey(kPrefsInitializedKey).value_or(false)) return false;
    d.setInteger(kLayoutKey, 0);
    d.setBool(kTypeKey, true);
    d.setInteger(kOctaveRangeKey, 2);
    d.setInteger(kNumRowsKey, 1);
    d.setBool(kSlideEnabledKey, false);
    d.setBool(kGlideEnabledKey, false);
    d.setBool(kPressureEnabledKey, false);
    d.setBool(kVelocityEnabledKey, false);
    d.setFloat(kGlideSensitivityKey, 0.5f);
    d.setFloat(kPressSensitivityKey, 1.0f);
    d.setFloat(kSlideSensitivityKey, 1.0f);
    d.setFloat(kVelSensitivityKey, 1.0f);
    d.setInteger(kRootKey, 0);
    d.setInteger(kScaleKey, 0);
    d.synchronize();
    // The mark is set only after the values have been synchronised. If the process stops in
    // between, the mark is absent and the next start writes the values again.
    d.setBool(kPrefsInitializedKey, true);
    d.synchronize();
    return true;
}

QXKeyboardPreferences QXKeyboardPreferences::load(plat::UserDefaults& d) {
    QXKeyboardPreferences p;
    p.layout = d.integerForKey(kLayoutKey).value_or(0);
    p.mpeEnabled = d.boolForKey(kTypeKey).value_or(true);
    const std::int64_t range = d.integerForKey(kOctaveRangeKey).value_or(2);
    // Zero is a setting of its own and must survive the clamp, which would turn it into 1. Other
    // values are limited, so -5 gives 1 and 50 gives 10.
    p.octaveRange = range == 0 ? 0.0f : static_cast<float>(std::clamp<std::int64_t>(range, 1, 10));
    const std::int64_t rows = d.integerForKey(kNumRowsKey).value_or(1);
    p.numRows = rows == 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(rows, 1, 8));
    p.slideEnabled = d.boolForKey(kSlideEnabledKey).value_or(false);
    p.glideEnabled = d.boolForKey(kGlideEnabledKey).value_or(false);
    p.pressureEnabled = d.boolForKey(kPressureEnabledKey).value_or(false);
    p.velocityEnabled = d.boolForKey(kVelocityEnabledKey).value_or(false);
    p.glideSensitivity = keyboardPrefsFiniteOr(d.floatForKey(kGlideSensitivityKey), 0.5f);
    p.pressureSensitivity = keyboardPrefsFiniteOr(d.floatForKey(kPressSensitivityKey), 1.0f);
    p.slideSensitivity = keyboardPrefsFiniteOr(d.floatForKey(kSlideSensitivityKey), 1.0f);
    p.velocitySensitivity = keyboardPrefsFiniteOr(d.floatForKey(kVelSensitivityKey), 1.0f);
    // Clamped while still 64 bits wide, so a huge stored number cannot wrap into a valid-looking
    // root when narrowed.
    p.rootNote = static_cast<std::int32_t>(std::clamp<std::int64_t>(d.integerForKey(kRootKey).value_or(0), 0, 11));
    p.scale = d.integerForKey(kScaleKey).value_or(0);
    // The first run writes 0 without the kept mark, so that 0 becomes 1 here, while a 0 written by
    // store stays 0. Negative values become 1 in either case.
    if (p.scale < 0 || (p.scale == 0 && !d.boolForKey(kScaleKeptKey).value_or(false))) p.scale = 1;
    p.drumMapping = d.stringForKey(kDrumMappingKey).value_or("");
    p.xyMapping = d.stringForKey(kXYMappingKey).value_or("");
    p.ccMapping = d.stringForKey(kCCMappingKey).value_or("");
    return p;
}

void QXKeyboardPreferences::store(plat::UserDefaults& d) const {
    d.setInteger(kLayoutKey, layout);
    d.setBool(kTypeKey, mpeEnabled);
    // Stored as an integer, so a fractional range loses its fraction: 2.5 is kept as 2.
    d.setInteger(kOctaveRangeKey, static_cast<std::int64_t>(octaveRange));
    d.setInteger(kNumRowsKey, numRows);
    d.setBool(kSlideEnabledKey, slideEnabled);
    d.setBool(kGlideEnabledKey, glideEnabled);
    d.setBool(kPressureEnabledKey, pressureEnabled);
    d.setBool(kVelocityEnabledKey, velocityEnabled);
    d.setFloat(kGlideSensitivityKey, glideSensitivity);
    d.setFloat(kPressSensitivityKey, pressureSensitivity);
    d.setFloat(kSlideSensitivityKey, slideSensitivity);
    d.setFloat(kVelSensitivityKey, velocitySensitivity);
    d.setInteger(kRootKey, rootNote);
    d.setInteger(kScaleKey, scale);
    // Must go with the scale on every store, or a chosen 0 would load as 1.
    d.setBool(kScaleKeptKey, true);
    d.setString(kDrumMappingKey, drumMapping);
    d.setString(kXYMappingKey, xyMapping);
    d.setString(kCCMappingKey, ccMapping);
    d.synchronize();
}

// The keyboard settings a person changes, kept in the standard user defaults under one set of
// keys for every keyboard view (spelled as stored).
#pragma once

#include <cstdint>
#include <string>

namespace plat {
class UserDefaults;
}

struct QXKeyboardPreferences {
    static constexpr const char* kLayoutKey = "kb_leyout";
    static constexpr const char* kTypeKey = "kb_type";
    static constexpr const char* kOctaveRangeKey = "kb_octaveRange";
    static constexpr const char* kNumRowsKey = "kb_numRows";
    static constexpr const char* kSlideEnabledKey = "kb_slideEnabled";
    static constexpr const char* kGlideEnabledKey = "kb_glideEnabled";
    static constexpr const char* kPressureEnabledKey = "kb_pressureEnabled";
    static constexpr const char* kVelocityEnabledKey = "kb_velocityEnabled";
    static constexpr const char* kGlideSensitivityKey = "kb_glideSensitivity";
    static constexpr const char* kPressSensitivityKey = "kb_pressSensitivity";
    static constexpr const char* kSlideSensitivityKey = "kb_slideSensitivity";
    static constexpr const char* kVelSensitivityKey = "kb_velSensitivity";
    static constexpr const char* kRootKey = "rb_root";
    static constexpr const char* kScaleKey = "kb_scale";
    static constexpr const char* kPrefsInitializedKey = "keyboardPrefsInitialized";
    // Set with every store: "kb_scale" then holds the scale shown, 0 being Chromatic. Without it
    // a 0 is the first-run value and reads as 1 (Major).
    static constexpr const char* kScaleKeptKey = "kb_scaleKept";
    // The names of the mappings chosen for pads, XY pads and knobs ("" for the default).
    static constexpr const char* kDrumMappingKey = "kb_drumMapping";
    static constexpr const char* kXYMappingKey = "kb_xyMapping";
    static constexpr const char* kCCMappingKey = "kb_ccMapping";

    std::int64_t layout = 0;
    bool mpeEnabled = true;
    float octaveRange = 2.0f;  // 0, or 1 to 10
    int numRows = 1;           // 0, or 1 to 8
    bool slideEnabled = false;
    bool glideEnabled = false;
    bool pressureEnabled = false;
    bool velocityEnabled = false;
    float glideSensitivity = 0.5f;
    float pressureSensitivity = 1.0f;
    float slideSensitivity = 1.0f;
    float velocitySensitivity = 1.0f;
    std::int32_t rootNote = 0;  // 0 to 11
    std::int64_t scale = 1;  // 0 Chromatic, 1 to 22
    std::string drumMapping, xyMapping, ccMapping;

    // Writes the first-run values once: defaults already marked initialised are left alone.
    // True when it wrote them.
    static bool initializeIfNecessary(plat::UserDefaults& defaults);
    // Stored values are outside input (another process may have written them): ranges are
    // clamped, non-finite sensitivities take their first-run values.
    static QXKeyboardPreferences load(plat::UserDefaults& defaults);
    void store(plat::UserDefaults& defaults) const;
};

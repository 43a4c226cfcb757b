// The panels' scenes, built in code: the instrument settings page, the MIDI output page, the
// modulation matrix table and the user-scale editor, with the outlets, collections and tags
// their controllers read. Registered into an editor's storyboard under the identifiers its
// segues name; registering replaces whatever stood there (a placeholder), in any order.
#pragma once

#include "platform/ui/graphics/Geometry.h"

#include <string>

namespace QXPanelScenes {

inline constexpr const char* kSettingsScene = "embedSettings";
inline constexpr const char* kMIDIOutputScene = "embedMIDIOutputSettings";
inline constexpr const char* kModMatrixScene = "embedModMatrixViewController";
inline constexpr const char* kUserScaleScene = "showUserScaleSelector";

inline constexpr plat::Size kSettingsSize{800, 448};
inline constexpr plat::Size kMIDIOutputSize{800, 220};
inline constexpr plat::Size kUserScaleSize{440, 210};

// Registers (or replaces) the four scenes in the storyboard.
void registerScenes(const std::string& storyboard);
// The same in each of the product editor's storyboards.
void registerScenes();

}  // namespace QXPanelScenes

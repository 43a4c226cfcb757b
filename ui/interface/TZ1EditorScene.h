// The product editor's scene, built in code: a menu bar, and the instrument in boxes on two
// pages of a vertically paging scroll view (oscillators, envelopes, LFOs, scope, mod section and
// effects on the first; sequencer, quantizer, utilities, voice and MIDI output on the second).
// It is the initial scene of the three editor storyboards. The panels it embeds or opens are
// destination scenes named after their segues; stand-ins are registered only where no real
// scene of that name exists, so the real panels win whatever the order of registration.
#pragma once

#include "platform/ui/graphics/Geometry.h"

#include <array>

namespace TZ1EditorScene {

inline constexpr const char* kDesktopStoryboard = "MainInterface_mac";
inline constexpr const char* kPadStoryboard = "MainInterface";
inline constexpr const char* kPhoneStoryboard = "MainInterface_iphone";
inline constexpr std::array<const char*, 3> kStoryboards{kDesktopStoryboard, kPadStoryboard, kPhoneStoryboard};
inline constexpr const char* kEditorScene = "TZ1PluginViewController";
inline constexpr plat::Size kDefaultSize{1280, 800};
inline constexpr double kMenuBarHeight = 48.0;

// Segues of the product (their destination scene has the segue's name in the same storyboard).
inline constexpr std::array<const char*, 6> kPanelSegues{"embedModMatrixViewController", "showScopeSourceSelectSegue",
                                                         "embedMIDIOutputSettings",      "showUserScaleSelector",
                                                         "embedPresets",                 "embedSettings"};

// Registers the editor scene in the three storyboards (again: replaces it) and stand-ins for
// panel scenes that are not registered yet.
void registerScenes();

}  // namespace TZ1EditorScene

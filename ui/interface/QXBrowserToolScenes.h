// Scenes of the preset browser's tools, built in code: the sample browser (alone, and in its
// navigation controller for a tab), the randomizer "randomizerVC" (with its group buttons
// tagged 0 to 5 and its base buttons tagged 0 and 1) and the preset export panel, the
// destination of the preset table's "showExport".
#pragma once

#include "platform/ui/controller/Storyboard.h"

#include <string>

namespace QXBrowserToolScenes {

inline constexpr const char* kSampleBrowserScene = "SampleBrowser";
inline constexpr const char* kSampleBrowserNavigationScene = "SampleBrowserNavigation";
inline constexpr const char* kRandomizerScene = "randomizerVC";
inline constexpr const char* kRandomizerNavigationScene = "RandomizerNavigation";
inline constexpr const char* kExportScene = "PresetExport";

// Registers the scenes above in the storyboard, replacing stand-ins of the same names.
void registerScenes(const std::string& storyboard);
// The same in each of the product editor's storyboards, whose preset tab bar takes the sample
// browser and the randomizer as tabs.
void registerScenesInEditorStoryboards();
// The segue a preset table's scene lists to present the export panel (the table's kExportSegue).
plat::SegueDefinition exportSegue();

}  // namespace QXBrowserToolScenes

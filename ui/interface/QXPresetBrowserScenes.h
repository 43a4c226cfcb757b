// The preset browser's scenes, built in code: the browser tabs (the category split view, the
// favourites and, when the storyboard has them, the sample browser and the randomizer), the
// split view alone, the sectioned preset popover, the save menu and its category screen.
// Registered into a storyboard by name; they replace the stand-ins other scenes register.
#pragma once

#include <string>

namespace QXPresetBrowserScenes {

// Scene identifiers.
inline constexpr const char* kBrowserScene = "PresetBrowser";
// The same browser under the product editor's embed segue name.
inline constexpr const char* kEmbedPresetsScene = "embedPresets";
inline constexpr const char* kSplitScene = "PresetSplitView";
// The standalone main screen's tabs: every tab a navigation controller over a preset table
// (factory and user presets by category, all presets in sections, favourites).
inline constexpr const char* kTabBarScene = "PresetTabBar";
inline constexpr const char* kPopoverScene = "PresetPopover";
inline constexpr const char* kMenuScene = "PresetsMenu";
inline constexpr const char* kCategoriesScene = "PresetCategories";
// The menu inside kMenuScene's navigation controller, and a lone preset table.
inline constexpr const char* kMenuTableScene = "PresetMenuTable";
inline constexpr const char* kTableScene = "PresetTable";

// Developer tools in the preset tabs: the factory list gets "New Factory" (a numbered preset)
// and "Dump Parameters" (the parameter dump). Off unless the application is started with
// --developer-tools; read when the tabs are made.
void setDeveloperTools(bool on);
bool developerTools();

void registerScenes(const std::string& storyboard);
// The same in each of the product editor's storyboards, whose "embedPresets" segue embeds
// kEmbedPresetsScene.
void registerScenesInEditorStoryboards();

}  // namespace QXPresetBrowserScenes

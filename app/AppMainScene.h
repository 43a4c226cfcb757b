// The application's own scenes, built in code and registered in the interface registry under
// the storyboard "Main": the main screen (initial scene) with its control strip, editor area and
// keyboard area, the launch screen "launchViewController", and the destinations of the main
// screen's segues (audio settings, input-muted message, what's new). The editor, the keyboard
// settings and the MIDI screens come from their own classes.
#pragma once

#include "platform/ui/graphics/Geometry.h"

namespace AppMainScene {

inline constexpr const char* kMainScene = "QXAppViewController";
inline constexpr const char* kAudioSettingsScene = "audioSettings";
inline constexpr const char* kInputMutedScene = "inputMuted";
inline constexpr const char* kWhatsNewScene = "whatsNew";
inline constexpr const char* kMidiSettingsScene = "midiSettings";
inline constexpr const char* kKeyboardSettingsScene = "keyboardSettings";
inline constexpr const char* kAboutScene = "about";
inline constexpr const char* kRatingScene = "appRating";
// The first-run set-up: a navigation of the MIDI mode choice, the preset storage choice and a
// last page that closes it; each choice leads on with "continue".
inline constexpr const char* kSetUpScene = "firstRunSetUp";
inline constexpr const char* kMidiModeScene = "midiModeSelector";
inline constexpr const char* kPresetStorageScene = "presetStorageSelector";
inline constexpr const char* kSetUpDoneScene = "setUpDone";
inline constexpr plat::Size kDefaultSize{1100, 900};
inline constexpr double kStripHeight = 56.0;
inline constexpr double kKeyboardSettingsHeight = 190.0;

// Registers the storyboard "Main" and its scenes (again: replaces them).
void registerScenes();

// The product's scenes the application shows: the editor in its storyboards, with the preset
// browser, its tools and the panels registered into each; then the application's own editor
// storyboards made from them.
void registerProductScenes();

// The editor storyboards the application loads, made from the product's once those are
// registered: "MainInterface_standalone" is the desktop editor storyboard's initial scene (with
// its segues) under the application's name, "InitialInterface" the extension's principal
// controller. Only names not registered yet are taken, so real scenes win whatever the order.
void registerEditorStoryboards();

}  // namespace AppMainScene

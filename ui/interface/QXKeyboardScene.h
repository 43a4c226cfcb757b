// The keyboard scene, built in code for the main screen to embed: a toolbar of octave, playing-aid,
// latch and panic buttons above the on-screen keyboard, each button sending its keyboard action.
// Outlets: "keyboardView" (the QXKeyboardView), "toolbarView"; outlet collection "toolbarButtons"
// in toolbar order.
#pragma once

#include "platform/ui/graphics/Geometry.h"

#include <memory>

namespace plat {
class ViewController;
}

namespace QXKeyboardScene {

inline constexpr const char* kStoryboard = "Keyboard";
inline constexpr const char* kKeyboardScene = "QXKeyboard";
inline constexpr plat::Size kDefaultSize{960, 236};
inline constexpr double kToolbarHeight = 36.0;

// A controller whose view is the scene (built when its view loads).
std::shared_ptr<plat::ViewController> makeKeyboardController();
// Registers the storyboard with the scene as its initial scene; again replaces it.
void registerScenes();

}  // namespace QXKeyboardScene

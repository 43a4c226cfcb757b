// What the panels' small popovers (info, mapping, routing amount) share: a centred bold title on
// a dark rounded bar in the view's tint, small plain buttons, and retinting both together.
#pragma once

#include "platform/ui/graphics/Color.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace plat {
class Label;
class View;
}  // namespace plat
class QXButton;

namespace QXPopoverChrome {

inline constexpr double kTitleFontSize = 14.0;
inline constexpr double kTitleCornerRadius = 10.0;
inline constexpr double kButtonFontSize = 10.0;

// The title bar label, its text in the given tint.
std::shared_ptr<plat::Label> makeTitleLabel(const plat::Color& tint);
// A plain (style 0) button with the small button font.
std::shared_ptr<QXButton> makeButton(const std::string& title);
// The title takes the view's tint and the buttons the title's colour; nothing before the title exists.
void tintTitleAndButtons(const plat::View& root, plat::Label* title, std::initializer_list<QXButton*> buttons);

}  // namespace QXPopoverChrome

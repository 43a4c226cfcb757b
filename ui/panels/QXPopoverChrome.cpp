/*
 * Builds the title label and the small buttons of a popover and recolours them as a set. The
 * title's text colour is what links them: retinting takes it from the root view first, then copies
 * it to the buttons.
 */
#include "ui/panels/QXPopoverChrome.h"

#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/View.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"

namespace QXPopoverChrome {

std::shared_ptr<plat::Label> makeTitleLabel(const plat::Color& tint) {
    auto label = std::make_shared<plat::Label>();
    label->setTextAlignment(plat::TextAlignment::center);
    label->setFont(plat::Font::boldSystemFont(kTitleFontSize));
    label->setTextColor(tint);
    label->setBackgroundColor(plat::Color::white(0.1, 1.0));
    label->setCornerRadius(kTitleCornerRadius);
    // Clipping keeps the background inside the rounded corners.
    label->setClipsToBounds(true);
    return label;
}

std::shared_ptr<QXButton> makeButton(const std::string& title) {
    auto button = std::make_shared<QXButton>();
    button->setStyle(0);
    button->setTitle(title);
    // A button without a title label keeps its own font.
    if (button->titleLabel()) button->titleLabel()->setFont(plat::Font::systemFont(kButtonFontSize));
    return button;
}

void tintTitleAndButtons(const plat::View& root, plat::Label* title, std::initializer_list<QXButton*> buttons) {
    if (!title) return;
    title->setTextColor(root.tintColor());
    // Null entries are skipped, so a caller may list buttons it has not created.
    for (QXButton* button : buttons)
        if (button) button->setTitleColor(title->textColor());
}

}  // namespace QXPopoverChrome

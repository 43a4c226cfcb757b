/*
 * Builds one page of fixed size in code: a panel holding a heading, a wrapping text and a row of
 * two buttons, placed by hand-set frames. The caller gets back the root view and the text label,
 * while the buttons are handed to the controller as outlets.
 */
#include "app/QXSetUpPage.h"

#include "platform/ui/graphics/Font.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXSceneColors.h"

#include <string>

QXSetUpPage makeSetUpPage(plat::ViewController& page, const char* title, const char* text,
                          const QXSetUpChoice (&choices)[2]) {
    constexpr double width = QXSetUpPage::kWidth;
    QXSetUpPage made;
    made.root = std::make_shared<plat::View>(plat::Rect{0, 0, width, QXSetUpPage::kHeight});
    made.root->setBackgroundColor(QXSceneColors::kPanel);
    auto heading = std::make_shared<plat::Label>(plat::Rect{16, 16, width - 32, 22});
    heading->setText(title);
    heading->setFont(plat::Font::systemFont(15, plat::FontWeight::semibold));
    heading->setTextColor(QXSceneColors::kMain);
    made.root->addSubview(heading);
    made.text = std::make_shared<plat::Label>(plat::Rect{16, 44, width - 32, 88});
    made.text->setText(text);
    made.text->setNumberOfLines(0);
    made.text->setFont(plat::Font::systemFont(12));
    made.text->setTextColor(QXSceneColors::kLegend);
    made.root->addSubview(made.text);
    double x = 16;
    for (const QXSetUpChoice& c : choices) {
        auto b = std::make_shared<QXButton>(plat::Rect{x, 156, 188, 40});
        b->setTitle(std::string(c.title));
        page.connectAction(*b, plat::ControlEvent::touchUpInside, c.action);
        made.root->addSubview(b);
        page.setOutlet(c.outlet, b);
        // Each button is 188 wide, so a step of 200 leaves a gap of 12: the two span 16 to 204 and
        // 216 to 404, which keeps a margin of 16 at both sides of the 420 width.
        x += 200;
    }
    return made;
}

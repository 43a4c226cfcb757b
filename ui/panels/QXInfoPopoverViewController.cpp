/*
 * Lays out a popover from a title bar, a dark rounded panel holding centred, wrapped text, and an
 * X button laid over the bar. viewDidLoad builds the views without positions, and
 * viewDidLayoutSubviews places them from the current bounds. Tapping X runs done, which dismisses
 * the popover without animation.
 */
#include "ui/panels/QXInfoPopoverViewController.h"

#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/panels/QXPopoverChrome.h"

namespace {

constexpr double kInfoContentFontSize = 12.0;
constexpr double kInfoCornerRadius = QXPopoverChrome::kTitleCornerRadius;
// Floor for shrinking long text: the 12-point font may fall to 12 * 0.5 = 6 points to fit.
constexpr double kInfoMinimumScale = 0.5;

}  // namespace

QXInfoPopoverViewController::QXInfoPopoverViewController() = default;
QXInfoPopoverViewController::~QXInfoPopoverViewController() = default;

void QXInfoPopoverViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    plat::View& root = view();

    titleLabel_ = QXPopoverChrome::makeTitleLabel(root.tintColor());
    titleLabel_->setUserInteractionEnabled(true);

    contentLabel_ = std::make_shared<plat::Label>();
    contentLabel_->setFont(plat::Font::systemFont(kInfoContentFontSize));
    contentLabel_->setTextAlignment(plat::TextAlignment::center);
    contentLabel_->setTextColor(plat::Color::white(2.0 / 3.0, 1.0));
    contentLabel_->setNumberOfLines(kContentLines);
    contentLabel_->setAdjustsFontSizeToFitWidth(true);
    contentLabel_->setMinimumScaleFactor(kInfoMinimumScale);
    contentPanel_ = std::make_shared<plat::View>();
    contentPanel_->setBackgroundColor(plat::Color::white(0.15, 1.0));
    contentPanel_->setCornerRadius(kInfoCornerRadius);
    contentPanel_->setClipsToBounds(true);
    contentPanel_->addSubview(contentLabel_);

    doneButton_ = std::make_shared<QXButton>();
    doneButton_->setTitle(std::string("X"));
    doneButton_->setTitleColor(titleLabel_->textColor());
    doneAction_ = doneButton_->addTarget(plat::ControlEvent::touchUpInside,
                                         [this](plat::Control& c, const plat::Event*) { done(&c); });

    // Order sets the stacking: the X button overlaps the title label's frame, so it goes in last
    // to lie on top and get the touches.
    root.addSubview(titleLabel_);
    root.addSubview(contentPanel_);
    // Shown at the title bar's right end, clear of the centred title.
    root.addSubview(doneButton_);
    root.setNeedsLayout();
}

void QXInfoPopoverViewController::viewDidLayoutSubviews() {
    if (!titleLabel_) return;
    const plat::Rect b = view().bounds();
    // Clamped so that a view narrower than both insets gives 0, not a negative width. In a 220 x
    // 120 view w is 200, contentTop is 10 + 20 + 5 = 35, h is 120 - 10 - 35 = 75, and the X lands
    // at x = 10 + 200 - 18 - 2 = 190, y = 11.
    const double w = std::max(0.0, b.width() - 2 * kInset);
    titleLabel_->setFrame({kInset, kInset, w, kTitleHeight});
    const double contentTop = kInset + kTitleHeight + kGap;
    const double h = std::max(0.0, b.height() - kInset - contentTop);
    contentPanel_->setFrame({kInset, contentTop, w, h});
    contentLabel_->setFrame({kContentPadding, kContentPadding / 2, std::max(0.0, w - 2 * kContentPadding),
                             std::max(0.0, h - kContentPadding)});
    doneButton_->setFrame({kInset + w - kCloseSize - 2, kInset + (kTitleHeight - kCloseSize) / 2, kCloseSize, kCloseSize});
}

void QXInfoPopoverViewController::setTintColor(const plat::Color& color) {
    // The helper is handed the view but not the colour, so the view must carry the new tint first.
    view().setTintColor(color);
    QXPopoverChrome::tintTitleAndButtons(view(), titleLabel_.get(), {doneButton_.get()});
}

void QXInfoPopoverViewController::done(plat::Sender) { dismiss(false); }

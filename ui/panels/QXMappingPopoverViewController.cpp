#include "ui/panels/QXMappingPopoverViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

#include <string>

namespace {

constexpr double kMappingTitleHeight = 20.0;
constexpr double kMappingTitleFontSize = 14.0;
constexpr double kMappingButtonFontSize = 10.0;
constexpr double kMappingTitleCornerRadius = 10.0;
// LEARN sits over the knob's lower edge, SAVE right below it.
constexpr double kMappingLearnOverlap = 30.0;
constexpr double kMappingButtonGap = 1.0;

std::shared_ptr<QXButton> mappingPopoverButton(const std::string& title) {
    auto b = std::make_shared<QXButton>();
    b->setTitle(title);
    b->setStyle(0);
    if (b->titleLabel()) b->titleLabel()->setFont(plat::Font::systemFont(kMappingButtonFontSize));
    return b;
}

}  // namespace

QXMappingPopoverViewController::QXMappingPopoverViewController() = default;

QXMappingPopoverViewController::~QXMappingPopoverViewController() { *alive_ = false; }

void QXMappingPopoverViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    plat::View& root = view();

    titleLabel_ = std::make_shared<plat::Label>();
    titleLabel_->setTextAlignment(plat::TextAlignment::center);
    titleLabel_->setFont(plat::Font::boldSystemFont(kMappingTitleFontSize));
    titleLabel_->setBackgroundColor(plat::Color::white(0.1, 1.0));
    titleLabel_->setCornerRadius(kMappingTitleCornerRadius);
    titleLabel_->setClipsToBounds(true);
    titleLabel_->setTextColor(root.tintColor());
    titleLabel_->setUserInteractionEnabled(true);

    learnButton_ = mappingPopoverButton("LEARN");
    learnButton_->setTitleColor(titleLabel_->textColor());
    learnButton_->setType(QXButton::kToggle);
    learnAction_ = learnButton_->addTarget(plat::ControlEvent::touchUpInside,
                                           [this](plat::Control& c, const plat::Event*) { learn(&c); });

    doneButton_ = mappingPopoverButton("SAVE");
    doneButton_->setTitleColor(titleLabel_->textColor());
    doneAction_ = doneButton_->addTarget(plat::ControlEvent::touchUpInside,
                                         [this](plat::Control& c, const plat::Event*) { done(&c); });

    amountKnob_ = std::make_shared<QXKnob>(plat::Rect{0, 0, kKnobSize, kKnobSize}, 1);

    root.addSubview(titleLabel_);
    root.addSubview(amountKnob_);
    root.addSubview(doneButton_);
    root.addSubview(learnButton_);

    mappingObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(QXMidiMapper::kMidiMappingChangedNotification), nullptr,
        [this](const plat::Notification& n) { midiMappingChanged(n); });
    root.setNeedsLayout();
}

void QXMappingPopoverViewController::viewDidLayoutSubviews() {
    if (!titleLabel_) return;
    const plat::Rect b = view().bounds();
    titleLabel_->setFrame({b.x() + kInset, b.y() + kInset, b.width() - 2 * kInset, kMappingTitleHeight});
    const double cx = b.x() + b.width() / 2;
    const double knobTop = titleLabel_->frame().maxY() + kInset;
    amountKnob_->setFrame({cx - kKnobSize / 2, knobTop, kKnobSize, kKnobSize});
    const double learnTop = knobTop + kKnobSize - kMappingLearnOverlap;
    learnButton_->setFrame({cx - kButtonWidth / 2, learnTop, kButtonWidth, kButtonHeight});
    doneButton_->setFrame({cx - kButtonWidth / 2, learnTop + kButtonHeight + kMappingButtonGap, kButtonWidth, kButtonHeight});
}

void QXMappingPopoverViewController::learn(plat::Sender) {
    QXMidiMapper::sharedObject().initiateMappingForParameter(addressToMap);
}

void QXMappingPopoverViewController::done(plat::Sender) { dismiss(false); }

void QXMappingPopoverViewController::midiMappingChanged(const plat::Notification&) {
    std::weak_ptr<bool> alive = alive_;
    plat::MainQueue::main().async([this, alive] {
        if (!alive.lock() || !amountKnob_) return;
        const std::int32_t cc = QXMidiMapper::sharedObject().controlForMapping(addressToMap);
        // Only -1 means "no CC": a learned CC 0 shows like any other number.
        if (cc < 0) return;
        amountKnob_->setValue(cc);
        if (learnButton_) learnButton_->setSelected(false);
    });
}

void QXMappingPopoverViewController::setTintColor(const plat::Color& color) {
    view().setTintColor(color);
    if (!titleLabel_) return;
    titleLabel_->setTextColor(view().tintColor());
    learnButton_->setTitleColor(titleLabel_->textColor());
    doneButton_->setTitleColor(titleLabel_->textColor());
}

/*
 * Runs a small panel for tying a MIDI controller number to one parameter address. LEARN passes the
 * address to the shared mapper, and the mapper's change notification leads back to
 * midiMappingChanged, which reads the number for that address and shows it on the knob. The
 * presenter must set addressToMap before the user taps LEARN, since both steps read it at the
 * moment they run. SAVE only closes the panel.
 */
#include "ui/panels/QXMappingPopoverViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/panels/QXPopoverChrome.h"

#include <string>

namespace {

// The title height and the 6.0 below are repeated as plain numbers in the header's
// kPreferredHeight; change them together or the button row no longer fits.
constexpr double kMappingTitleHeight = 20.0;
// LEARN and SAVE side by side below the dial, clear of its ticks.
constexpr double kMappingButtonsTop = 6.0;
constexpr double kMappingButtonGap = 5.0;

}  // namespace

QXMappingPopoverViewController::QXMappingPopoverViewController() = default;

QXMappingPopoverViewController::~QXMappingPopoverViewController() { *alive_ = false; }

void QXMappingPopoverViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    plat::View& root = view();

    titleLabel_ = QXPopoverChrome::makeTitleLabel(root.tintColor());
    titleLabel_->setUserInteractionEnabled(true);

    learnButton_ = QXPopoverChrome::makeButton("LEARN");
    learnButton_->setTitleColor(titleLabel_->textColor());
    // As a toggle the button stays selected after the tap, until midiMappingChanged clears it.
    learnButton_->setType(QXButton::kToggle);
    // Armed (selected) it shows the warning red of MIDI learn.
    learnButton_->setHighlightColor(plat::Color::named("superRed"));
    learnAction_ = learnButton_->addTarget(plat::ControlEvent::touchUpInside,
                                           [this](plat::Control& c, const plat::Event*) { learn(&c); });

    doneButton_ = QXPopoverChrome::makeButton("SAVE");
    doneButton_->setTitleColor(titleLabel_->textColor());
    doneAction_ = doneButton_->addTarget(plat::ControlEvent::touchUpInside,
                                         [this](plat::Control& c, const plat::Event*) { done(&c); });

    amountKnob_ = std::make_shared<QXKnob>(plat::Rect{0, 0, kKnobSize, kKnobSize}, 1);

    root.addSubview(titleLabel_);
    root.addSubview(amountKnob_);
    root.addSubview(doneButton_);
    root.addSubview(learnButton_);

    // Registered after the knob and buttons exist, and with no particular sender given, so learns
    // started elsewhere are heard too.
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
    // At the preferred 225 x 238 the centre is 112.5, the knob starts at y = 40 and the buttons at
    // 40 + 150 + 6 = 196. LEARN spans x 10 to 110 and SAVE 115 to 215, leaving the inset of 10 at
    // both sides and at the bottom.
    const double buttonsTop = knobTop + kKnobSize + kMappingButtonsTop;
    learnButton_->setFrame({cx - kMappingButtonGap / 2 - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight});
    doneButton_->setFrame({cx + kMappingButtonGap / 2, buttonsTop, kButtonWidth, kButtonHeight});
}

void QXMappingPopoverViewController::learn(plat::Sender) {
    QXMidiMapper::sharedObject().initiateMappingForParameter(addressToMap);
}

void QXMappingPopoverViewController::done(plat::Sender) { dismiss(false); }

void QXMappingPopoverViewController::midiMappingChanged(const plat::Notification&) {
    // The controller may be gone when the queued block runs. It holds the only strong reference to
    // the flag, so the weak one then fails to lock and the block returns before touching a member.
    std::weak_ptr<bool> alive = alive_;
    plat::MainQueue::main().async([this, alive] {
        if (!alive.lock() || !amountKnob_) return;
        const std::int32_t cc = QXMidiMapper::sharedObject().controlForMapping(addressToMap);
        // Only -1 means "no CC": a learned CC 0 shows like any other number.
        if (cc < 0) return;
        amountKnob_->setValue(cc);
        if (learnButton_) learnButton_->setSelected(false);
        // Learned, but not saved: it holds in this process only, and the user is told.
        if (const auto& failure = QXMidiMapper::sharedObject().storeFailure(); failure && view().window()) {
            auto alert = plat::AlertController::make("Error", "The MIDI mapping was not saved: " + *failure,
                                                     plat::AlertControllerStyle::alert);
            alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
            present(alert, true);
        }
    });
}

void QXMappingPopoverViewController::setTintColor(const plat::Color& color) {
    // Set before the helper runs, because the helper gets the view and not the colour.
    view().setTintColor(color);
    QXPopoverChrome::tintTitleAndButtons(view(), titleLabel_.get(), {learnButton_.get(), doneButton_.get()});
}

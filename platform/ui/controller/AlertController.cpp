/*
 * Builds an alert or action sheet from its actions and text fields, and closes it before the
 * chosen action's handler runs. Button clicks and the Return and Escape keys of a text field meet
 * in choose. loadView makes labels and buttons afresh, then arrange places them and sets the
 * preferred size; so a new action, field or preferred action on a loaded alert goes through
 * loadView again, while a new message only needs arrange. The alert must be owned by a shared_ptr,
 * as choose and loadView take pointers to it from itself.
 */
#include "platform/ui/controller/AlertController.h"

#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TextField.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plat {

namespace {
constexpr double kAlertPadding = 16.0;
constexpr double kAlertButtonHeight = 40.0;
constexpr double kAlertGap = 8.0;
constexpr double kAlertFieldHeight = 30.0;

Color alertColor(const char* name, unsigned fallback) { return Color::named(name).value_or(Color::hex(fallback)); }

// A prompt's field: Return chooses the alert's default action, Escape its cancel action.
class AlertTextField final : public TextField {
public:
    AlertTextField(Rect frame, AlertController& alert) : TextField(frame), alert_(alert) {}
    void editingKey(EditingKey key) override {
        if (isEditing() && (key == EditingKey::returnKey || key == EditingKey::escape)) {
            // With no action for the key (say Return with two plain actions) the field handles it
            // as usual. A disabled action still uses up the key, though choose then does nothing.
            if (auto action = key == EditingKey::returnKey ? alert_.defaultAction() : alert_.cancelAction()) {
                alert_.choose(action);
                return;
            }
        }
        TextField::editingKey(key);
    }

private:
    // A plain reference, since the alert owns its fields and a shared_ptr back would be a cycle;
    // the field must not get keys once the alert is gone.
    AlertController& alert_;
};
}  // namespace

void AlertAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    // Without a button the flag alone is kept, and loadView reads it when it makes the button.
    if (button_) button_->setEnabled(enabled);
}

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    setTitle(std::move(title));
    // An action sheet points at its source as a popover; an alert floats in the middle.
    setModalPresentationStyle(style == AlertControllerStyle::actionSheet ? ModalPresentationStyle::popover
                                                                         : ModalPresentationStyle::custom);
}

void AlertController::setMessage(std::string message) {
    message_ = std::move(message);
    // The label exists only after loadView, which takes the stored message itself. A longer text
    // may wrap to more lines, so all below it has to move.
    if (messageLabel_) {
        messageLabel_->setText(message_);
        arrange();
    }
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action) return;
    if (action->style() == AlertActionStyle::cancel &&
        std::any_of(actions_.begin(), actions_.end(), [](const auto& a) { return a->style() == AlertActionStyle::cancel; })) {
        std::fprintf(stderr, "AlertController can only have one action with a style of cancel\n");
        return;
    }
    actions_.push_back(std::move(action));
    if (isViewLoaded()) loadView();
}

void AlertController::setPreferredAction(const std::shared_ptr<AlertAction>& action) {
    // An action that was not added to this alert is ignored; null passes and clears the
    // preference.
    if (action && std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return;
    preferred_ = action;
    if (isViewLoaded()) loadView();
}

std::vector<std::shared_ptr<AlertAction>> AlertController::shownActions() const {
    std::vector<std::shared_ptr<AlertAction>> shown, cancel;
    for (const auto& a : actions_) (a->style() == AlertActionStyle::cancel ? cancel : shown).push_back(a);
    // Counts all actions, as arrange counts buttons: both must agree on when there is a row. OK
    // and Cancel, added in either order, show as Cancel, OK; with a third action Cancel goes last
    // in a stack.
    const bool row = style_ == AlertControllerStyle::alert && actions_.size() == 2;
    if (row) shown.insert(shown.begin(), cancel.begin(), cancel.end());
    else shown.insert(shown.end(), cancel.begin(), cancel.end());
    return shown;
}

void AlertController::addTextField(std::function<void(TextField&)> configure) {
    if (style_ != AlertControllerStyle::alert) {
        std::fprintf(stderr, "Text fields can only be added to an alert controller of style alert\n");
        return;
    }
    // Only the size matters here, since arrange sets the final place. configure then runs before
    // the field joins the alert.
    auto field = std::make_shared<AlertTextField>(Rect{0, 0, kWidth - 2 * kAlertPadding, kAlertFieldHeight}, *this);
    if (configure) configure(*field);
    textFields_.push_back(field);
    if (isViewLoaded()) loadView();
}

std::shared_ptr<AlertAction> AlertController::defaultAction() const {
    if (preferred_) return preferred_;
    std::shared_ptr<AlertAction> found;
    // Destructive actions count as well, so "Delete" with "Cancel" makes Delete the default; an
    // alert with only a cancel action has none.
    for (const auto& a : actions_) {
        if (a->style() == AlertActionStyle::cancel) continue;
        if (found) return nullptr;  // two or more: none is the default
        found = a;
    }
    return found;
}

std::shared_ptr<AlertAction> AlertController::cancelAction() const {
    for (const auto& a : actions_)
        if (a->style() == AlertActionStyle::cancel) return a;
    return nullptr;
}

Button* AlertController::buttonForAction(const AlertAction& action) const {
    for (const auto& [a, b] : buttons_)
        if (a.get() == &action) return b.get();
    return nullptr;
}

void AlertController::choose(const std::shared_ptr<AlertAction>& action) {
    // choosing_ stays set until the closing is over, so a second click or key meanwhile cannot run
    // another handler.
    if (!action || !action->isEnabled() || choosing_) return;
    choosing_ = true;
    // Held by run, so the alert outlives its own closing until the handler has returned.
    auto self = shared_from_this();
    auto run = [self, action] {
        // Cleared before the handler, which may therefore choose again on this alert.
        static_cast<AlertController*>(self.get())->choosing_ = false;
        action->run();
    };
    if (presentingViewController())
        dismiss(true, run);
    else
        run();
}

void AlertController::loadView() {
    // The height is only a start value; arrange works out the needed one and passes it on as the
    // preferred content size.
    auto root = std::make_shared<View>(Rect{0, 0, kWidth, 120});
    root->setBackgroundColor(alertColor("panel", 0x202328));
    const Color legend = alertColor("legend", 0xC8CCD2);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setText(title());
    titleLabel_->setFont(Font::systemFont(13, FontWeight::semibold));
    titleLabel_->setTextColor(legend);
    titleLabel_->setTextAlignment(TextAlignment::center);
    titleLabel_->setNumberOfLines(0);
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setText(message_);
    messageLabel_->setFont(Font::systemFont(11));
    messageLabel_->setTextColor(alertColor("dimLegend", 0x7C828C));
    messageLabel_->setTextAlignment(TextAlignment::center);
    messageLabel_->setNumberOfLines(0);
    root->addSubview(titleLabel_);
    root->addSubview(messageLabel_);
    // The fields are kept from one load to the next, so text already typed survives a rebuild.
    for (auto& field : textFields_) root->addSubview(field);

    // Actions hold plain pointers to their buttons, so these are reset before the buttons are let
    // go.
    for (auto& [a, b] : buttons_) a->setButton(nullptr);
    buttons_.clear();
    taps_.clear();
    // The alert owns the buttons and they own their click handlers; a strong pointer in there
    // would keep the alert alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    for (const auto& action : shownActions()) {
        auto button = std::make_shared<Button>(Rect{}, ButtonType::custom);
        button->setTitle(action->title());
        // Semibold marks the preferred action; when none is set, the cancel action gets it.
        const bool strong = action.get() == preferred_.get() || (!preferred_ && action->style() == AlertActionStyle::cancel);
        const Color text = action->style() == AlertActionStyle::destructive ? alertColor("superRed", 0xE0483E)
                                                                            : alertColor("mainColor", 0xE8A33D);
        button->setTitleColor(text);
        button->setTitleColor(alertColor("accentColor", 0xF2C46D), ControlState::highlighted);
        button->setTitleColor(alertColor("dimLegend", 0x7C828C), ControlState::disabled);
        button->setBackgroundColor(alertColor("background", 0x16181C));
        button->setBorder(1.0, alertColor("panelEdge", 0x2E3239));
        button->setCornerRadius(3.0);
        if (Label* label = button->titleLabel()) label->setFont(Font::systemFont(13, strong ? FontWeight::semibold : FontWeight::regular));
        button->setEnabled(action->isEnabled());
        action->setButton(button.get());
        taps_.push_back(button->addTarget(ControlEvent::touchUpInside, [weak, action](Control&, const Event*) {
            if (auto self = weak.lock()) static_cast<AlertController*>(self.get())->choose(action);
        }));
        root->addSubview(button);
        buttons_.emplace_back(action, button);
    }
    // Must come before arrange, which returns at once when no view is set.
    setView(root);
    arrange();
}

// Stacks everything from the top down, with y as the next free edge. With no title, message or
// fields and two buttons in an alert: 16 + 16 = 32, the row and its gap bring 80, the closing 8
// gives a height of 88.
void AlertController::arrange() {
    View* root = viewIfLoaded();
    if (!root) return;
    const double inner = kWidth - 2 * kAlertPadding;
    double y = kAlertPadding;
    if (!title().empty()) {
        titleLabel_->setHidden(false);
        // The huge height leaves the text free to wrap within the inner width of 268; rounding up
        // keeps a fraction of a point from cutting the last line.
        const double h = std::ceil(titleLabel_->sizeThatFits({inner, 1e6}).height);
        titleLabel_->setFrame({kAlertPadding, y, inner, h});
        y += h + 4;
    } else {
        titleLabel_->setHidden(true);
    }
    if (!message_.empty()) {
        messageLabel_->setHidden(false);
        const double h = std::ceil(messageLabel_->sizeThatFits({inner, 1e6}).height);
        messageLabel_->setFrame({kAlertPadding, y, inner, h});
        y += h;
    } else {
        messageLabel_->setHidden(true);
    }
    y += kAlertPadding;
    for (auto& field : textFields_) {
        field->setFrame({kAlertPadding, y, inner, kAlertFieldHeight});
        y += kAlertFieldHeight + kAlertGap;
    }
    // The last field already added a gap of 8; this tops it up to the full padding of 16.
    if (!textFields_.empty()) y += kAlertPadding - kAlertGap;
    const bool row = style_ == AlertControllerStyle::alert && buttons_.size() == 2;
    if (row) {
        // (268 - 8) / 2 = 130 each: the buttons start at 16 and 154, and the second ends at 284,
        // 16 short of the width.
        const double w = (inner - kAlertGap) / 2;
        buttons_[0].second->setFrame({kAlertPadding, y, w, kAlertButtonHeight});
        buttons_[1].second->setFrame({kAlertPadding + w + kAlertGap, y, w, kAlertButtonHeight});
        y += kAlertButtonHeight + kAlertGap;
    } else {
        for (auto& [a, b] : buttons_) {
            b->setFrame({kAlertPadding, y, inner, kAlertButtonHeight});
            y += kAlertButtonHeight + kAlertGap;
        }
    }
    if (!buttons_.empty()) y += kAlertPadding - kAlertGap;
    setPreferredContentSize({kWidth, std::ceil(y)});
}

// Nothing to do on layout: arrange works from the fixed kWidth, not from the view's current size.
void AlertController::viewDidLayoutSubviews() {}

}  // namespace plat

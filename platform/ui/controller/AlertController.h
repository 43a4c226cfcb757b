// An alert or action sheet: a title, a message, text fields and actions (default, cancel,
// destructive). Shown centred over a dimmed window (an action sheet with a source points at
// it as a popover). A click on an action closes the alert and then runs the action's handler,
// so a handler that dismisses its own presenter closes that too. Return chooses the default action
// and Escape the cancel action, in a text field too; the first field has the keys at once.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class Button;
class Label;
class TextField;

// The platform's numbers.
enum class AlertActionStyle { defaultStyle = 0, cancel = 1, destructive = 2 };
enum class AlertControllerStyle { actionSheet = 0, alert = 1 };

class AlertAction {
public:
    using Handler = std::function<void(AlertAction&)>;
    AlertAction(std::string title, AlertActionStyle style, Handler handler = {})
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {}) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }
    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void run() {
        if (handler_) handler_(*this);
    }
    // Set by the alert showing the action.
    void setButton(Button* button) { button_ = button; }

private:
    std::string title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
    Button* button_ = nullptr;
};

class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> make(std::string title, std::string message, AlertControllerStyle style) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }

    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    AlertControllerStyle preferredStyle() const { return style_; }

    // A second cancel action is refused, as the platform refuses it (it throws there).
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    AlertAction* preferredAction() const { return preferred_.get(); }
    // The action must be one of this alert's.
    void setPreferredAction(const std::shared_ptr<AlertAction>& action);

    // What Return chooses in a text field: the preferred action, else the one action that is not
    // cancel (none when there are several); what Escape chooses: the cancel action.
    std::shared_ptr<AlertAction> defaultAction() const;
    std::shared_ptr<AlertAction> cancelAction() const;

    // Only alerts take text fields (an action sheet ignores this); configure runs on the new field.
    // The first field takes the keyboard focus when the alert is presented.
    void addTextField(std::function<void(TextField&)> configure = {});
    const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

    // The button of an action while the alert is loaded (null otherwise).
    Button* buttonForAction(const AlertAction& action) const;
    // What a click on the action's button does: close, then run the handler.
    void choose(const std::shared_ptr<AlertAction>& action);

    void loadView() override;
    void viewDidLayoutSubviews() override;
    static constexpr double kWidth = 300.0;

private:
    // Actions in the order shown: an alert puts cancel first in a row of two, an action
    // sheet last.
    std::vector<std::shared_ptr<AlertAction>> shownActions() const;
    void arrange();

    std::string message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<AlertAction> preferred_;
    std::vector<std::shared_ptr<TextField>> textFields_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::pair<std::shared_ptr<AlertAction>, std::shared_ptr<Button>>> buttons_;
    std::vector<RegistrationToken> taps_;
    bool choosing_ = false;
};

}  // namespace plat

/*
 * Shows the about panel and routes its buttons: three go by selector name through the action table
 * filled in the constructor, while the rating button performs a segue from a closure. Web and mail
 * links are handed to the device object to open. When that fails, a notification comes back to an
 * observer that offers the address in an alert, and the rating screen uses the same observer. The
 * version label is made in loadView and gets its text in viewDidLoad.
 */
#include "app/QXAboutViewController.h"

#include "app/QXDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/controls/QXButton.h"

#include <any>
#include <memory>
#include <string>

namespace {

const plat::Color kAboutPanel = plat::Color::hex(0x202328);
const plat::Color kAboutLegend = plat::Color::hex(0xC8CCD2);
const plat::Color kAboutAccent = plat::Color::hex(0xE8A33D);

// A key that is missing, or that holds something other than a string, gives an empty string, so
// callers can join the results without checking.
std::string aboutInfo(const char* key) {
    return std::string(plat::Bundle::main().infoValue(key).asString().value_or(""));
}

}  // namespace

QXAboutViewController::QXAboutViewController() {
    // These names must match the action strings in the button table of loadView, which connects by
    // name.
    registerActionTable(this, {
        {"done:", &QXAboutViewController::done},
        {"website:", &QXAboutViewController::website},
        {"contact:", &QXAboutViewController::contact},
    });
    setPreferredContentSize({340, 220});
}

void QXAboutViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 340, 220});
    root->setBackgroundColor(kAboutPanel);
    auto name = std::make_shared<plat::Label>(plat::Rect{16, 24, 308, 32});
    name->setText("TESSARYN");
    name->setFont(plat::Font::systemFont(24, plat::FontWeight::semibold));
    name->setTextColor(kAboutAccent);
    name->setTextAlignment(plat::TextAlignment::center);
    root->addSubview(name);
    auto version = std::make_shared<plat::Label>(plat::Rect{16, 60, 308, 18});
    version->setFont(plat::Font::systemFont(11));
    version->setTextColor(kAboutLegend);
    version->setTextAlignment(plat::TextAlignment::center);
    root->addSubview(version);
    // The view tree owns the label. This pointer only reaches it, so the label has to stay in the
    // tree as long as the pointer is used.
    versionLabel_ = version.get();
    auto tagline = std::make_shared<plat::Label>(plat::Rect{16, 96, 308, 44});
    tagline->setText("A duophonic phase-distortion synthesizer.\nMade by Halvarn.");
    tagline->setNumberOfLines(0);
    tagline->setFont(plat::Font::systemFont(12));
    tagline->setTextColor(kAboutLegend);
    tagline->setTextAlignment(plat::TextAlignment::center);
    root->addSubview(tagline);
    const struct {
        const char* title;
        const char* action;
        double x;
    } buttons[] = {{"WEBSITE", "website:", 16}, {"CONTACT", "contact:", 96}, {"RATE", "", 176}, {"DONE", "done:", 256}};
    for (const auto& b : buttons) {
        auto button = std::make_shared<QXButton>(plat::Rect{b.x, 168, 68, 32});
        button->setTitle(b.title);
        // An empty action marks the one button that leads to a segue instead of a selector.
        if (*b.action) {
            connectAction(*button, plat::ControlEvent::touchUpInside, b.action);
        } else {
            plat::View* raw = button.get();
            noteConnection(Connection::Kind::segue, kShowRatingSegue, raw);
            actions_.push_back(button->addTarget(plat::ControlEvent::touchUpInside, [this, raw](plat::Control&, const plat::Event*) {
                // A segue that cannot be performed raises InterfaceError. It is caught here so
                // that it does not leave the control's event handler, and the tap ends in a
                // diagnostic line.
                try {
                    performSegue(kShowRatingSegue, raw);
                } catch (const plat::InterfaceError& e) {
                    plat::diag("%s", e.what());
                }
            }));
        }
        root->addSubview(button);
    }
    setView(root);
}

void QXAboutViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    linkFailures_ = watchLinkFailures(*this);
    if (versionLabel_)
        versionLabel_->setText(aboutInfo("CFBundleShortVersionString") + " (" + aboutInfo("CFBundleVersion") + ")");
}

void QXAboutViewController::done(plat::Sender) { dismiss(true); }

void QXAboutViewController::website(plat::Sender) { QXDevice::current().openURL(kWebsiteURL); }

std::string QXAboutViewController::contactURL() {
    // The name is encoded because it may hold characters that a link cannot carry as they are,
    // such as a space.
    return std::string("mailto:") + kContactAddress + "?subject=" + plat::percentEncodePath(aboutInfo("CFBundleDisplayName"));
}

void QXAboutViewController::contact(plat::Sender) { QXDevice::current().openURL(contactURL()); }

// The observer holds a bare pointer to the controller, so the token must not outlive it. Both
// callers keep the token in a member of the controller they pass.
plat::RegistrationToken QXAboutViewController::watchLinkFailures(plat::ViewController& from) {
    plat::ViewController* raw = &from;
    return plat::NotificationCenter::defaultCenter().addObserver(
        QXDevice::kOpenURLFailedNotification, nullptr, [raw](const plat::Notification& note) {
            const auto it = note.userInfo.find(QXDevice::kFailedURLKey);
            // A cast on a pointer gives null for a value of another type, so a notification
            // without a string address ends at the next check.
            const auto* url = it != note.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
            // Several screens may be watching at once. With the rating screen presented over the
            // about screen, only the upper one answers, so there is one alert and not two.
            if (!url || !raw->viewIfLoaded() || !raw->viewIfLoaded()->window() || raw->presentedViewController()) return;
            // Decides the wording and how much of the link is offered. The prefix is seven
            // characters long, so "mailto:name?subject=x" has its question mark at 11 and yields
            // the 11 - 7 = 4 characters "name".
            const bool mail = url->rfind("mailto:", 0) == 0;
            auto alert = plat::AlertController::make(
                "Cannot open the link",
                std::string("No ") + (mail ? "mail program" : "web browser") + " took it. Copy the address:",
                plat::AlertControllerStyle::alert);
            // The address alone for a mail link, the whole link otherwise.
            const std::string address = mail ? url->substr(7, url->find('?') == std::string::npos ? std::string::npos : url->find('?') - 7) : *url;
            alert->addTextField([address](plat::TextField& field) { field.setText(address); });
            alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
            raw->present(alert, true);
        });
}

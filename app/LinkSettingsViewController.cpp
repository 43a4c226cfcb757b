/*
 * Builds a small panel of fixed size around a Link session that it does not own, and keeps the two
 * in step. A change of the switch is written to the session, and refresh then reads the session
 * back, so the panel shows what the session reports and not what was tapped. The same refresh runs
 * from a repeating timer, which picks up peers that come and go.
 */
#include "app/LinkSettingsViewController.h"

#include "platform/foundation/MainQueue.h"

namespace {
// A colour name that is not found gives a light grey instead of no colour.
plat::Color linkSettingsColor(const char* name) { return plat::Color::named(name).value_or(plat::Color::white(0.8)); }
}  // namespace

LinkSettingsViewController::LinkSettingsViewController(plat::LinkRef* link) : link_(link) {
    setTitle("Link");
    setPreferredContentSize({260, 96});
}

void LinkSettingsViewController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 260, 96});
    root->setBackgroundColor(linkSettingsColor("panel"));
    auto caption = std::make_shared<plat::Label>(plat::Rect{16, 16, 160, 28});
    caption->setText("Link");
    caption->setFont(plat::Font::systemFont(13, plat::FontWeight::semibold));
    caption->setTextColor(linkSettingsColor("legend"));
    root->addSubview(caption);
    switch_ = std::make_shared<plat::Switch>(plat::Rect{192, 14, 52, 32});
    root->addSubview(switch_);
    status_ = std::make_shared<plat::Label>(plat::Rect{16, 56, 228, 24});
    status_->setFont(plat::Font::systemFont(11));
    status_->setTextColor(linkSettingsColor("dimLegend"));
    root->addSubview(status_);
    setView(root);
}

void LinkSettingsViewController::viewDidLoad() {
    switch_->setEnabled(link_ != nullptr);
    switchAction_ = switch_->addTarget(plat::ControlEvent::valueChanged, [this](plat::Control&, const plat::Event*) {
        plat::linkSetEnabled(link_, switch_->isOn());
        refresh();
    });
    timer_ = plat::MainQueue::main().scheduleTimer(kRefreshInterval, true, [this] { refresh(); });
    refresh();
}

std::string LinkSettingsViewController::statusText(bool enabled, std::size_t peers) {
    if (!enabled) return "Off";
    if (peers == 0) return "On: no peers";
    return "On: " + std::to_string(peers) + (peers == 1 ? " peer" : " peers");
}

void LinkSettingsViewController::refresh() {
    const bool on = plat::linkIsEnabled(link_);
    // Set only on a difference, so the repeated refresh leaves a switch that is already right
    // alone. The null checks let refresh be called before loadView has made the controls.
    if (switch_ && switch_->isOn() != on) switch_->setOn(on);
    if (status_) status_->setText(statusText(on, link_ ? link_->numPeers() : 0));
}

/*
 * Sets up bar items, picks the text a button item shows, runs its action, and swaps the items on
 * either side of a navigation item. A system item stores only its kind, and displayTitle turns
 * that into text when asked. The setters end in changed(), which tells the handler a bar may have
 * set.
 */
#include "platform/ui/controller/BarItem.h"

namespace plat {

BarButtonItem::BarButtonItem(std::string title, BarButtonItemStyle style, Action action)
    : style_(style), action_(std::move(action)) {
    setTitle(std::move(title));
}

BarButtonItem::BarButtonItem(Image image, BarButtonItemStyle style, Action action)
    : style_(style), action_(std::move(action)) {
    setImage(std::move(image));
}

// The title stays empty, so displayTitle falls back on the system item's text. Only done gets the
// done style.
BarButtonItem::BarButtonItem(BarButtonSystemItem system, Action action)
    : style_(system == BarButtonSystemItem::done ? BarButtonItemStyle::done : BarButtonItemStyle::plain),
      system_(system),
      action_(std::move(action)) {}

std::shared_ptr<BarButtonItem> BarButtonItem::flexibleSpace() {
    return std::make_shared<BarButtonItem>(BarButtonSystemItem::flexibleSpace);
}

std::shared_ptr<BarButtonItem> BarButtonItem::fixedSpace(double width) {
    auto item = std::make_shared<BarButtonItem>(BarButtonSystemItem::fixedSpace);
    item->setWidth(width);
    return item;
}

bool BarButtonItem::isSpace() const {
    // An item made from a title or image has no system item, and an empty optional equals neither
    // value.
    return system_ == BarButtonSystemItem::flexibleSpace || system_ == BarButtonSystemItem::fixedSpace;
}

std::string BarButtonItem::displayTitle() const {
    // An own title wins over the system text. Past this line system_ holds a value, so reading it
    // below is valid.
    if (!title().empty() || !system_) return title();
    switch (*system_) {
        case BarButtonSystemItem::done: return "Done";
        case BarButtonSystemItem::cancel: return "Cancel";
        case BarButtonSystemItem::edit: return "Edit";
        case BarButtonSystemItem::save: return "Save";
        case BarButtonSystemItem::add: return "+";
        case BarButtonSystemItem::close: return "\u00D7";
        case BarButtonSystemItem::trash: return "Delete";
        case BarButtonSystemItem::undo: return "Undo";
        case BarButtonSystemItem::redo: return "Redo";
        case BarButtonSystemItem::action: return "Share";
        case BarButtonSystemItem::search: return "Search";
        case BarButtonSystemItem::refresh: return "\u21BB";
        case BarButtonSystemItem::play: return "\u25B6";
        case BarButtonSystemItem::pause: return "\u2016";
        case BarButtonSystemItem::stop: return "\u25A0";
        // Spaces, and kinds without a text here such as compose or camera, give an empty string.
        default: return {};
    }
}

void BarButtonItem::trigger() {
    if (!isEnabled() || !action_) return;
    auto action = action_;  // the action may replace itself
    action(*this);
}

TabBarItem::TabBarItem(std::string title, Image image, int tag) {
    setTitle(std::move(title));
    setImage(std::move(image));
    setTag(tag);
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    // Replaces the whole side, even if it held several items; null leaves it empty. The change is
    // reported once, after the list is complete.
    left_.clear();
    if (item) left_.push_back(std::move(item));
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_.clear();
    if (item) right_.push_back(std::move(item));
    changed();
}

}  // namespace plat

// Items shown in bars: a bar button item (title, image or a system item, style, target action,
// enabled, tint) for navigation bars and toolbars, and a tab bar item (title, image, tag, badge).
// Bars draw the items themselves; an item only describes what to draw and what to call.
#pragma once

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class BarButtonItem;
class View;

// The platform's numbers.
enum class BarButtonSystemItem {
    done = 0,
    cancel = 1,
    edit = 2,
    save = 3,
    add = 4,
    flexibleSpace = 5,
    fixedSpace = 6,
    compose = 7,
    reply = 8,
    action = 9,
    organize = 10,
    bookmarks = 11,
    search = 12,
    refresh = 13,
    stop = 14,
    camera = 15,
    trash = 16,
    play = 17,
    pause = 18,
    rewind = 19,
    fastForward = 20,
    undo = 21,
    redo = 22,
    close = 24,
};
enum class BarButtonItemStyle { plain = 0, bordered = 1, done = 2 };

class BarItem {
public:
    virtual ~BarItem() = default;
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); changed(); }
    const Image& image() const { return image_; }
    void setImage(Image image) { image_ = std::move(image); changed(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; changed(); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // Called by bars showing the item when the item changes (the bar redraws).
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

protected:
    void changed() {
        if (onChange_) onChange_();
    }

private:
    std::string title_;
    Image image_;
    bool enabled_ = true;
    int tag_ = 0;
    std::function<void()> onChange_;
};

class BarButtonItem : public BarItem {
public:
    using Action = std::function<void(BarButtonItem&)>;

    BarButtonItem(std::string title, BarButtonItemStyle style, Action action = {});
    BarButtonItem(Image image, BarButtonItemStyle style, Action action = {});
    BarButtonItem(BarButtonSystemItem system, Action action = {});
    static std::shared_ptr<BarButtonItem> flexibleSpace();
    static std::shared_ptr<BarButtonItem> fixedSpace(double width);

    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; changed(); }
    std::optional<BarButtonSystemItem> systemItem() const { return system_; }
    bool isSpace() const;
    // Fixed width in points (0: the item's natural width).
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; changed(); }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint) { tint_ = tint; changed(); }
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }
    // What the item shows as text: its title, or the system item's.
    std::string displayTitle() const;

    // The view showing the item while it is in a bar (null otherwise): popovers anchor on it.
    View* view() const { return view_; }
    void setView(View* view) { view_ = view; }
    // Calls the action when the item is enabled.
    void trigger();

private:
    BarButtonItemStyle style_ = BarButtonItemStyle::plain;
    std::optional<BarButtonSystemItem> system_;
    double width_ = 0.0;
    std::optional<Color> tint_;
    Action action_;
    View* view_ = nullptr;
};

class TabBarItem : public BarItem {
public:
    TabBarItem() = default;
    TabBarItem(std::string title, Image image, int tag);
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge) { badge_ = std::move(badge); changed(); }

private:
    std::optional<std::string> badge_;
};

// The items a view controller shows in a navigation bar.
class NavigationItem {
public:
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); changed(); }
    const std::vector<std::shared_ptr<BarButtonItem>>& leftBarButtonItems() const { return left_; }
    const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) { left_ = std::move(items); changed(); }
    void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) { right_ = std::move(items); changed(); }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    BarButtonItem* leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front().get(); }
    BarButtonItem* rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front().get(); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides) { hidesBack_ = hides; changed(); }
    // The title of the back button that leads back to this item's controller (empty: its title).
    const std::string& backButtonTitle() const { return backTitle_; }
    void setBackButtonTitle(std::string title) { backTitle_ = std::move(title); changed(); }
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    void changed() {
        if (onChange_) onChange_();
    }
    std::string title_;
    std::vector<std::shared_ptr<BarButtonItem>> left_, right_;
    bool hidesBack_ = false;
    std::string backTitle_;
    std::function<void()> onChange_;
};

}  // namespace plat

// Asks a delegate for a context menu when its view gets a secondary click (right click, or a
// control-click) and, when asked to, when a touch is held still on it. A delegate that returns
// no configuration gets no menu: nothing is shown and the request ends there.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/graphics/Geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class View;
class LongPressGestureRecognizer;
class ContextMenuInteraction;

struct ContextMenuConfiguration {
    std::string title;
    std::vector<std::string> actions;
};

class ContextMenuInteractionDelegate {
public:
    virtual ~ContextMenuInteractionDelegate() = default;
    // location is in the interaction's view.
    virtual std::optional<ContextMenuConfiguration> configurationForMenuAtLocation(ContextMenuInteraction& interaction,
                                                                                 Point location) = 0;
};

class ContextMenuInteraction {
public:
    // The delegate is not owned and may be null (no menus).
    explicit ContextMenuInteraction(ContextMenuInteractionDelegate* delegate);
    ~ContextMenuInteraction();
    ContextMenuInteraction(const ContextMenuInteraction&) = delete;
    ContextMenuInteraction& operator=(const ContextMenuInteraction&) = delete;

    // Installs on view (replacing its secondary-click handler); with longPress a held touch asks
    // too. Attaching again moves the interaction. The view is held weakly when a shared pointer
    // owns it; a view attaching from its own constructor must own the interaction.
    void attach(View& view, bool longPress);
    void detach();
    View* view() const;

    // Asks the delegate as a secondary click at location would; true when a menu is shown.
    bool requestMenu(Point location);
    // The menu on screen, if any, until dismissed or the next request.
    const std::optional<ContextMenuConfiguration>& presentedMenu() const { return presented_; }
    void dismissMenu() { presented_.reset(); }

private:
    ContextMenuInteractionDelegate* delegate_;
    View* view_ = nullptr;
    std::weak_ptr<View> viewWeak_;
    bool shared_ = false;
    std::shared_ptr<LongPressGestureRecognizer> longPress_;
    RegistrationToken longPressTarget_;
    std::optional<ContextMenuConfiguration> presented_;
};

}  // namespace plat

// Drops onto a view: files dropped on a window reach the interaction of the view under the drop
// (or its nearest ancestor with one) as a session of items typed by file ("public.xml" for XML
// and XML property-list files), asked in turn whether it can handle them, entered, updated for a
// proposal and finally dropped.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/graphics/Geometry.h"

#include <string>
#include <vector>

namespace plat {

class View;

enum class DropOperation { cancel = 0, forbidden = 1, copy = 2, move = 3 };

struct DropItem {
    std::string path;
    std::vector<std::string> typeIdentifiers;  // most specific first
};

class DropSession {
public:
    explicit DropSession(std::vector<DropItem> items, Point location = {}) : items_(std::move(items)), location_(location) {}
    const std::vector<DropItem>& items() const { return items_; }
    Point location() const { return location_; }
    bool hasItemsConformingToTypeIdentifiers(const std::vector<std::string>& types) const;

    // Items for dropped files: the type follows the file's extension and, for property lists, its text.
    static DropSession forFiles(const std::vector<std::string>& paths, Point location = {});
    static std::vector<std::string> typeIdentifiersForFile(const std::string& path);

private:
    std::vector<DropItem> items_;
    Point location_;
};

class DropInteraction;

class DropInteractionDelegate {
public:
    virtual ~DropInteractionDelegate() = default;
    virtual bool dropInteractionCanHandleSession(DropInteraction&, const DropSession&) { return true; }
    virtual void dropInteractionSessionDidEnter(DropInteraction&, const DropSession&) {}
    virtual DropOperation dropInteractionSessionDidUpdate(DropInteraction&, const DropSession&) {
        return DropOperation::cancel;
    }
    virtual void dropInteractionPerformDrop(DropInteraction&, const DropSession&) {}
};

class DropInteraction {
public:
    // The delegate is not owned; the token detaches the interaction from the view.
    [[nodiscard]] static RegistrationToken add(View& view, DropInteractionDelegate* delegate);
    // The interaction on the view, if any.
    static DropInteraction* on(const View& view);

    DropInteractionDelegate* delegate() const { return delegate_; }
    View& view() const { return *view_; }

    // Files dropped at a point of root (in root's coordinates): the nearest interaction at that
    // point is asked, entered and updated; a copy or move proposal performs the drop. Returns the
    // proposal (cancel when no interaction takes the session).
    static DropOperation deliverFileDrop(View& root, Point point, const std::vector<std::string>& paths);

    DropInteraction(View& view, DropInteractionDelegate* delegate) : view_(&view), delegate_(delegate) {}

private:
    View* view_;
    DropInteractionDelegate* delegate_;
};

}  // namespace plat

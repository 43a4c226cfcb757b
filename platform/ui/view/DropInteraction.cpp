/*
 * Keeps at most one drop interaction per view in a table keyed by the view's address, and walks up
 * from the hit view to find the one that gets a file drop. The paths become a session whose types
 * come from the file extension, and the delegate's answers decide how far the drop goes. An entry
 * holds a plain pointer to its view and stays until a token erases it, so the token must be
 * released before the view goes away.
 */
#include "platform/ui/view/DropInteraction.h"

#include "platform/ui/view/View.h"
#include "platform/runtime/NeverDestroyed.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <unordered_map>

namespace plat {

namespace {

// Never destroyed: a registration token held by another static erases its entry during exit.
std::unordered_map<const View*, std::unique_ptr<DropInteraction>>& dropInteractionsByView() {
    static NeverDestroyed<std::unordered_map<const View*, std::unique_ptr<DropInteraction>>> map;
    return map.value;
}

// Returns the lower-case text after the last dot: "a/Notes.XML" gives "xml". A dot before the last
// slash belongs to a directory, so "a.b/notes" gives an empty string.
std::string dropLowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Looks at no more than 64 bytes, skipping blanks and the UTF-8 byte order mark. A file that is
// empty or cannot be opened yields no text and so counts as not XML.
bool dropFileStartsAsXML(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[64] = {};
    in.read(head, sizeof head);
    const std::string text(head, static_cast<std::size_t>(in.gcount()));
    const auto start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    return start != std::string::npos && text.compare(start, 1, "<") == 0;
}

}  // namespace

// Types are compared as exact strings. Broader types match because each item lists them too: an
// "xml" file is found by "public.text".
bool DropSession::hasItemsConformingToTypeIdentifiers(const std::vector<std::string>& types) const {
    for (const DropItem& item : items_)
        for (const std::string& t : item.typeIdentifiers)
            if (std::find(types.begin(), types.end(), t) != types.end()) return true;
    return false;
}

std::vector<std::string> DropSession::typeIdentifiersForFile(const std::string& path) {
    const std::string ext = dropLowerExtension(path);
    if (ext == "xml") return {"public.xml", "public.text", "public.data"};
    // A property list is XML only when its text is; binary ones are plain data.
    if (ext == "plist") {
        if (dropFileStartsAsXML(path)) return {"com.apple.property-list", "public.xml", "public.text", "public.data"};
        return {"com.apple.property-list", "public.data"};
    }
    if (ext == "txt") return {"public.plain-text", "public.text", "public.data"};
    if (ext == "wav") return {"com.microsoft.waveform-audio", "public.audio", "public.data"};
    return {"public.data"};
}

DropSession DropSession::forFiles(const std::vector<std::string>& paths, Point location) {
    std::vector<DropItem> items;
    items.reserve(paths.size());
    for (const std::string& p : paths) items.push_back({p, typeIdentifiersForFile(p)});
    return DropSession(std::move(items), location);
}

RegistrationToken DropInteraction::add(View& view, DropInteractionDelegate* delegate) {
    const View* key = &view;
    // Adding to a view that already has an interaction destroys the old one.
    dropInteractionsByView()[key] = std::make_unique<DropInteraction>(view, delegate);
    return RegistrationToken([key] { dropInteractionsByView().erase(key); });
}

DropInteraction* DropInteraction::on(const View& view) {
    auto& map = dropInteractionsByView();
    const auto it = map.find(&view);
    return it == map.end() ? nullptr : it->second.get();
}

DropOperation DropInteraction::deliverFileDrop(View& root, Point point, const std::vector<std::string>& paths) {
    if (paths.empty()) return DropOperation::cancel;
    View* v = root.hitTest(point, nullptr);
    // A point that hits nothing still gives root's own interaction a chance.
    if (!v) v = &root;
    DropInteraction* interaction = nullptr;
    // v has already moved on to the superview when the loop stops, so use the interaction's view()
    // for the owner.
    for (; v && !interaction; v = v->superview()) interaction = on(*v);
    // The nearest interaction decides alone: without a delegate the drop is cancelled and
    // ancestors are not asked.
    if (!interaction || !interaction->delegate()) return DropOperation::cancel;
    DropInteractionDelegate& d = *interaction->delegate();
    // The session's location stays in root's coordinates; it is not converted to the interaction's
    // view.
    const DropSession session = DropSession::forFiles(paths, point);
    if (!d.dropInteractionCanHandleSession(*interaction, session)) return DropOperation::cancel;
    d.dropInteractionSessionDidEnter(*interaction, session);
    const DropOperation op = d.dropInteractionSessionDidUpdate(*interaction, session);
    if (op == DropOperation::copy || op == DropOperation::move) d.dropInteractionPerformDrop(*interaction, session);
    return op;
}

}  // namespace plat

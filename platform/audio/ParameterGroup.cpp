/*
 * Builds one level of the parameter tree and answers lookups in it. The constructor takes over the
 * children, points each back at this group and gathers a flat list of the parameters below. Groups
 * are therefore built from the leaves up, and a child group is finished before its parent sees it.
 * The lookups only read what the constructor stored.
 */
#include "platform/audio/ParameterGroup.h"

#include "platform/audio/Parameter.h"

#include <algorithm>

namespace plat {

ParameterGroup::ParameterGroup(std::string identifier, std::string displayName,
                               std::vector<std::unique_ptr<ParameterNode>> children)
    : ParameterNode(std::move(identifier), std::move(displayName)) {
    // Nulls must go first, because the loop below dereferences every child.
    std::erase(children, nullptr);
    children_ = std::move(children);
    for (const auto& node : children_) {
        node->parent_ = this;
        if (Parameter* p = node->asParameter()) {
            allParameters_.push_back(p);
        } else if (const ParameterGroup* g = node->asGroup()) {
            // The child group's own list already covers all levels beneath it, so no recursion is
            // needed.
            allParameters_.insert(allParameters_.end(), g->allParameters_.begin(), g->allParameters_.end());
        }
    }
}

ParameterNode* ParameterGroup::child(std::string_view identifier) const noexcept {
    const auto it = std::find_if(children_.begin(), children_.end(),
                                 [identifier](const auto& node) { return node->identifier() == identifier; });
    return it == children_.end() ? nullptr : it->get();
}

Parameter* ParameterGroup::parameter(std::string_view identifier) const noexcept {
    ParameterNode* node = child(identifier);
    return node ? node->asParameter() : nullptr;
}

ParameterGroup* ParameterGroup::group(std::string_view identifier) const noexcept {
    ParameterNode* node = child(identifier);
    return node ? node->asGroup() : nullptr;
}

ParameterNode* ParameterGroup::nodeForKeyPath(std::string_view keyPath) const noexcept {
    const ParameterGroup* g = this;
    for (;;) {
        const std::size_t dot = keyPath.find('.');
        // Without a dot, substr takes the whole rest. "voice.filter.cutoff" looks up "voice", then
        // "filter", and returns what "cutoff" finds.
        ParameterNode* node = g->child(keyPath.substr(0, dot));
        if (!node || dot == std::string_view::npos) return node;
        g = node->asGroup();
        // A parameter has no children, so a path that goes on past one leads nowhere.
        if (!g) return nullptr;
        keyPath.remove_prefix(dot + 1);
    }
}

Parameter* ParameterGroup::parameterForKeyPath(std::string_view keyPath) const noexcept {
    ParameterNode* node = nodeForKeyPath(keyPath);
    return node ? node->asParameter() : nullptr;
}

}  // namespace plat

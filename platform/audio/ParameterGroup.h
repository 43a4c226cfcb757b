// A named group of parameter nodes. Its children are fixed when it is made; it adopts them, so
// callbacks and observers set on the group serve everything below it. Children are found by
// identifier, nested nodes by key path ("voice.filter.cutoff").
#pragma once

#include "platform/audio/ParameterNode.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class ParameterGroup : public ParameterNode {
public:
    // Null children are dropped.
    ParameterGroup(std::string identifier, std::string displayName,
                   std::vector<std::unique_ptr<ParameterNode>> children);

    ParameterGroup* asGroup() noexcept override { return this; }
    const ParameterGroup* asGroup() const noexcept override { return this; }
    virtual bool isTree() const noexcept { return false; }

    const std::vector<std::unique_ptr<ParameterNode>>& children() const noexcept { return children_; }
    // The first child with that identifier; null when none.
    ParameterNode* child(std::string_view identifier) const noexcept;
    Parameter* parameter(std::string_view identifier) const noexcept;
    ParameterGroup* group(std::string_view identifier) const noexcept;
    // Follows identifiers separated by "." from this group down; null when a step is missing.
    ParameterNode* nodeForKeyPath(std::string_view keyPath) const noexcept;
    Parameter* parameterForKeyPath(std::string_view keyPath) const noexcept;

    // Every parameter below this group, depth first in child order.
    const std::vector<Parameter*>& allParameters() const noexcept { return allParameters_; }

private:
    std::vector<std::unique_ptr<ParameterNode>> children_;
    std::vector<Parameter*> allParameters_;
};

}  // namespace plat

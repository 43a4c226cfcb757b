// Root of a unit's parameters: a group without identifier whose parameters are also found by
// address. The factories make the nodes a unit publishes; a tree is shared (the unit, its
// editor and the MIDI mapper hold it) and its shape is fixed once made.
#pragma once

#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterGroup.h"
#include "platform/audio/ParameterTypes.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

class ParameterTree final : public ParameterGroup {
public:
    explicit ParameterTree(std::vector<std::unique_ptr<ParameterNode>> children);

    bool isTree() const noexcept override { return true; }

    // The first parameter in tree order with that address; null when none.
    Parameter* parameterWithAddress(ParameterAddress address) const noexcept;

    static std::unique_ptr<Parameter> createParameter(std::string identifier, std::string displayName,
                                                      ParameterAddress address, ParameterValue minValue,
                                                      ParameterValue maxValue, ParameterUnit unit,
                                                      std::string unitName = {}, ParameterFlags flags = 0,
                                                      std::vector<std::string> valueStrings = {},
                                                      std::vector<ParameterAddress> dependentParameters = {});
    static std::unique_ptr<ParameterGroup> createGroup(std::string identifier, std::string displayName,
                                                       std::vector<std::unique_ptr<ParameterNode>> children);
    static std::shared_ptr<ParameterTree> createTree(std::vector<std::unique_ptr<ParameterNode>> children);

private:
    std::unordered_map<ParameterAddress, Parameter*> byAddress_;
};

// Children list from separately made nodes: makeParameterNodes(std::move(gain), std::move(group)).
template <class... Nodes>
std::vector<std::unique_ptr<ParameterNode>> makeParameterNodes(std::unique_ptr<Nodes>... nodes) {
    std::vector<std::unique_ptr<ParameterNode>> list;
    list.reserve(sizeof...(nodes));
    (list.push_back(std::move(nodes)), ...);
    return list;
}

}  // namespace plat

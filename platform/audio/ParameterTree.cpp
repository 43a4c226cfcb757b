/*
 * Adds an address index to the root group and supplies factories for the nodes. Parameters and
 * groups come out as unique pointers, ready to be moved into the children of the next level up,
 * and createTree closes the structure. The index holds plain pointers to nodes the tree owns, so a
 * parameter found through it is valid only while the tree lives.
 */
#include "platform/audio/ParameterTree.h"

namespace plat {

ParameterTree::ParameterTree(std::vector<std::unique_ptr<ParameterNode>> children)
    : ParameterGroup({}, {}, std::move(children)) {
    byAddress_.reserve(allParameters().size());
    // The base constructor has already filled allParameters(). try_emplace keeps the first entry:
    // if two parameters have address 7, the earlier one in tree order is found by address, the
    // later one only by identifier, key path or the full list.
    for (Parameter* p : allParameters()) byAddress_.try_emplace(p->address(), p);
}

Parameter* ParameterTree::parameterWithAddress(ParameterAddress address) const noexcept {
    const auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : it->second;
}

std::unique_ptr<Parameter> ParameterTree::createParameter(std::string identifier, std::string displayName,
                                                          ParameterAddress address, ParameterValue minValue,
                                                          ParameterValue maxValue, ParameterUnit unit,
                                                          std::string unitName, ParameterFlags flags,
                                                          std::vector<std::string> valueStrings,
                                                          std::vector<ParameterAddress> dependentParameters) {
    return std::make_unique<Parameter>(std::move(identifier), std::move(displayName), address, minValue, maxValue, unit,
                                       std::move(unitName), flags, std::move(valueStrings),
                                       std::move(dependentParameters));
}

std::unique_ptr<ParameterGroup> ParameterTree::createGroup(std::string identifier, std::string displayName,
                                                           std::vector<std::unique_ptr<ParameterNode>> children) {
    return std::make_unique<ParameterGroup>(std::move(identifier), std::move(displayName), std::move(children));
}

std::shared_ptr<ParameterTree> ParameterTree::createTree(std::vector<std::unique_ptr<ParameterNode>> children) {
    return std::make_shared<ParameterTree>(std::move(children));
}

}  // namespace plat

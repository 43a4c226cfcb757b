// The screens tessaryn-snapshot can render, by name: each builds its view tree for a size.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace snapshot {

struct Screen {
    std::string name;
    std::string description;
    plat::Size defaultSize;
    std::function<std::shared_ptr<plat::View>(plat::Size)> build;
};

class SnapshotScreens {
public:
    static const std::vector<Screen>& all();
    static const Screen* find(const std::string& name);
};

}  // namespace snapshot

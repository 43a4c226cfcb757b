// Shared pieces of the panel tests: a unit with a small parameter tree (routing amounts named
// "<source> > <destination>" and plain parameters), a window with a scene for presenting, and a
// parameter look-up by identifier, and presenting a popover.
#pragma once

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace panelstest {

struct ParameterSpec {
    std::string identifier;
    std::string displayName;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float value = 0.0f;
};

class PanelsTestUnit : public QXAudioUnit {
public:
    // Top-level parameters, then (when groupName is set) the group's parameters.
    PanelsTestUnit(const std::vector<ParameterSpec>& top, const std::string& groupName = {},
                   const std::vector<ParameterSpec>& grouped = {})
        : QXAudioUnit(plat::ComponentDescription{}) {
        plat::ParameterAddress address = 1;
        auto make = [&address](const ParameterSpec& s) {
            return plat::ParameterTree::createParameter(s.identifier, s.displayName, address++, s.minimum, s.maximum,
                                                        plat::ParameterUnit::Generic, {}, 0, {});
        };
        std::vector<std::unique_ptr<plat::ParameterNode>> nodes;
        for (const auto& s : top) nodes.push_back(make(s));
        if (!groupName.empty()) {
            std::vector<std::unique_ptr<plat::ParameterNode>> children;
            for (const auto& s : grouped) children.push_back(make(s));
            nodes.push_back(plat::ParameterTree::createGroup(groupName, groupName, std::move(children)));
        }
        setParameterTree(plat::ParameterTree::createTree(std::move(nodes)));
        for (const auto& s : top) parameter(s.identifier)->setValue(s.value);
        for (const auto& s : grouped) parameter(s.identifier)->setValue(s.value);
    }

    plat::Parameter* parameter(const std::string& identifier) const {
        for (plat::Parameter* p : parameterTree()->allParameters())
            if (p->identifier() == identifier) return p;
        return nullptr;
    }
};

// A window whose scene shows the controller, so it can present popovers.
struct PanelsTestWindow {
    explicit PanelsTestWindow(std::shared_ptr<plat::ViewController> root, plat::Size size = {800, 500})
        : window(std::make_shared<plat::Window>(plat::Rect{{0, 0}, size})), scene(window) {
        scene.setRootViewController(std::move(root));
        window->layoutIfNeeded();
    }
    std::shared_ptr<plat::Window> window;
    plat::WindowScene scene;
};

// Presents the controller as a popover of the given size from a small rectangle of the root's
// view, without animation, and lays it out.
inline void presentPopover(plat::ViewController& root, const std::shared_ptr<plat::ViewController>& popover, plat::Size size) {
    popover->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    popover->popoverPresentationController()->setSourceView(&root.view());
    popover->popoverPresentationController()->setSourceRect(plat::Rect{10, 10, 20, 20});
    popover->setPreferredContentSize(size);
    root.present(popover, false);
    popover->view().layoutIfNeeded();
}

}  // namespace panelstest

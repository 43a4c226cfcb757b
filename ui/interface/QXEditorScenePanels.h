// The three panel containers an editor scene puts behind its instrument: the preset browser's
// (seen, not touched, until the editor opens it), the settings' and the matrix's (hidden).
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"
#include "ui/interface/QXSceneColors.h"

#include <memory>

struct QXEditorScenePanels {
    std::shared_ptr<plat::View> presets;
    std::shared_ptr<plat::View> settings;
    std::shared_ptr<plat::View> matrix;

    // Adds them to root first, so the instrument added next stands in front of them.
    static QXEditorScenePanels add(plat::View& root, plat::Rect content) {
        QXEditorScenePanels p{std::make_shared<plat::View>(content), std::make_shared<plat::View>(content),
                              std::make_shared<plat::View>(content)};
        p.presets->setUserInteractionEnabled(false);
        p.settings->setHidden(true);
        p.matrix->setHidden(true);
        for (auto& c : {p.presets, p.settings, p.matrix}) {
            c->setBackgroundColor(QXSceneColors::kPanel);
            root.addSubview(c);
        }
        return p;
    }
};

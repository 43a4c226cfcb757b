// The editor's oscilloscope: made inside its LCD container, fed from the render thread.
#pragma once

#include "platform/audio/BufferList.h"
#include "platform/ui/graphics/Color.h"

#include <memory>

namespace plat {
class View;
}
class QXScopeView;

namespace QXAUViewControllerScope {
// A clear scope inset 5 points in the container, drawn in the tint, resizing with it.
std::shared_ptr<QXScopeView> make(plat::View& container, const plat::Color& lineColor);
// Render thread: the scope copies the left channel at once; nothing is kept.
void feed(QXScopeView* scope, const plat::BufferList& buffers, int frames) noexcept;
void setHz(QXScopeView* scope, float hz) noexcept;
}  // namespace QXAUViewControllerScope

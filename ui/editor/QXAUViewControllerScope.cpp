/*
 * Builds the editor's scope view and passes buffers and rates on to it, ignoring a null scope.
 * When the scope widget's header cannot be found, the same three functions compile to stubs, so
 * callers need no conditional code.
 */
#include "ui/editor/QXAUViewControllerScope.h"

#include "platform/ui/view/View.h"

#if __has_include("ui/controls/QXScopeView.h")
#include "ui/controls/QXScopeView.h"
#define QX_EDITOR_HAS_SCOPE 1
#else
#define QX_EDITOR_HAS_SCOPE 0
#endif

namespace QXAUViewControllerScope {

#if QX_EDITOR_HAS_SCOPE
std::shared_ptr<QXScopeView> make(plat::View& container, const plat::Color& lineColor) {
    constexpr double kInset = 5.0;
    const plat::Rect b = container.bounds();
    // In the container's own coordinates, 5 points in from each side: bounds of 100 by 60 at 0, 0
    // give 90 by 50 at 5, 5.
    auto scope = std::make_shared<QXScopeView>(
        plat::Rect{b.origin.x + kInset, b.origin.y + kInset, b.size.width - 2 * kInset, b.size.height - 2 * kInset});
    scope->setBackgroundColor(plat::Color::clear());
    scope->setLineColor(lineColor);
    container.addSubview(scope);
    return scope;
}

void feed(QXScopeView* scope, const plat::BufferList& buffers, int frames) noexcept {
    if (scope) scope->setBuffer(&buffers, frames);
}

void setHz(QXScopeView* scope, float hz) noexcept {
    if (scope) scope->setHz(hz);
}
#else
std::shared_ptr<QXScopeView> make(plat::View&, const plat::Color&) { return nullptr; }
void feed(QXScopeView*, const plat::BufferList&, int) noexcept {}
void setHz(QXScopeView*, float) noexcept {}
#endif

}  // namespace QXAUViewControllerScope

#undef QX_EDITOR_HAS_SCOPE

/*
 * Asks a delegate for a menu when its view gets a secondary click or, if wanted, a long press.
 * attach() hooks both triggers to requestMenu(), and detach() unhooks them.
 */
#include "platform/ui/view/ContextMenuInteraction.h"

#include "platform/ui/view/LongPressGestureRecognizer.h"
#include "platform/ui/view/View.h"

namespace plat {

ContextMenuInteraction::ContextMenuInteraction(ContextMenuInteractionDelegate* delegate) : delegate_(delegate) {}

// The handlers left on the view capture this object, so they must go before it does.
ContextMenuInteraction::~ContextMenuInteraction() { detach(); }

// A view owned by a shared_ptr is followed weakly and gives null once it is gone. Any other view
// is a raw pointer and must outlive the attachment.
View* ContextMenuInteraction::view() const { return shared_ ? viewWeak_.lock().get() : view_; }

void ContextMenuInteraction::attach(View& view, bool longPress) {
    // Frees the previous view first, so that one view at a time holds the handlers.
    detach();
    view_ = &view;
    viewWeak_ = view.weak_from_this();
    shared_ = !viewWeak_.expired();
    view.setSecondaryClickHandler([this](View&, Point location) { requestMenu(location); });
    if (longPress) {
        longPress_ = std::make_shared<LongPressGestureRecognizer>();
        longPressTarget_ = longPress_->addTarget([this](GestureRecognizer& g) {
            // Acting on began alone makes one request per press, not one for each later change of
            // state.
            if (g.state() == GestureState::began) requestMenu(g.locationIn(this->view()));
        });
        view.addGestureRecognizer(longPress_);
    }
}

void ContextMenuInteraction::detach() {
    longPressTarget_.cancel();
    // Looked up before the fields below are reset, as view() depends on them.
    if (View* v = view()) {
        v->setSecondaryClickHandler({});
        if (longPress_) v->removeGestureRecognizer(longPress_.get());
    }
    longPress_.reset();
    view_ = nullptr;
    viewWeak_.reset();
    shared_ = false;
}

bool ContextMenuInteraction::requestMenu(Point location) {
    // Cleared first, so a request without a delegate, or one it declines, leaves no earlier menu
    // behind and returns false.
    presented_.reset();
    if (delegate_) presented_ = delegate_->configurationForMenuAtLocation(*this, location);
    return presented_.has_value();
}

}  // namespace plat

// Puts view controllers in a window: the root controller's view fills it, and what is
// presented lies above in layers: full-screen and over-full-screen controllers fill the
// window, sheets and alerts float centred over a dimmed window, popovers point at their
// anchor with an arrow, and a click outside a popover (except on its passthrough views)
// closes it; Escape closes the top presentation. A resize lays everything out again and hands the new traits down.
#pragma once

#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/view/Window.h"

#include <functional>
#include <memory>
#include <vector>

namespace plat {

class WindowScene : public ViewHost {
public:
    explicit WindowScene(std::shared_ptr<Window> window);
    // A scene that does not keep the window alive (its owner goes before the window).
    explicit WindowScene(Window& window);
    WindowScene(const WindowScene&) = delete;
    WindowScene& operator=(const WindowScene&) = delete;
    ~WindowScene();

    static WindowScene* forWindow(const Window* window);
    // Lets go of the window without touching its views, for a window that is going away: the
    // controllers keep their views, the window forgets the scene.
    void detachFromWindow();

    Window& window() const { return *window_; }
    void setRootViewController(std::shared_ptr<ViewController> root);
    ViewController* rootViewController() const { return root_.get(); }
    TraitCollection traitCollection() const;
    // The controller shown on top: the last presented, else the root.
    ViewController* topViewController() const;
    // The popover chrome or the card of a presented controller (null when not presented here).
    View* presentationView(const ViewController& presented) const;

    static constexpr double kTransitionDuration = 0.3;
    static constexpr double kDimmingAlpha = 0.4;

    // Called by view controllers.
    void present(ViewController& presenter, std::shared_ptr<ViewController> presented, bool animated,
                 std::function<void()> completion);
    void dismiss(ViewController& presenter, bool animated, std::function<void()> completion);
    // Ends the dismissals still animating at once, as when their animations run out: a
    // presentation asked meanwhile comes after them.
    void completeDismissals();
    void layoutPresentations();
    // A click outside the popover of presented: asks its delegate, then dismisses it.
    void dismissPopoverFromOutside(ViewController& presented);
    // Escape on the top presentation: a popover closes as from a click outside, an alert through
    // its cancel action (one with actions but no cancel stays), anything else closes its own way
    // (closeForEscape) or is dismissed.
    void escapePresentation(ViewController& presented);
    // The top presentation takes the keyboard focus unless a view inside it has it.
    void focusTopPresentation();

protected:
    void hostedViewWillLayoutSubviews() override;

private:
    struct Presentation {
        std::shared_ptr<ViewController> presented;
        ViewController* presenter;
        ModalPresentationStyle style;  // after adaptation
        std::shared_ptr<View> layer;   // the full-window layer holding it
        std::shared_ptr<View> card;    // the chrome around the content (the content itself when full screen)
    };
    void layout(Presentation& p);
    static bool coversPresenter(ModalPresentationStyle style);

    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
    std::vector<Presentation> presentations_;
    // The ends of animated dismissals not yet run (each runs once, from here or its animation).
    std::vector<std::shared_ptr<std::function<void()>>> dismissing_;
    Size lastSize_;
    bool detached_ = false;
};

}  // namespace plat

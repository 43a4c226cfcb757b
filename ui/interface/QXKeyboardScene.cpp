/*
 * Lays out a toolbar of keyboard buttons above an on-screen keyboard and offers the result as a
 * controller or as a storyboard scene. A table describes each button by title, keyboard method
 * and, for toggles, the flag it starts from; the builder walks that table once to create, place
 * and connect the buttons. The root view owns the connections and redoes the split between toolbar
 * and keyboard when it is laid out. The controller is a plain one, so callers reach the parts
 * through its outlets.
 */
#include "ui/interface/QXKeyboardScene.h"

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <algorithm>
#include <string>
#include <vector>

namespace QXKeyboardScene {
namespace {

using plat::Rect;

// With eleven buttons the row ends at 6 + 11 * 72 + 10 * 4 + 2 * 12 = 862, inside the default
// width of 960. Positions are fixed when the scene is built, so a wider button or a longer table
// has to be checked against that width.
constexpr double kKeyboardSceneButtonWidth = 72.0;
constexpr double kKeyboardSceneButtonGap = 4.0;
constexpr double kKeyboardScenePadding = 6.0;

using KeyboardSceneAction = void (QXKeyboardView::*)(plat::Control&);

// One toolbar entry. A toggle must have a state function, because the builder calls it without a
// null check; a push button leaves it null.
struct KeyboardSceneButton {
    const char* title;
    KeyboardSceneAction action;
    bool toggle;
    // The keyboard flag a toggle starts from; null for a push button.
    bool (*state)(const QXKeyboardView&);
};

// The order here is the order on screen and in the "toolbarButtons" collection. The wider gaps
// follow octaveUp and toggleChordMemory themselves, so moving either entry moves its gap too.
const KeyboardSceneButton kKeyboardSceneButtons[] = {
    {"OCT \xE2\x88\x92", &QXKeyboardView::octaveDown, false, nullptr},
    {"OCT +", &QXKeyboardView::octaveUp, false, nullptr},
    {"GLIDE", &QXKeyboardView::toggleGlide, true, [](const QXKeyboardView& k) { return k.glideEnabled; }},
    {"SLIDE", &QXKeyboardView::toggleSlide, true, [](const QXKeyboardView& k) { return k.slideEnabled; }},
    {"PRESSURE", &QXKeyboardView::togglePressure, true, [](const QXKeyboardView& k) { return k.pressureEnabled; }},
    {"VELOCITY", &QXKeyboardView::toggleVelocity, true, [](const QXKeyboardView& k) { return k.velocityEnabled; }},
    {"MPE", &QXKeyboardView::toggleMPEMode, true, [](const QXKeyboardView& k) { return k.mpeEnabled; }},
    {"LATCH", &QXKeyboardView::toggleLatch, true, [](const QXKeyboardView& k) { return k.latchEnabled(); }},
    {"REPEAT", &QXKeyboardView::toggleNoteRepeat, true, [](const QXKeyboardView& k) { return k.noteRepeatEnabled(); }},
    {"CHORD", &QXKeyboardView::toggleChordMemory, true, [](const QXKeyboardView& k) { return k.chordMemoryEnabled(); }},
    {"PANIC", &QXKeyboardView::panic, false, nullptr},
};

// The scene's root: lays the toolbar along the top and the keyboard below it, and owns the
// buttons' action registrations.
class KeyboardSceneRootView : public plat::View {
public:
    using View::View;
    // Both views stay null until the builder has finished its loop, so a layout pass before that
    // leaves their frames alone.
    std::shared_ptr<plat::View> toolbar;
    std::shared_ptr<QXKeyboardView> keyboard;
    std::vector<plat::RegistrationToken> actions;

    // Keeps the toolbar at 36 points and gives the keyboard the rest: 236 high leaves 200. A root
    // lower than the toolbar would give a negative height, for example 20 - 36 = -16, which is
    // clamped to 0.
    void layoutSubviews() override {
        const plat::Size s = bounds().size;
        if (toolbar) toolbar->setFrame({0, 0, s.width, kToolbarHeight});
        if (keyboard) keyboard->setFrame({0, kToolbarHeight, s.width, std::max(0.0, s.height - kToolbarHeight)});
    }
};

void buildKeyboardScene(plat::ViewController& vc) {
    const plat::Size size = kDefaultSize;
    auto root = std::make_shared<KeyboardSceneRootView>(Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(QXSceneColors::kBackground);
    root->setTintColor(QXSceneColors::kMain);

    auto toolbar = std::make_shared<plat::View>(Rect{0, 0, size.width, kToolbarHeight});
    toolbar->setBackgroundColor(QXSceneColors::kPanel);
    toolbar->setBorder(1.0, QXSceneColors::kPanelEdge);
    auto keyboard = std::make_shared<QXKeyboardView>(Rect{0, kToolbarHeight, size.width, size.height - kToolbarHeight});
    root->addSubview(keyboard);
    root->addSubview(toolbar);
    // Called by hand because the view is made in code and no nib loads it. It comes before the
    // button loop, which reads the keyboard's flags.
    keyboard->awakeFromNib();
    // A raw pointer that owns nothing; the root holds the toolbar, both as a subview and as a
    // member.
    keyboard->toolbarView = toolbar.get();

    std::vector<std::shared_ptr<plat::View>> buttons;
    double x = kKeyboardScenePadding;
    // The same padding above and below the buttons: 36 - 2 * 6 = 24.
    const double h = kToolbarHeight - 2 * kKeyboardScenePadding;
    // The handlers hold the keyboard weakly, so a button's registration does not keep it alive.
    // Once it is gone, a tap does nothing.
    std::weak_ptr<QXKeyboardView> weakKeyboard = keyboard;
    for (const KeyboardSceneButton& button : kKeyboardSceneButtons) {
        auto b = std::make_shared<QXButton>(Rect{x, kKeyboardScenePadding, kKeyboardSceneButtonWidth, h});
        b->setTitle(std::string(button.title));
        b->titleLabel()->setFont(plat::Font::systemFont(11, plat::FontWeight::semibold));
        if (button.toggle) {
            b->setType(1);
            // Read once, so the button agrees with the keyboard at the start. Later changes of the
            // flag are not followed by this line.
            b->setSelected(button.state(*keyboard));
        }
        const KeyboardSceneAction action = button.action;
        // The token is stored in the root so that the registration lasts as long as the scene's
        // view, beyond this function.
        root->actions.push_back(
            b->addTarget(plat::ControlEvent::touchUpInside, [weakKeyboard, action](plat::Control& sender, const plat::Event*) {
                if (auto k = weakKeyboard.lock()) ((*k).*action)(sender);
            }));
        toolbar->addSubview(b);
        buttons.push_back(b);
        // Each step is 76, with 12 more after a group: the octave buttons stand at 6 and 82, GLIDE
        // at 82 + 76 + 12 = 170, CHORD at 702 and PANIC at 790.
        x += kKeyboardSceneButtonWidth + kKeyboardSceneButtonGap;
        // Octave buttons, playing aids and panic form three groups.
        if (button.action == &QXKeyboardView::octaveUp || button.action == &QXKeyboardView::toggleChordMemory)
            x += 3 * kKeyboardSceneButtonGap;
    }
    root->toolbar = toolbar;
    root->keyboard = keyboard;
    vc.setOutlet("keyboardView", keyboard);
    vc.setOutlet("toolbarView", toolbar);
    vc.setOutletCollection("toolbarButtons", std::move(buttons));
    vc.setView(root);
}

}  // namespace

std::shared_ptr<plat::ViewController> makeKeyboardController() {
    auto c = std::make_shared<plat::ViewController>();
    c->setTitle("Keyboard");
    // The builder receives the controller it works on, so the closure need not capture the shared
    // pointer and form an ownership cycle.
    c->setViewBuilder([](plat::ViewController& vc) { buildKeyboardScene(vc); });
    return c;
}

void registerScenes() {
    plat::Storyboard::registerScene(kStoryboard,
                                    {kKeyboardScene, [](const plat::Storyboard&) { return makeKeyboardController(); }, {}});
    plat::Storyboard::setInitialScene(kStoryboard, kKeyboardScene);
}

}  // namespace QXKeyboardScene

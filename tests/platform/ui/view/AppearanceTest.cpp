/*
 * Checks default settings registered for a class and run on views as they enter a window. Settings
 * for a base class also reach its subclasses, and where two share a key the more derived class
 * decides. The knobs record what was applied to them, and the registry is shared by the process,
 * so it is emptied after each test.
 */
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

class Knob : public Control {
public:
    using Control::Control;
    // Zero means that no font setting has run.
    double fontSize = 0.0;
    std::string label;
};
class ModernKnob : public Knob {
public:
    using Knob::Knob;
};
// Has no setting of its own in the test, so it shows that the nearest base class wins: 13 from
// ModernKnob, not 11 from Knob.
class VintageKnob : public ModernKnob {
public:
    using ModernKnob::ModernKnob;
};

class AppearanceTest : public ::testing::Test {
protected:
    void TearDown() override { Appearance::clearAll(); }
};

TEST_F(AppearanceTest, ReplaysOnEnteringAWindowWithTheSubclassWinning) {
    // Set in the order that would let the base win if order of setting decided.
    Appearance::set<ModernKnob>("font", [](ModernKnob& k) { k.fontSize = 13; });
    Appearance::set<Knob>("font", [](Knob& k) { k.fontSize = 11; });
    Appearance::set<Knob>("label", [](Knob& k) { k.label = "knob"; });
    Appearance::set<View>("tint", [](View& v) { v.setTintColor(Color::rgb(1, 0, 0)); });

    auto knob = std::make_shared<Knob>();
    auto modern = std::make_shared<ModernKnob>();
    auto vintage = std::make_shared<VintageKnob>();
    auto holder = std::make_shared<View>();
    holder->addSubview(knob);
    holder->addSubview(modern);
    holder->addSubview(vintage);
    EXPECT_EQ(knob->fontSize, 0.0);  // nothing until the views enter a window

    auto window = std::make_shared<Window>(Rect{0, 0, 10, 10});
    // The knobs sit one level down, so entering the window has to reach the whole subtree.
    window->addSubview(holder);
    struct Case {
        const Knob* view;
        double fontSize;
    };
    for (const Case& c : {Case{knob.get(), 11}, Case{modern.get(), 13}, Case{vintage.get(), 13}}) {
        EXPECT_EQ(c.view->fontSize, c.fontSize);
        EXPECT_EQ(c.view->label, "knob");
        EXPECT_EQ(c.view->ownTintColor(), Color::rgb(1, 0, 0));
    }

    // A later setting replaces the earlier one for that class; views get it on their next entry.
    Appearance::set<Knob>("font", [](Knob& k) { k.fontSize = 9; });
    EXPECT_EQ(knob->fontSize, 11.0);
    // Leaving and coming back is what counts as a new entry; changing the setting alone left the
    // value at 11.
    knob->removeFromSuperview();
    window->addSubview(knob);
    EXPECT_EQ(knob->fontSize, 9.0);
    // Clears the settings of Knob only. The tint was set for View, so a new knob still receives
    // it.
    Appearance::clear<Knob>();
    auto fresh = std::make_shared<Knob>();
    window->addSubview(fresh);
    EXPECT_EQ(fresh->fontSize, 0.0);
    EXPECT_TRUE(fresh->ownTintColor().has_value());
}

}  // namespace

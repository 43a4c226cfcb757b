// The button: toggle and momentary tracking and their writes, binding and the observer with the
// status label, info and mapping modes, the drawn body by style, the background image view and
// the shadow view.
#include "ui/controls/QXButton.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/widgets/ImageView.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXPictureCache.h"

#include <gtest/gtest.h>

namespace {

using controls_test::AutomationLog;
using controls_test::makeParameter;
using plat::ParameterUnit;

// Follows the button from touches to parameter writes, and from parameter changes back to
// selection and status text, then checks the info and mapping modes and the drawing. Window tests
// share a fixture that adds a button at a known place, so one touch point hits its middle. Tests
// of binding, titles and drawing often use a bare button without a window and a recording context.
// The mapper, the appearance settings and the picture cache's build counter are shared beyond a
// single button, so the tests that use them clean up or compare with an earlier count.
class ButtonTestModeDelegate : public QXButtonInfoDelegate, public QXButtonMappingDelegate {
public:
    void buttonDidReceiveTouch(QXButton&) override { log.push_back("info"); }
    void buttonDidSelectForMapping(QXButton&) override { log.push_back("mapping"); }
    std::vector<std::string> log;
};

class QXButtonTest : public ::testing::Test {
protected:
    // A 60 x 30 button at (100, 100), titled so its body draws.
    std::shared_ptr<QXButton> addButton(std::int64_t type, std::int64_t style = 0) {
        // The style is handed over in the decoded state at construction, while type and title go
        // through setters. The second decoded value is an optional colour, left empty here.
        auto b = std::make_shared<QXButton>(plat::Rect{100, 100, 60, 30}, QXButton::Decoded{style, std::nullopt});
        b->setType(type);
        b->setTitle(std::string("GO"));
        b->awakeFromNib();
        window.window().addSubview(b);
        return b;
    }
    // Moves the virtual clock. Zero seconds is enough to deliver queued parameter changes; the
    // status text needs real amounts to expire.
    void advance(double s) { plat::MainQueue::main().advanceBy(s); }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 400}};
};

// --- Tracking -----------------------------------------------------------------------------

TEST_F(QXButtonTest, ToggleFlipsAtTouchUpAndMomentaryHoldsWhileDownWritingEachState) {
    enum End { upInside, upOutsideAfterDrag, cancel };
    struct Case {
        std::int64_t type;
        End end;
        bool selectedWhileDown, selectedAfter;
        std::vector<std::string> writes;
    };
    // A toggle changes once, on release, so its log holds one write. A momentary button writes 1
    // on touch down and 0 however the touch ends. A cancel leaves a toggle as it was, with no
    // write.
    const Case cases[] = {
        {QXButton::kToggle, upInside, false, true, {"value 1"}},
        // endTracking runs for releases outside too: a dragged-off toggle still toggles.
        {QXButton::kToggle, upOutsideAfterDrag, false, true, {"value 1"}},
        {QXButton::kToggle, cancel, false, false, {}},
        {QXButton::kMomentary, upInside, true, false, {"value 1", "value 0"}},
        {QXButton::kMomentary, upOutsideAfterDrag, true, false, {"value 1", "value 0"}},
        // A cancelled press lets go too, so the parameter does not stay at 1.
        {QXButton::kMomentary, cancel, true, false, {"value 1", "value 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " end " << c.end);
        auto p = makeParameter(0, 1, ParameterUnit::Boolean, 0);
        auto b = addButton(c.type);
        b->setAuParameter(p.get(), true);
        // Attached after binding, so the log holds what the touches cause and nothing from the
        // binding itself.
        AutomationLog log(*p);
        window.touchDown(1, {130, 115});
        EXPECT_EQ(b->isSelected(), c.selectedWhileDown);
        if (c.end == upInside) window.touchUp(1, {130, 115});
        if (c.end == upOutsideAfterDrag) {
            // The point is far outside the button but still inside the 400 x 400 window.
            window.touchMove(1, {390, 390});
            window.touchUp(1, {390, 390});
        }
        if (c.end == cancel) window.touchCancel(1, {130, 115});
        EXPECT_EQ(b->isSelected(), c.selectedAfter);
        EXPECT_EQ(log.events, c.writes);
        // The next case puts its button at the same place, so this one has to leave first.
        b->removeFromSuperview();
    }
}

TEST_F(QXButtonTest, SecondPressOfABoundToggleWritesZero) {
    auto p = makeParameter(0, 1, ParameterUnit::Boolean, 0);
    auto b = addButton(QXButton::kToggle);
    b->setAuParameter(p.get(), true);
    // The first tap selects and writes 1. The second starts from the selected state, so it must
    // write 0 and not repeat the 1.
    window.tap({130, 115});
    EXPECT_EQ(p->value(), 1.0f);
    window.tap({130, 115});
    EXPECT_EQ(p->value(), 0.0f);
    EXPECT_FALSE(b->isSelected());
}

// --- Binding and observer -------------------------------------------------------------------

TEST_F(QXButtonTest, BindingShowsTheStateTheValueReadsAsAndReplacesNonBinaryValues) {
    struct Case {
        float value;
        bool write;
        bool selected;
        float after;
        std::vector<std::string> writes;
    };
    // A value that is exactly 0 or 1 is left alone, so nothing is logged. With the write flag 0.5
    // reads as off and becomes 0, and 3.7 reads as on and becomes 1.
    const Case cases[] = {
        {1.0f, true, true, 1.0f, {}},
        {0.0f, true, false, 0.0f, {}},
        {0.5f, true, false, 0.0f, {"value 0"}},
        {0.5f, false, false, 0.5f, {}},  // no write flag: the value stays
        {3.7f, true, true, 1.0f, {"value 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " write " << c.write);
        // The range up to 4 lets the parameter hold 3.7, which a range of 0 to 1 would not cover.
        auto p = makeParameter(0, 4, ParameterUnit::Generic, c.value);
        // The log has to be attached before binding here, because the replacing write happens
        // inside setAuParameter.
        AutomationLog log(*p);
        QXButton b({0, 0, 60, 30});
        b.setAuParameter(p.get(), c.write);
        EXPECT_EQ(b.isSelected(), c.selected);
        EXPECT_EQ(p->value(), c.after);
        EXPECT_EQ(log.events, c.writes);
        // The second argument governs observing as well as writing, so an unflagged button does
        // not follow later changes.
        EXPECT_EQ(b.isObservingParameter(), c.write);
    }
    // The plain setter only stores the reference.
    auto p = makeParameter(0, 1, ParameterUnit::Boolean, 1);
    QXButton b({0, 0, 60, 30});
    // The parameter is at 1, yet the button stays unselected: this overload does not read the
    // value.
    b.setAuParameter(p.get());
    EXPECT_EQ(b.auParameter(), p.get());
    EXPECT_FALSE(b.isSelected());
    EXPECT_FALSE(b.isObservingParameter());
}

TEST_F(QXButtonTest, ObservedValuesSelectAndShowTheStatusTextForTwoSeconds) {
    auto p = makeParameter(0, 1, ParameterUnit::Boolean, 0);
    auto status = std::make_shared<QXLabel>();
    status->setText(std::string("Preset"));
    auto b = addButton(QXButton::kToggle);
    b->setDisplayLabel(status);
    b->setAuParameter(p.get(), true);
    // This change selects the button without a touch, which is why the tap below turns it off and
    // writes 0.
    p->setValue(1.0f);  // from elsewhere
    advance(0);
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(status->text(), "Cutoff: ON");
    // The button's own write comes back through its observer too.
    window.tap({130, 115});
    advance(0);
    EXPECT_EQ(p->value(), 0.0f);
    EXPECT_EQ(status->text(), "Cutoff: OFF");
    // The clock stood still between the two messages, so 2.1 seconds passes the two second limit
    // of both. The label must return to "Preset", the text from before the first message, not to
    // "Cutoff: ON", which the second one replaced.
    advance(2.1);
    EXPECT_EQ(status->text(), "Preset");
    // A plain label keeps the text.
    auto plain = std::make_shared<plat::Label>();
    b->setDisplayLabel(plain);
    p->setValue(1.0f);
    // Three seconds is past the limit at which a QXLabel would have gone back to its old text.
    advance(3);
    EXPECT_EQ(plain->text(), "Cutoff: ON");
}

// --- Modes --------------------------------------------------------------------------------

TEST_F(QXButtonTest, ModeTouchesGoToTheirDelegateFirstAndNeitherPressNorWrite) {
    struct Case {
        bool info, mapping;
        std::int64_t type;
        std::vector<std::string> heard;
    };
    // Both button types are needed, since a momentary one would react on touch down and a toggle
    // on release. With both modes on, the info delegate alone hears the touch.
    const Case cases[] = {
        {true, false, QXButton::kMomentary, {"info"}},
        {true, true, QXButton::kMomentary, {"info"}},
        {false, true, QXButton::kMomentary, {"mapping"}},
        {true, false, QXButton::kToggle, {"info"}},
        {false, true, QXButton::kToggle, {"mapping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.info << c.mapping << " type " << c.type);
        auto p = makeParameter(0, 1, ParameterUnit::Boolean, 0);
        auto b = addButton(c.type);
        b->setAuParameter(p.get(), true);
        ButtonTestModeDelegate modes;
        b->setInfoDelegate(&modes);
        b->setMappingDelegate(&modes);
        b->setInfoModeEnabled(c.info);
        b->setMappingModeEnabled(c.mapping);
        AutomationLog log(*p);
        window.touchDown(1, {130, 115});
        // Checked between down and up, because a momentary button that was wrongly pressed would
        // be unselected again after the release.
        EXPECT_FALSE(b->isSelected());
        window.touchUp(1, {130, 115});
        EXPECT_FALSE(b->isSelected());
        EXPECT_EQ(modes.log, c.heard);
        EXPECT_TRUE(log.events.empty());
        b->removeFromSuperview();
    }
}

TEST_F(QXButtonTest, ModesSaveTheTitleAndItsColourAndRestoreThem) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    // The mapper is one shared object, so the tree set on it here is released again at the end of
    // the test.
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setParameterTree(unit->parameterTree());
    plat::Parameter* mapped = nullptr;
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->identifier() == "lfoBPMSync") mapped = p;
    ASSERT_NE(mapped, nullptr);
    // Ties number 74 to the parameter's address, which is where the "74" in the cases comes from.
    mapper.setMapping(74, mapped->address());
    const plat::Color red = plat::Color::rgb(1, 0, 0);
    struct Case {
        bool bound;
        std::int32_t mappingAddress;
        std::string shown;
    };
    // Unbound, the button shows the mapping of its mappingAddress, not of address 0.
    // With neither a parameter nor an address of its own it has nothing to map and shows nothing.
    const Case cases[] = {{true, 0, "74"},
                          {false, static_cast<std::int32_t>(mapped->address()), "74"},
                          {false, 99999, "--"},
                          {false, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        QXButton b({0, 0, 60, 30});
        b.setTitle(std::string("SYNC"));
        b.setTitleColor(red);
        // In the bound case the button's own mapping address is 0, so the "74" it shows comes
        // through the parameter. Address 99999 has no mapping and shows "--".
        if (c.bound) b.setAuParameter(mapped, true);
        b.setMappingAddress(c.mappingAddress);
        b.setMappingModeEnabled(true);
        EXPECT_EQ(b.currentTitle(), c.shown);
        // While mapping is on, the title is black on a white body, which is the tint as long as no
        // other is set. Turning the mode off has to bring back both the text and the red.
        EXPECT_EQ(b.titleColorForState(plat::ControlState::normal), plat::Color::black());
        EXPECT_EQ(b.bodyFillColor(), plat::Color::whiteColor());
        b.setMappingModeEnabled(false);
        EXPECT_EQ(b.currentTitle(), "SYNC");
        EXPECT_EQ(b.titleColorForState(plat::ControlState::normal), red);
    }
    QXButton b({0, 0, 60, 30});
    b.setTitleColor(red);
    b.setMappingModeTintColor(plat::Color::systemCyan());
    b.setInfoModeEnabled(true);
    EXPECT_EQ(b.titleColorForState(plat::ControlState::normal), plat::Color::black());
    EXPECT_EQ(b.bodyFillColor(), plat::Color::whiteColor());  // info wins over mapping's tint
    // Mapping is switched on while info is still active, so the title is already black when
    // mapping saves its colour. Cyan appears as the body colour after info ends.
    b.setMappingModeEnabled(true);
    b.setInfoModeEnabled(false);
    EXPECT_EQ(b.bodyFillColor(), plat::Color::systemCyan());
    b.setMappingModeEnabled(false);
    // Both modes share one saved colour: mapping's save (black, set by info) is what returns.
    EXPECT_EQ(b.titleColorForState(plat::ControlState::normal), plat::Color::black());
    mapper.releaseParameterTree(unit->parameterTree().get());
}

// --- Drawing ------------------------------------------------------------------------------

TEST_F(QXButtonTest, BodyByStyleStateAndTitleFit) {
    struct Case {
        std::int64_t style;
        bool selected, enabled;
        std::string title;
        int fills, strokes, gradients;
    };
    // The body needs a title that fits the 60 wide button, and neither style 2 nor a selected,
    // disabled button draws one. Style 0 gives one fill and one outline; style 1 has no outline
    // but adds a second fill and a gradient.
    const Case cases[] = {
        {0, false, true, "GO", 1, 1, 0},
        {0, true, true, "GO", 1, 1, 0},
        {0, true, false, "GO", 0, 0, 0},  // selected and disabled: no body
        {1, false, true, "GO", 2, 0, 1},  // dark base, body, sheen
        {2, true, true, "GO", 0, 0, 0},
        {0, false, true, "A TITLE FAR TOO WIDE", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " " << c.title);
        QXButton b({0, 0, 60, 30}, QXButton::Decoded{c.style, std::nullopt});
        b.setTitle(c.title);
        b.setSelected(c.selected);
        b.setEnabled(c.enabled);
        b.setTintColor(plat::Color::rgb(0, 1, 0));
        plat::RecordingContext ctx({60, 30});
        b.draw(ctx, b.bounds());
        EXPECT_EQ(static_cast<int>(ctx.count("fill")), c.fills);
        EXPECT_EQ(static_cast<int>(ctx.count("stroke")), c.strokes);
        EXPECT_EQ(static_cast<int>(ctx.count("linearGradient")), c.gradients);
        // Only the two drawn bodies of style 0 have an outline to examine.
        if (c.style == 0 && c.strokes == 1) {
            const auto stroke = ctx.all("stroke").front();
            EXPECT_EQ(stroke.state.alpha, 0.5);
            EXPECT_EQ(stroke.state.lineWidth, 2.0);
            // Selected: outlined in the tint; not selected: in the fill colour (white 0.1 by default).
            EXPECT_EQ(stroke.color, c.selected ? plat::Color::rgb(0, 1, 0) : plat::Color::white(0.1, 1.0));
        }
    }
    // A background image is drawn in place of the body.
    QXButton pictured({0, 0, 60, 30});
    pictured.setBackgroundImage(plat::Image::named("led_orange"));
    plat::RecordingContext picture({60, 30});
    pictured.draw(picture, pictured.bounds());
    // The recorded image carries its name, so the test can tell that this picture was drawn and
    // that no body fill went with it.
    EXPECT_EQ(picture.count("fill"), 0u);
    ASSERT_EQ(picture.count("image"), 1u);
    EXPECT_EQ(picture.all("image").front().text, "led_orange");
    // The default colour is stored at the first drawing; a pressed body takes 0.75 of it.
    QXButton b({0, 0, 60, 30});
    EXPECT_FALSE(b.color());
    plat::RecordingContext ctx({60, 30});
    // Drawing is what fills in the default: the colour is empty before this call and white 0.1
    // after it.
    b.draw(ctx, b.bounds());
    EXPECT_EQ(b.color(), plat::Color::white(0.1, 1.0));
    EXPECT_EQ(b.inset(), (plat::Size{3, 3}));
    b.setSelected(true);
    // The 0.75 is applied as alpha, with the white level unchanged. A highlight colour, once set,
    // replaces this result altogether.
    EXPECT_EQ(b.bodyFillColor(), plat::Color::white(0.1, 0.75));
    b.setHighlightColor(plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(b.bodyFillColor(), plat::Color::rgb(1, 0, 0));
}

// Bodies come from shared pictures at scale 2: a body shows every change of colour and state,
// and buttons alike build no picture of their own.
TEST_F(QXButtonTest, BodyPicturesFollowColourAndState) {
    plat::OffscreenWindow sharp({400, 400}, 2.0);
    const plat::Color red = plat::Color::rgb(1, 0, 0), blue = plat::Color::rgb(0, 0, 1);
    // Compares the three colour channels and ignores alpha. The checks pass a wide tolerance of
    // 0.25, which leaves room for the sheen style 1 lays over its colour.
    auto near = [](const plat::Color& a, const plat::Color& b, double tolerance) {
        return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
               std::abs(a.blue - b.blue) <= tolerance;
    };
    for (const std::int64_t style : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "style " << style);
        auto b = std::make_shared<QXButton>(plat::Rect{20, 20, 80, 40}, QXButton::Decoded{style, std::nullopt});
        b->setTintColor(plat::Color::rgb(0, 1, 0));
        sharp.window().addSubview(b);
        // The button spans y 20 to 60 and its body is inset by 3, so y 23.2 falls on the outline
        // just inside the body's top edge, while y 50 is well within the fill.
        const plat::Point inside{60, 50}, edge{60, 23.2};
        // Going back to red after blue shows that a picture made earlier is found again by its
        // colour and that the last one used does not linger.
        for (const plat::Color& c : {red, blue, red}) {
            b->setColor(c);
            sharp.window().render();
            EXPECT_TRUE(near(sharp.snapshot().pixelAtPoint(inside), c, 0.25)) << c.red;
        }
        if (style == 0) {
            // Selected, the outline takes the tint.
            EXPECT_LT(sharp.snapshot().pixelAtPoint(edge).green, 0.1);
            b->setSelected(true);
            sharp.window().render();
            EXPECT_GT(sharp.snapshot().pixelAtPoint(edge).green, 0.3);
        }
        // Taken after the first button's last drawing, so the pictures the twin needs already
        // exist and a single new build would show up in the count.
        const unsigned builds = QXPictureCache::buildCount();
        auto twin = std::make_shared<QXButton>(plat::Rect{200, 20, 80, 40}, QXButton::Decoded{style, std::nullopt});
        twin->setTintColor(plat::Color::rgb(0, 1, 0));
        twin->setColor(red);
        // The twin must match in state too. In style 0 the first button is selected by now, and an
        // unselected twin would need a different outline.
        twin->setSelected(b->isSelected());
        sharp.window().addSubview(twin);
        sharp.window().render();
        EXPECT_EQ(QXPictureCache::buildCount(), builds);
        EXPECT_TRUE(near(sharp.snapshot().pixelAtPoint({240, 50}), red, 0.25));
        b->removeFromSuperview();
        twin->removeFromSuperview();
    }
}

TEST_F(QXButtonTest, ShadowAndButtonImagesShareOneBackgroundViewAndStyleZeroIgnoresTheShadow) {
    QXButton flat({0, 0, 60, 30}, QXButton::Decoded{0, std::nullopt});
    // The base count of subviews is taken from a button without a shadow and serves for the other
    // buttons below, which may have exactly one more.
    const std::size_t before = flat.subviews().size();
    // Style 0 drops the image at the setter: the getter stays empty and no view is added.
    flat.setShadowImage(plat::Image::named("button_shadow"));
    EXPECT_FALSE(flat.shadowImage());
    EXPECT_EQ(flat.subviews().size(), before);

    QXButton sheen({0, 0, 60, 30}, QXButton::Decoded{1, plat::Color::rgb(0, 0, 1)});
    struct Step {
        float offset;
        bool buttonImage;
        double height;
    };
    // The steps run on one button, so each setter call has to reuse the view from the step before.
    // A shadow with offset 10 makes the view 30 + 10 = 40 high, and offset 0 gives 36. With the
    // button image the height is 36 although the offset is still 10.
    for (const Step& s : {Step{0, false, 36}, Step{10, false, 40}, Step{10, true, 36}, Step{0, false, 36}}) {
        sheen.setShadowOffset(s.offset);
        if (s.buttonImage)
            sheen.setButtonImage(plat::Image::named("led_orange"));
        else
            sheen.setShadowImage(plat::Image::named("button_shadow"));
        sheen.layoutIfNeeded();
        ASSERT_NE(sheen.bgImageView(), nullptr);
        EXPECT_EQ(sheen.subviews().size(), before + 1);
        // The image view has to be the first subview, so that it lies behind the others.
        EXPECT_EQ(sheen.subviews().front().get(), sheen.bgImageView());
        EXPECT_EQ(sheen.bgImageView()->frame(), (plat::Rect{1, 0, 58, s.height}));
        EXPECT_EQ(sheen.bgImageView()->image().name(), "button_shadow");
        // The view's tint is the colour passed in the decoded state at construction.
        EXPECT_EQ(sheen.bgImageView()->tintColor(), plat::Color::rgb(0, 0, 1));
    }
    // The appearance proxy replays the setter at every entry into a window: still one view.
    plat::Appearance::set<QXButton>("shadowImage", [](QXButton& b) { b.setShadowImage(plat::Image::named("button_shadow")); });
    auto b = std::make_shared<QXButton>(plat::Rect{0, 0, 60, 30}, QXButton::Decoded{1, std::nullopt});
    // Each pass is one entry into the window and so one replay of the shadow setter, which must
    // not add another view.
    for (int i = 0; i < 3; ++i) {
        window.window().addSubview(b);
        b->removeFromSuperview();
    }
    EXPECT_EQ(b->subviews().size(), before + 1);
    // The appearance setting applies to the class, so leaving it in place would give buttons in
    // later tests a shadow too.
    plat::Appearance::clear<QXButton>();
}

TEST_F(QXButtonTest, SelectedImageIsATemplateInTheTintAndTheShadowViewFadesDownward) {
    QXButton b({0, 0, 60, 30});
    b.setImage(plat::Image::named("led_orange"));
    b.setSelected(true);
    // The image asked for is that of the normal state in both checks; being selected is what turns
    // it into a template, and deselecting undoes it.
    EXPECT_TRUE(b.imageForState(plat::ControlState::normal).isTemplate());
    b.setSelected(false);
    EXPECT_FALSE(b.imageForState(plat::ControlState::normal).isTemplate());
    b.setTintColor(plat::Color::rgb(0, 1, 0));
    // No title colour was set for the selected state, so it follows the tint.
    EXPECT_EQ(b.titleColorForState(plat::ControlState::selected), plat::Color::rgb(0, 1, 0));

    QXButtonShadowView shadow({0, 0, 20, 40});
    plat::RecordingContext ctx({20, 40});
    shadow.draw(ctx, shadow.bounds());
    ASSERT_EQ(ctx.count("fill"), 1u);
    EXPECT_EQ(ctx.all("fill").front().color, plat::Color::whiteColor());
    const auto g = ctx.all("linearGradient");
    ASSERT_EQ(g.size(), 1u);
    // The gradient runs down the middle of the 20 x 40 view, from the top edge to the bottom. Its
    // first stop at 0.6 lies 24 points down, so the change of colour is confined to the lower
    // part.
    EXPECT_EQ(g.front().points, (std::vector<plat::Point>{{10, 0}, {10, 40}}));
    EXPECT_TRUE(g.front().extension.afterEnd);
    EXPECT_EQ(g.front().stops.front().location, 0.6);
}

}  // namespace

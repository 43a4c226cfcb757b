// The LED: level to opacity and lens, inversion, bipolar glow, highlight, flashes, the pulse and
// its period, binding, and the lenses it renders.
#include "ui/controls/QXLevelIndicatorView.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using plat::ParameterUnit;

class QXLevelIndicatorViewTest : public ::testing::Test {
protected:
    std::shared_ptr<QXLevelIndicatorView> addLed(float maxValue = 1.0f) {
        auto led = std::make_shared<QXLevelIndicatorView>(plat::Rect{10, 10, 24, 24});
        led->setMaxValue(maxValue);
        window.window().addSubview(led);
        return led;
    }
    void advance(double seconds) { plat::MainQueue::main().advanceBy(seconds); }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{100, 100}};
};

enum class LedTestLens { lit, error };

LedTestLens ledTestLens(const QXLevelIndicatorView& led) {
    return led.highlightImageView()->image() == led.errorTexture() ? LedTestLens::error : LedTestLens::lit;
}

TEST_F(QXLevelIndicatorViewTest, LevelChoosesOpacityLensAndGlow) {
    const plat::Color tint = plat::Color::rgb(0, 1, 0);
    const plat::Color blue = plat::Color::rgb(0, 0, 1);
    const plat::Color superRed = *plat::Color::named("superRed");
    struct Case {
        const char* name;
        float maxValue;
        bool inverted, bipolar;
        std::optional<plat::Color> highlight;
        float given;
        float stored;
        double opacity;
        LedTestLens lens;
        plat::Color glow;
    };
    const Case cases[] = {
        {"half", 1, false, false, {}, 0.5f, 0.5f, 0.5, LedTestLens::lit, tint},
        {"off", 1, false, false, {}, 0.0f, 0.0f, 0.0, LedTestLens::lit, tint},
        {"over range", 1, false, false, {}, 1.2f, 1.2f, 1.0, LedTestLens::error, tint},
        {"inverted", 1, true, false, {}, 0.25f, 0.75f, 0.75, LedTestLens::lit, tint},
        {"bipolar negative, own colour", 1, false, true, blue, -0.5f, -0.5f, 0.5, LedTestLens::error, blue},
        {"bipolar negative, superRed", 1, false, true, {}, -0.5f, -0.5f, 0.5, LedTestLens::error, superRed},
        {"bipolar positive", 2, false, true, blue, 1.0f, 1.0f, 0.5, LedTestLens::lit, tint},
        {"no full scale", 0, false, false, {}, 0.7f, 0.7f, 0.0, LedTestLens::error, tint},
        {"no full scale, bipolar", 0, false, true, {}, -0.7f, -0.7f, 0.0, LedTestLens::error, superRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto led = addLed(c.maxValue);
        led->setTintColor(tint);
        led->setIsInverted(c.inverted);
        led->setIsBipolar(c.bipolar);
        led->setHighlightColor(c.highlight);
        led->setValue(c.given);
        EXPECT_FLOAT_EQ(led->value(), c.stored);
        EXPECT_NEAR(led->highlightOpacity(), c.opacity, 1e-6);
        EXPECT_EQ(ledTestLens(*led), c.lens);
        EXPECT_EQ(led->glowColor(), c.glow);
        EXPECT_EQ(led->image(), led->bgTexture());
    }
}

// A level that creeps by less than the lens's 8-bit step draws the same pixels: the LED posts
// no redraw until the step changes; off and full are shown exactly.
TEST_F(QXLevelIndicatorViewTest, LevelRedrawsOnlyWhenTheLensVisiblyChanges) {
    auto led = addLed();
    plat::Window& w = window.window();
    led->setValue(0.5f);
    w.render();
    int redraws = 0;
    for (int frame = 1; frame <= 60; ++frame) {  // a second of a slow LFO: 0.5 -> 0.503
        led->setValue(0.5f + 0.00005f * static_cast<float>(frame));
        if (!w.dirtyRegion().empty()) ++redraws;
        w.render();
    }
    EXPECT_EQ(redraws, 0);
    EXPECT_NEAR(led->highlightOpacity(), 0.5, 0.5 / 255.0);
    led->setValue(0.5f + 1.5f / 255.0f);  // the next step
    EXPECT_FALSE(w.dirtyRegion().empty());
    EXPECT_NEAR(led->highlightOpacity(), 0.5 + 1.5 / 255.0, 1e-6);
    w.render();
    led->setValue(0.001f);
    led->setValue(0.0f);
    EXPECT_EQ(led->highlightOpacity(), 0.0);
    led->setValue(0.999f);
    led->setValue(1.0f);
    EXPECT_EQ(led->highlightOpacity(), 1.0);
}

TEST_F(QXLevelIndicatorViewTest, HighlightShowsTheErrorLensAndLeavingItRestoresTheLevel) {
    auto led = addLed();
    led->setValue(0.4f);
    led->setHighlighted(true);
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), 0.75);
    EXPECT_EQ(ledTestLens(*led), LedTestLens::error);
    EXPECT_EQ(led->glowColor(), plat::Color::rgb(1, 0, 0));
    led->setHighlighted(false);
    EXPECT_NEAR(led->highlightOpacity(), 0.4, 1e-6);
    EXPECT_EQ(ledTestLens(*led), LedTestLens::lit);
    EXPECT_EQ(led->glowColor(), led->tintColor());

    // A timed highlight ends on its own, at the latest one LED frame (1/15 s) after its time, with
    // no other turn of the loop before; a second one extends it.
    led->setHighlightColor(plat::Color::rgb(0, 0, 1));
    led->triggerMomentaryHighlightWithDuration(0.3f);
    EXPECT_EQ(led->glowColor(), plat::Color::rgb(0, 0, 1));
    advance(0.2);
    led->triggerMomentaryHighlightWithDuration(0.3f);
    advance(0.2);
    EXPECT_TRUE(led->isHighlighted());
    advance(0.16);
    EXPECT_TRUE(led->isHighlighted());
    advance(0.01);
    EXPECT_FALSE(led->isHighlighted());
}

TEST_F(QXLevelIndicatorViewTest, MomentaryFlashLightsFullyAndANewTriggerExtendsIt) {
    auto led = addLed();
    led->triggerMomentary();
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), 1.0);
    advance(0.2);
    led->triggerMomentary();
    advance(0.2);
    EXPECT_FLOAT_EQ(led->value(), 1.0f);
    advance(0.12);
    EXPECT_FLOAT_EQ(led->value(), 0.0f);
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), 0.0);
    // A flash still pending when the LED goes away is dropped with it.
    led->triggerMomentary();
    led->removeFromSuperview();
    led.reset();
    advance(1);
}

TEST_F(QXLevelIndicatorViewTest, PulsePeriodFollowsTheBoundParametersUnit) {
    struct Case {
        const char* name;
        bool bound;
        ParameterUnit unit;
        float parameterValue;
        float ledValue;
        double period;
    };
    const Case cases[] = {
        {"unbound", false, ParameterUnit::Generic, 0, 0.3f, 1.0},
        {"indexed", true, ParameterUnit::Indexed, 3, 0.3f, 1.0},
        {"2 Hz", true, ParameterUnit::Hertz, 2, 0.3f, 0.5},
        {"200 Hz held at the floor", true, ParameterUnit::Hertz, 200, 0.3f, 0.01},
        {"negative Hz held at the floor", true, ParameterUnit::Hertz, -5, 0.3f, 0.01},
        {"0 Hz rests", true, ParameterUnit::Hertz, 0, 0.3f, 0.0},
        {"milliseconds", true, ParameterUnit::Milliseconds, 250, 0.3f, 0.25},
        {"other unit: the LED's own value", true, ParameterUnit::Seconds, 9, 0.3f, 0.3},
        {"other unit at zero: the floor", true, ParameterUnit::Seconds, 9, 0.0f, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = controls_test::makeParameter(-1000, 1000, c.unit, c.parameterValue);
        auto led = addLed();
        if (c.bound) led->setAuParameter(p.get());
        led->setValue(c.ledValue);
        EXPECT_NEAR(led->pulsePeriod(), c.period, 1e-6);
    }
}

TEST_F(QXLevelIndicatorViewTest, PulseStartsASecondAfterTheLastValueAndRunsAtTheParametersRate) {
    auto p = controls_test::makeParameter(0, 20, ParameterUnit::Hertz, 2);
    auto led = addLed();
    led->setAuParameter(p.get(), true);
    led->setValue(0.0f);
    led->setIsPulsing(true);
    led->setValue(0.2f);
    advance(0.5);
    led->setValue(0.3f);  // restarts the wait
    advance(0.9);
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), 0.0);
    EXPECT_FALSE(led->highlightImageView()->hasAnimations());
    advance(0.2);  // 1.1 s after the last value: rising for 0.25 s
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), 1.0);
    EXPECT_GT(led->highlightImageView()->presentationAlpha(), 0.0);
    EXPECT_LT(led->highlightImageView()->presentationAlpha(), 1.0);
    advance(0.25);  // falling
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), QXLevelIndicatorView::kPulseRestAlpha);
    advance(0.25);  // the next cycle
    EXPECT_DOUBLE_EQ(led->highlightOpacity(), 1.0);
    // Pulsing off: the chain ends at its next step and values show directly again.
    led->stopPulsing();
    advance(1);
    EXPECT_FALSE(led->highlightImageView()->hasAnimations());
    led->setValue(0.6f);
    EXPECT_NEAR(led->highlightOpacity(), 0.6, 1e-6);
}

TEST_F(QXLevelIndicatorViewTest, RestartedPulseEndsTheEarlierChain) {
    // A unit without a rate of its own: the LED's value is the period.
    auto p = controls_test::makeParameter(0, 10, ParameterUnit::Seconds, 1.0f);
    auto led = addLed();
    led->setAuParameter(p.get());
    led->startPulsing();
    advance(0.3);
    led->setIsPulsing(false);
    led->setValue(0.2f);  // now 0.2 s
    led->startPulsing();
    // Only the new chain runs: the opacity changes once per 0.1 s half-cycle (and the frame that
    // ends it), never in between at the old chain's steps.
    std::vector<double> changes;
    double last = led->highlightOpacity();
    for (int i = 1; i <= 200; ++i) {
        advance(0.005);
        if (led->highlightOpacity() != last) changes.push_back(i * 0.005);
        last = led->highlightOpacity();
    }
    ASSERT_GE(changes.size(), 7u);
    for (std::size_t i = 1; i < changes.size(); ++i) {
        EXPECT_GE(changes[i] - changes[i - 1], 0.099) << "a step at " << changes[i];
        EXPECT_LE(changes[i] - changes[i - 1], 0.14) << "a step at " << changes[i];
    }
    led->removeFromSuperview();
    led.reset();
    advance(1);  // a chain whose LED went away ends quietly
}

TEST_F(QXLevelIndicatorViewTest, BindingFollowsTheParameterAndRebindingDropsTheOldObserver) {
    auto first = controls_test::makeParameter(0, 1, ParameterUnit::Generic, 0.1f, {}, 0, {}, 1);
    auto second = controls_test::makeParameter(0, 1, ParameterUnit::Generic, 0.2f, {}, 0, {}, 2);
    auto led = addLed();
    led->setAuParameter(first.get(), true);
    EXPECT_FLOAT_EQ(led->value(), 0.1f);
    first->setValue(0.6f);
    advance(0);
    EXPECT_FLOAT_EQ(led->value(), 0.6f);
    first->setValue(0.7f);  // on its way when the LED is rebound
    led->setAuParameter(second.get());
    advance(0);
    EXPECT_FLOAT_EQ(led->value(), 0.2f);
    first->setValue(0.9f);
    second->setValue(0.3f);
    advance(0);
    EXPECT_FLOAT_EQ(led->value(), 0.3f);
    // Nil sets 0 and observes nothing; a value in flight for a gone LED is dropped.
    led->setAuParameter(nullptr);
    EXPECT_FLOAT_EQ(led->value(), 0.0f);
    EXPECT_FALSE(led->isObservingParameter());
    led->setAuParameter(second.get(), true);
    second->setValue(0.8f);
    led->removeFromSuperview();
    led.reset();
    advance(1);
}

// The lenses have the pixels they cover where the LED shows (the lit ones fill the highlight view,
// a point wider on every side), so they are laid on the screen pixel for pixel, never resampled.
TEST_F(QXLevelIndicatorViewTest, LensesAreRenderedAtTheDensityTheyShowAt) {
    struct Case {
        double windowScale, ancestorScale;
        int unlit, lit;
    };
    for (const Case& c : {Case{1, 1, 24, 26}, Case{2, 1, 48, 52}, Case{2, 0.859375, 42, 45}, Case{1, 1.5, 36, 39}}) {
        plat::OffscreenWindow screen{{200, 200}, c.windowScale};
        auto holder = std::make_shared<plat::View>(plat::Rect{0, 0, 100, 100});
        auto led = std::make_shared<QXLevelIndicatorView>(plat::Rect{10, 10, 24, 24});
        led->setMaxValue(1.0f);
        led->setValue(0.5f);
        holder->addSubview(led);
        screen.window().addSubview(holder);
        screen.window().render();
        // Scaled once it shows: the next frames follow.
        holder->setTransform(plat::AffineTransform::scaling(c.ancestorScale, c.ancestorScale));
        screen.window().render();
        screen.window().render();
        EXPECT_EQ(led->bgTexture().pixelWidth(), c.unlit) << c.windowScale << " x " << c.ancestorScale;
        EXPECT_EQ(led->image(), led->bgTexture());
        EXPECT_EQ(led->texture().pixelWidth(), c.lit) << c.windowScale << " x " << c.ancestorScale;
        EXPECT_EQ(led->errorTexture().pixelHeight(), c.lit) << c.windowScale << " x " << c.ancestorScale;
        EXPECT_EQ(led->highlightImageView()->image(), led->texture());
    }
}

TEST_F(QXLevelIndicatorViewTest, LensesTakeTheirLookAndAreSharedPerLook) {
    auto led = addLed();
    ASSERT_TRUE(led->texture());
    EXPECT_EQ(led->bgTexture().pixelHeight(), 24);
    // The lit lens carries the tint in its middle, the error lens the highlight colour.
    led->setTintColor(plat::Color::rgb(0, 0, 1));
    led->setHighlightColor(plat::Color::rgb(1, 0, 0));
    const plat::Color lit = led->texture().pixel(13, 19);
    const plat::Color error = led->errorTexture().pixel(13, 19);
    EXPECT_GT(lit.blue, lit.red);
    EXPECT_GT(error.red, error.blue);
    EXPECT_EQ(led->bgTexture().pixel(1, 1).alpha, 0.0);
    // A second LED of the same look reuses the pictures; a new size renders its own.
    auto twin = addLed();
    twin->setTintColor(plat::Color::rgb(0, 0, 1));
    twin->setHighlightColor(plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(twin->texture(), led->texture());
    const plat::Image before = led->texture();
    led->setFrame({10, 10, 30, 30});
    led->layoutIfNeeded();
    EXPECT_NE(led->texture(), before);
    EXPECT_EQ(led->texture().pixelWidth(), 32);
    EXPECT_DOUBLE_EQ(led->layer().shadowOffset.height, 7.5);
    // A value change only touches the opacity and the lens, never the pictures.
    const plat::Image current = led->texture();
    led->setValue(0.3f);
    EXPECT_EQ(led->texture(), current);
    // A new shape renders its lenses at once: the rounded rectangle reaches the corners.
    EXPECT_EQ(led->texture().pixel(1, 1).alpha, 0.0);
    led->setShape(1);
    EXPECT_GT(led->texture().pixel(1, 1).alpha, 0.0);
}

TEST_F(QXLevelIndicatorViewTest, ShadowTypeSetsRadiusAndOpacity) {
    auto led = addLed();
    led->setShadowOpacity(0.8f);
    led->setShadowType(1);
    EXPECT_EQ(led->shadowType(), 1);
    EXPECT_DOUBLE_EQ(led->layer().shadowRadius, 3.0);
    EXPECT_NEAR(led->layer().shadowOpacity, 0.8, 1e-6);
    led->setShadowType(0);
    EXPECT_DOUBLE_EQ(led->layer().shadowRadius, 1.0);
    EXPECT_NEAR(led->layer().shadowOpacity, 0.4, 1e-6);
    EXPECT_DOUBLE_EQ(led->layer().shadowOffset.height, 6.0);
}

}  // namespace

// The product editor as the application shows it: scaled to the window, on the desktop.
#include "tests/app/AppTestSupport.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/panels/QXMappingPopoverViewController.h"
#include "platform/ui/widgets/ScrollView.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace {

class AppEditorScreens : public app_test::AppFixture {
protected:
    QXModernKnob* knob(const std::string& id) {
        const auto found = onScreen<QXModernKnob>([&](QXModernKnob& k) { return k.parameterIdentifier() == id; });
        return found.empty() ? nullptr : found.front();
    }
    // Rows of a routing menu on screen.
    std::size_t routingRows() { return AppDriver::find<QXModRoutingSourceTableCell>(app.window->window()).size(); }
};

}  // namespace

// The wave selectors keep their wave pictures around the dial in the scaled editor: the pictures
// fit the scale, so none of them moves into the cap.
TEST_F(AppEditorScreens, WaveKnobsShowTheirPicturesAroundTheDial) {
    launchAndCloseWhatsNew();
    app.window->snapshot();
    int waves = 0;
    for (QXModernKnob* k : onScreen<QXModernKnob>()) {
        if (k->parameterIdentifier() != "oscWave" && k->parameterIdentifier() != "osc2Wave") continue;
        ++waves;
        ASSERT_NE(k->knobHighlightView(), nullptr);
        EXPECT_LT(k->contentScaleFactor(), app.window->window().scale()) << "the editor is scaled down";
        EXPECT_EQ(k->knobHighlightView()->capText(), "") << k->parameterIdentifier() << ": the pictures stand on the scale";
    }
    EXPECT_EQ(waves, 2);
}

// A knob's routing menu stays open while the rest of the screen is used: a drag on VOLUME turns it
// at once, and the menu closes by its DONE.
TEST_F(AppEditorScreens, TheRoutingMenuLeavesTheScreenUsable) {
    launchAndCloseWhatsNew();
    QXModernKnob* level = knob("osc1Level");
    ASSERT_NE(level, nullptr);
    ASSERT_TRUE(app.window->secondaryClick(centre(*level)));
    wait(0.5);
    ASSERT_GT(routingRows(), 0u) << "the routing menu opens";
    QXModernKnob* volume = knob("volume");
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(volume->auParameter(), nullptr);
    const float before = volume->auParameter()->value();
    const plat::Point from = centre(*volume);
    app.window->drag(from, {from.x, from.y - 40});
    wait(0.5);
    EXPECT_GT(volume->auParameter()->value(), before) << "the drag turned VOLUME";
    EXPECT_GT(routingRows(), 0u) << "the menu stays open";
}

// The mouse wheel over the editor's empty space pages as the page buttons do: notches at a
// musician's pace add up to the next page, however slow.
TEST_F(AppEditorScreens, SlowWheelNotchesReachTheSecondPage) {
    launchAndCloseWhatsNew();
    const auto scrolls = AppDriver::find<plat::ScrollView>(app.window->window(), [](plat::ScrollView& v) { return v.isPagingEnabled(); });
    ASSERT_FALSE(scrolls.empty());
    plat::ScrollView& page = *scrolls.front();
    ASSERT_EQ(page.contentOffset().y, 0.0);
    // A point over the page that no control takes.
    plat::Window& w = app.window->window();
    const plat::Rect r = AppDriver::frameOf(page);
    std::optional<plat::Point> empty;
    for (double y = r.minY() + 4; y < r.maxY() && !empty; y += 4)
        for (double x = r.minX() + 4; x < r.maxX() && !empty; x += 4) {
            plat::View* hit = w.hitTest({x, y}, nullptr);
            bool control = false;
            for (plat::View* v = hit; v && v != &page; v = v->superview()) control = control || dynamic_cast<plat::Control*>(v);
            if (hit && hit->isDescendantOf(&page) && !control) empty = plat::Point{x, y};
        }
    ASSERT_TRUE(empty.has_value());
    // Down at a musician's pace, then back up at a notch every 0.1 s.
    const double h = page.bounds().height();
    for (const auto& [pace, direction, landing] : {std::tuple{0.5, 1.0, h}, std::tuple{0.1, -1.0, 0.0}}) {
        SCOPED_TRACE(pace);
        for (int notch = 0; notch < 40 && std::fabs(page.contentOffset().y - landing) > h / 2; ++notch) {
            app.window->scroll(*empty, 0, direction * plat::Window::kWheelNotch);
            app.window->advance(pace);
        }
        app.window->advance(1.0);
        EXPECT_NEAR(page.contentOffset().y, landing, 1.0);
    }
}

// In INFO and in LEARN a click on a second control, while the first one's popover is up, closes
// that popover and opens the second control's: one click, no popover left closing with nothing.
TEST_F(AppEditorScreens, InInfoAndLearnAClickOnASecondControlOpensItsPopover) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const auto knobs = onScreen<QXModernKnob>([](QXModernKnob& k) { return k.auParameter() != nullptr; });
    ASSERT_GT(knobs.size(), 2u);
    // Two knobs far apart, so the first one's popover covers nothing of the second.
    QXModernKnob* first = knobs.front();
    QXModernKnob* second = knobs.back();
    for (QXModernKnob* k : knobs) {
        const plat::Point a = centre(*first), b = centre(*k), c = centre(*second);
        if (std::hypot(b.x - a.x, b.y - a.y) > std::hypot(c.x - a.x, c.y - a.y)) second = k;
    }
    const auto pointsAt = [&](plat::View* control) {
        plat::ViewController* shown = walkScene(app)->topViewController();
        if (!shown || shown->isBeingDismissed() || !shown->popoverPresentationController()) return false;
        return shown->popoverPresentationController()->sourceView() == control && reachable(shown->view());
    };
    for (const char* mode : {"INFO", "LEARN"}) {
        SCOPED_TRACE(mode);
        tapButton(mode);
        tap(first);
        ASSERT_TRUE(pointsAt(first)) << "the first control's popover";
        tap(second);
        EXPECT_TRUE(pointsAt(second)) << "the second control's popover opens with the click that closed the first";
        closePopover();
        EXPECT_EQ(walkScene(app)->topViewController(), &screen);
        tapButton(mode);
    }
}

// MIDI MAP dialled to "--" and saved takes the control's controller away: the mapper has none for
// it, its cap shows "--", and so it stays after a restart, while another control keeps its own.
TEST_F(AppEditorScreens, MidiMapSavedAtDashesRemovesTheMapping) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const auto knobs = onScreen<QXModernKnob>([](QXModernKnob& k) { return k.auParameter() && k.auParameter()->address() != 0; });
    ASSERT_GT(knobs.size(), 3u);
    const std::string idA = knobs[2]->parameterIdentifier(), idB = knobs[3]->parameterIdentifier();
    const std::uint64_t addressA = knobs[2]->auParameter()->address(), addressB = knobs[3]->auParameter()->address();
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    // LEARN's popover on the knob, its CC dial dragged by dy, then SAVE: the number dialled.
    const auto mapBySave = [&](const std::string& id, double dy) -> std::string {
        QXModernKnob* k = knob(id);
        if (!k) return "no knob";
        tap(k);
        auto* popover = dynamic_cast<QXMappingPopoverViewController*>(walkScene(app)->topViewController());
        if (!popover) return "no popover";
        const plat::Point at = centre(*popover->amountKnob());
        app.window->drag(at, {at.x, at.y + dy}, 12);
        wait(0.3);
        const std::string dialled = popover->amountKnob()->valueLineText();
        tap(popover->doneButton());
        return walkScene(app)->topViewController() != &screen ? "still open" : dialled;
    };
    tapButton("LEARN");
    const std::string ccA = mapBySave(idA, -100), ccB = mapBySave(idB, -200);
    ASSERT_NE(ccA, "--");
    ASSERT_NE(ccB, "--");
    ASSERT_EQ(std::to_string(mapper.controlForMapping(addressA)), ccA);
    ASSERT_EQ(std::to_string(mapper.controlForMapping(addressB)), ccB);

    EXPECT_EQ(mapBySave(idA, 600), "--");
    EXPECT_LT(mapper.controlForMapping(addressA), 0) << "SAVE at \"--\" removes the mapping";
    EXPECT_EQ(std::to_string(mapper.controlForMapping(addressB)), ccB);
    EXPECT_EQ(knob(idA)->knobHighlightView()->mappingText(), "--");
    tapButton("LEARN");

    delegate->applicationWillTerminate();
    launch();
    EXPECT_LT(mapper.controlForMapping(addressA), 0) << "the removal was stored";
    EXPECT_EQ(std::to_string(mapper.controlForMapping(addressB)), ccB);
    tapButton("LEARN");
    ASSERT_NE(knob(idA), nullptr);
    ASSERT_NE(knob(idB), nullptr);
    EXPECT_EQ(knob(idA)->knobHighlightView()->mappingText(), "--");
    EXPECT_EQ(knob(idB)->knobHighlightView()->mappingText(), ccB);
}


// The product editor as the application shows it: scaled to the window, on the desktop.
#include "tests/app/AppTestSupport.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXTextFader.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/panels/QXMappingPopoverViewController.h"
#include "platform/ui/widgets/ScrollView.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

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

namespace {

// Where the runs of a label's displayed text in the segment face (or, segments false, in the
// others) put ink along x, in the label's points: the text drawn alone at 8 pixels a point, the
// other runs clear, so both spans come from one layout.
std::pair<double, double> appEditorInkSpan(const plat::Label& label, bool segments) {
    const plat::AttributedString shown = label.displayedText();
    plat::AttributedString only;
    for (const auto& run : shown.runs()) {
        plat::TextAttributes a = run.attributes;
        if ((a.font && a.font->family().rfind("DSEG", 0) == 0) != segments) a.color = plat::Color::clear();
        only.append(std::string_view(shown.string()).substr(run.start, run.length), a);
    }
    plat::BitmapContext bitmap(label.bounds().size, 8.0);
    bitmap.drawText(only, label.textRect());
    const plat::Image image = bitmap.makeImage();
    double from = 1e9, to = -1e9;
    for (int x = 0; x < image.pixelWidth(); ++x)
        for (int y = 0; y < image.pixelHeight(); ++y)
            if (image.pixel(x, y).alpha > 0.25) {
                from = std::min(from, x / 8.0);
                to = std::max(to, (x + 1) / 8.0);
                break;
            }
    return {from, to};
}

}  // namespace

// The tempo badge shows its whole reading with room at three-figure tempos, whole or with a
// tenth: nothing cut or shrunk, the ink clear of the label's ends and the label of the badge's,
// the last digit apart from "BPM", and the badge clear of the bar's other views.
TEST_F(AppEditorScreens, TheTempoBadgeShowsTheWholeReadingWithRoom) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXAUViewController* editor = screen.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    const auto tempo = editor->tempoLabel.lock();
    ASSERT_TRUE(tempo);
    plat::View* badge = tempo->superview();
    ASSERT_NE(badge, nullptr);
    plat::View* bar = badge->superview();
    ASSERT_NE(bar, nullptr);
    QXTextFader* fader = screen.tempoFader();
    ASSERT_NE(fader, nullptr);
    for (const std::string typed : {"100.5", "120", "250.5", "96"}) {
        SCOPED_TRACE(typed);
        doubleTap(*fader);
        ASSERT_NE(dynamic_cast<plat::AlertController*>(walkScene(app)->topViewController()), nullptr);
        app.window->typeText(typed);
        wait(0.1);
        app.window->pressKey(plat::EditingKey::returnKey);
        wait(1.0);  // the unit plays at the new tempo and reports it
        ASSERT_EQ(tempo->text(), "TEMPO: " + typed + "BPM");
        EXPECT_LE(tempo->sizeThatFits({1e6, tempo->bounds().height()}).width, tempo->bounds().width()) << "nothing cut";
        EXPECT_DOUBLE_EQ(tempo->displayedFontSize(), tempo->font().size()) << "nothing shrunk";
        const auto [digitsFrom, digitsTo] = appEditorInkSpan(*tempo, true);
        const auto [unitFrom, unitTo] = appEditorInkSpan(*tempo, false);
        EXPECT_GE(digitsFrom, 2.0);
        EXPECT_LE(unitTo, tempo->bounds().width() - 2.0);
        EXPECT_GE(unitFrom - digitsTo, 2.5) << "the last digit stays apart from BPM";
        EXPECT_GE(tempo->frame().minX(), 4.0);
        EXPECT_LE(tempo->frame().maxX(), badge->bounds().width() - 4.0);
        for (const auto& v : bar->subviews()) {
            if (v.get() == badge || v->isHidden()) continue;
            EXPECT_FALSE(v->frame().intersects(badge->frame()));
        }
    }
}

// The product editor's modes as a user meets them in a window on the desktop: ROUTING takes the
// knobs inside the section boxes as destinations, SOURCE takes the boxes as sources; INFO and
// LEARN reach every control of both pages and of the embedded MIDI output panel, and no touch,
// drag or wheel notch in a mode moves a value; the matrix's CLEAR clears the whole row.
#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"
#include "platform/ui/widgets/TableView.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXMappingPopoverViewController.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/QXModRoutingPopoverViewController.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"
#include "ui/panels/QXModRoutingSourceTableViewController.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class TZ1EditorSceneModesTest : public EditorSceneTouchBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        plat::ProcessInfo::setMacCatalystApp(true);
        TZ1EditorScene::registerScenes();
        openInWindow(TZ1EditorScene::kDesktopStoryboard, TZ1EditorScene::kDefaultSize);
    }
    void TearDown() override {
        EditorSceneTouchBase::TearDown();
        plat::ProcessInfo::setMacCatalystApp(false);
    }
    // A tap on a control in a mode: what it opens is up at once; the clock need not run on.
    void press(const plat::View& v) {
        const plat::Point at = centre(v);
        window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
        window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.05);
        clock += 1.0;
        plat::MainQueue::main().runPending();
    }
    void dragUp(const plat::View& v, double distance) {
        const plat::Point from = centre(v);
        window->sendTouches({{1, plat::TouchPhase::began, from}}, clock);
        for (int i = 1; i <= 4; ++i)
            window->sendTouches({{1, plat::TouchPhase::moved, {from.x, from.y - distance * i / 4}}}, clock + 0.02 * i);
        window->sendTouches({{1, plat::TouchPhase::ended, {from.x, from.y - distance}}}, clock + 0.1);
        clock += 1.0;
        plat::MainQueue::main().runPending();
    }
    void closePopover() {
        if (editor->presentedViewController()) editor->dismiss(false);
        plat::MainQueue::main().runPending();
    }
    QXModRoutingSourceTableViewController* routingMenu() const {
        auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
        return nav ? dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController()) : nullptr;
    }
    // Every value a control could move: the unit's parameters and the sequencer's steps.
    std::vector<double> values() const {
        std::vector<double> all;
        for (plat::Parameter* p : unit->parameterTree()->allParameters()) all.push_back(p->value());
        for (int row = 0; row < 2; ++row)
            for (int step = 0; step < 8; ++step) all.push_back(editor->stepKnobValue(row, step));
        return all;
    }
};

void tz1ModesCollect(plat::View& view, const std::function<void(plat::View&)>& visit) {
    for (const auto& sub : view.subviews()) {
        visit(*sub);
        tz1ModesCollect(*sub, visit);
    }
}

}  // namespace

// ROUTING, then each destination knob inside a source box (OSC II, both envelopes, both LFOs, the
// sequencer) opens the routing menu of its own destination, from a fresh start and after other
// menus were open; no box turns into a source meanwhile.
TEST_F(TZ1EditorSceneModesTest, RoutingReachesTheDestinationsInsideEverySourceBox) {
    tap(barButton("ROUTING"));
    ASSERT_TRUE(barButton("ROUTING")->isSelected());
    std::set<std::string> boxes;
    int reached = 0;
    for (const char* page : {"1", "2"}) {
        tap(barButton(page));
        for (const auto& box : editor->routingSourceContainers) {
            std::vector<QXModernKnob*> knobs;
            tz1ModesCollect(*box, [&](plat::View& v) {
                auto* k = dynamic_cast<QXModernKnob*>(&v);
                if (k && k->auParameter() && editor->parameterIDtoModDestMap->count(k->auParameter()->identifier()) && inView(*k))
                    knobs.push_back(k);
            });
            for (QXModernKnob* k : knobs) {
                const auto name = QXAUViewController::destinationNameForKnob(*k);
                ASSERT_TRUE(name);
                SCOPED_TRACE(box->routingSourceIdentifier() + ": " + *name);
                EXPECT_FALSE(box->routingModeEnabled());
                press(*k);
                QXModRoutingSourceTableViewController* menu = routingMenu();
                ASSERT_NE(menu, nullptr) << "no routing menu opened";
                EXPECT_EQ(menu->destinationString, *name);
                closePopover();
                boxes.insert(box->routingSourceIdentifier());
                ++reached;
            }
        }
    }
    EXPECT_EQ(boxes, (std::set<std::string>{"OSC 2", "ENV 1", "ENV 2", "LFO 1", "LFO 2", "SEQ1"}));
    EXPECT_GE(reached, 18);
}

// INFO and LEARN over every control of both pages and of the MIDI output panel: a tap shows its
// help or its MIDI map, and neither the tap, a drag nor a wheel notch moves any value. A TRIG
// tapped in INFO shows its help and fires nothing.
TEST_F(TZ1EditorSceneModesTest, InInfoAndLearnEveryControlShowsHelpOrLearnsAndMovesNothing) {
    // What a user can set: knobs, LCDs and sliders, buttons bound to a parameter or standing for one, TRIG.
    auto counts = [](plat::View& v) {
        if (!v.isUserInteractionEnabled()) return false;  // shows only (the output's meter)
        if (dynamic_cast<QXKnob*>(&v) || dynamic_cast<QXLCDControl*>(&v) || dynamic_cast<QXBipolarSlider*>(&v)) return true;
        auto* b = dynamic_cast<QXButton*>(&v);
        return b && (b->auParameter() || b->mappingAddress() > 0 || b->titleForState(plat::ControlState::normal) == "TRIG");
    };
    std::vector<plat::Control*> all;
    auto scroll = editor->instrumentScrollView.lock();
    ASSERT_TRUE(scroll);
    tz1ModesCollect(*scroll, [&](plat::View& v) {
        if (counts(v) && !v.isHidden()) all.push_back(static_cast<plat::Control*>(&v));
    });
    ASSERT_GT(all.size(), 100u);
    const std::vector<double> before = values();
    const struct {
        const char* mode;
        std::function<bool(plat::ViewController*)> shows;
    } modes[] = {
        {"INFO",
         [](plat::ViewController* p) {
             auto* info = dynamic_cast<QXInfoPopoverViewController*>(p);
             return info && !info->contentLabel()->text().empty();
         }},
        {"LEARN",
         [](plat::ViewController* p) {
             auto* map = dynamic_cast<QXMappingPopoverViewController*>(p);
             return map && map->titleLabel()->text().size() > std::string("MIDI MAP: ").size();
         }},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        tap(barButton(m.mode));
        std::set<plat::Control*> visited;
        for (const char* page : {"1", "2"}) {
            tap(barButton(page));
            for (plat::Control* c : all) {
                if (visited.count(c) || !inView(*c)) continue;
                visited.insert(c);
                const bool trig = dynamic_cast<QXButton*>(c) && !dynamic_cast<QXButton*>(c)->auParameter() &&
                                  dynamic_cast<QXButton*>(c)->mappingAddress() <= 0;
                if (trig && std::string(m.mode) == "LEARN") continue;  // nothing to learn: no parameter
                const auto* bound = dynamic_cast<QXParameterControl*>(c);
                SCOPED_TRACE(bound && !bound->parameterIdentifier().empty() ? bound->parameterIdentifier()
                                                                             : "control at y " + std::to_string(centre(*c).y));
                press(*c);
                EXPECT_TRUE(m.shows(editor->presentedViewController()));
                closePopover();
                dragUp(*c, 40);
                closePopover();
                // Buttons leave the wheel to the page.
                if (!dynamic_cast<QXButton*>(c)) window->sendScroll(centre(*c), 0, -plat::Window::kWheelNotch);
                plat::MainQueue::main().runPending();
                EXPECT_EQ(values(), before) << "a value moved";
            }
        }
        EXPECT_EQ(visited.size(), all.size()) << "controls on neither page";
        plat::MainQueue::main().advanceBy(1.0);
        EXPECT_EQ(values(), before) << "a value moved later";
        tap(barButton(m.mode));
    }

    // TRIG in INFO fires nothing: the envelope's LED stays dark while the unit runs; out of INFO it fires.
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    tap(barButton("1"));
    ASSERT_FALSE(editor->envelopeTriggerButtons.empty());
    QXButton* trig = editor->envelopeTriggerButtons[0].get();
    auto brightest = [&] {
        double b = 0;
        for (int block = 0; block < 8; ++block) {
            host.renderFrames(2048, 512);
            plat::MainQueue::main().advanceBy(0.05);
            if (auto led = editor->env1LED.lock()) b = std::max(b, led->highlightOpacity());
        }
        return b;
    };
    tap(barButton("INFO"));
    tap(trig);
    closePopover();
    EXPECT_LT(brightest(), 0.1);
    tap(barButton("INFO"));
    tap(trig);
    EXPECT_GT(brightest(), 0.5);
}

// A routing cleared in the matrix loses its via source and via amount: routed again from the
// knob's menu it starts without them.
TEST_F(TZ1EditorSceneModesTest, MatrixClearClearsTheViaSourceAndAmountOfTheRow) {
    auto routeLFOToLevel = [&] {
        ASSERT_TRUE(window->sendSecondaryClick(centre(*editor->controlForIdentifier("osc1Level"))));
        plat::MainQueue::main().runPending();
        QXModRoutingSourceTableViewController* menu = routingMenu();
        ASSERT_NE(menu, nullptr);
        window->layoutIfNeeded();
        std::shared_ptr<QXModRoutingSourceTableCell> row;
        for (int r = 0; r < menu->tableView()->numberOfRowsInSection(0) && !row; ++r)
            if (menu->parameters[static_cast<std::size_t>(r)]->displayName() == "LFO 1 > Level 1")
                row = std::dynamic_pointer_cast<QXModRoutingSourceTableCell>(menu->tableView()->cellForRowAtIndexPath({0, r}));
        ASSERT_TRUE(row);
        const plat::Rect track = row->slider()->convertRect(row->slider()->bounds(), window.get());
        for (int i = 0; i < 4; ++i) window->sendScroll({track.midX(), track.midY()}, 0, -plat::Window::kWheelNotch);
        closePopover();
    };
    // The one routing in use.
    auto routedRow = [&]() -> QXDSPModMatrix::modMatrixRow* {
        const auto rows = unit->getModMatrix()->getActiveRows();
        return rows.size() == 1 ? rows[0] : nullptr;
    };
    routeLFOToLevel();
    plat::MainQueue::main().runPending();
    tap(barButton("MATRIX"));
    auto matrix = editor->modMatrixViewController.lock();
    ASSERT_TRUE(matrix);
    window->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<QXModMatrixCell>(matrix->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    const std::string none = cell->modAmountSelector->titleForState(plat::ControlState::normal).value_or("");
    tap(cell->modAmountSelector.get());
    auto* list = dynamic_cast<QXModMatrixSourceTableViewController*>(matrix->presentedViewController());
    if (!list) list = dynamic_cast<QXModMatrixSourceTableViewController*>(editor->presentedViewController());
    ASSERT_NE(list, nullptr);
    window->layoutIfNeeded();
    plat::TableViewCell* wheel = nullptr;
    for (int r = 0; r < list->tableView()->numberOfRowsInSection(0) && !wheel; ++r)
        if (auto c = list->tableView()->cellForRowAtIndexPath({0, r}); c && c->textLabel()->text() == "WHEEL") wheel = c.get();
    ASSERT_NE(wheel, nullptr);
    tap(wheel);
    const plat::Rect via = cell->modAmountSlider->convertRect(cell->modAmountSlider->bounds(), window.get());
    window->sendScroll({via.midX(), via.midY()}, 0, -plat::Window::kWheelNotch);
    QXDSPModMatrix::modMatrixRow* row = routedRow();
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->modSourceIndex.load(), 0);
    ASSERT_NE(row->modAmount.load(), 0.0f);

    tap(cell->clearButton.get());
    EXPECT_EQ(row->modSourceIndex.load(), 0);
    EXPECT_EQ(row->modAmount.load(), 0.0f);

    tap(barButton("MATRIX"));
    routeLFOToLevel();
    plat::MainQueue::main().runPending();
    ASSERT_EQ(routedRow(), row);
    EXPECT_EQ(row->modSourceIndex.load(), 0) << "the old via source came back";
    tap(barButton("MATRIX"));
    window->layoutIfNeeded();
    cell = std::dynamic_pointer_cast<QXModMatrixCell>(matrix->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->modAmountSelector->titleForState(plat::ControlState::normal).value_or(""), none);
}

// The wheel over the editor: a gesture begun on a box's title scrolls the page and turns none of
// the knobs that slide under the still pointer; one begun on a knob turns that knob alone. Eight
// notches more after a pause, while the page still settles back, are the page's too.
TEST_F(TZ1EditorSceneModesTest, EightWheelNotchesOverEachBoxMoveOnlyTheControlTheyBeganOn) {
    auto stack = editor->instrumentStack.lock();
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->subviews().size(), 2u);
    const auto all = unit->parameterTree()->allParameters();
    int boxes = 0;
    for (std::size_t page = 0; page < 2; ++page) {
        for (const auto& sub : stack->subviews()[page]->subviews()) {
            auto* box = dynamic_cast<QXBoxView*>(sub.get());
            if (!box) continue;
            ++boxes;
            QXKnob* first = nullptr;
            tz1ModesCollect(*box, [&](plat::View& v) {
                if (auto* k = dynamic_cast<QXKnob*>(&v); k && k->auParameter() && !first) first = k;
            });
            std::vector<std::pair<std::string, const QXKnob*>> starts{{"title", nullptr}};
            if (first) starts.emplace_back("knob", first);
            for (const auto& [where, knob] : starts) {
                SCOPED_TRACE(box->title() + " " + where);
                tap(barButton(page == 0 ? "1" : "2"));
                plat::MainQueue::main().advanceBy(1.0);
                const plat::Rect r = box->convertRect(box->bounds(), window.get());
                const plat::Point at = knob ? centre(*knob) : plat::Point{r.midX(), r.minY() + 10};
                ASSERT_TRUE(window->hitTest(at, nullptr)) << "on screen";
                const std::vector<double> before = values();
                // Down the first page, up the second: the page moves either way.
                const double dy = page == 0 ? plat::Window::kWheelNotch : -plat::Window::kWheelNotch;
                for (int i = 0; i < 8; ++i) window->sendScroll(at, 0, dy);
                plat::MainQueue::main().advanceBy(0.35);
                for (int i = 0; i < 8; ++i) window->sendScroll(at, 0, dy);
                plat::MainQueue::main().advanceBy(1.0);
                const std::vector<double> after = values();
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (knob && all[i] == knob->auParameter()) continue;  // the knob the gesture began on
                    EXPECT_EQ(after[i], before[i]) << all[i]->identifier() << " moved";
                }
                for (std::size_t i = all.size(); i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << "a step moved";
            }
        }
    }
    EXPECT_GE(boxes, 16);
}

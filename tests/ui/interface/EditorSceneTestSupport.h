// The fixture the editor scene tests share: a scratch home, the storyboard's initial editor loaded
// and bound to a fresh product unit, both released with the storyboards after each test.
#pragma once

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SharedMidiMapperReset.h"
#include "ui/controls/QXButton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

template <class Editor>
class EditorSceneTestBase : public ::testing::Test {
protected:
    // Call from SetUp after the scenes are registered.
    void openEditor(const char* storyboard) {
        editor = std::dynamic_pointer_cast<Editor>(plat::Storyboard::named(storyboard)->instantiateInitialViewController());
        ASSERT_TRUE(editor);
        editor->loadViewIfNeeded();
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        editor->setAudioUnit(unit);
        plat::MainQueue::main().runPending();
    }
    void closeEditor() {
        editor.reset();
        unit.reset();
        plat::Storyboard::removeAll();
    }

    test_support::SharedMidiMapperReset mapperReset;  // last to go: after the unit
    foundation_test::TemporaryHome home;
    std::shared_ptr<Editor> editor;
    std::shared_ptr<TZ1Unit> unit;
};

// An editor scene as the root of a window scene, driven by touches at window coordinates.
template <class Editor>
class EditorSceneTouchBase : public ::testing::Test {
protected:
    // Call from SetUp after the scenes are registered.
    void openInWindow(const char* storyboard, plat::Size size) {
        plat::MainQueue::main().useVirtualClock();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, size.width, size.height});
        scene = std::make_unique<plat::WindowScene>(window);
        editor = std::dynamic_pointer_cast<Editor>(plat::Storyboard::named(storyboard)->instantiateInitialViewController());
        ASSERT_TRUE(editor);
        scene->setRootViewController(editor);
        editor->loadViewIfNeeded();
        editor->view().setFrame({0, 0, size.width, size.height});
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        editor->setAudioUnit(unit);
        plat::MainQueue::main().runPending();
        window->layoutIfNeeded();
    }
    void TearDown() override {
        if (editor && editor->presentedViewController()) editor->dismiss(false);
        plat::MainQueue::main().advanceBy(1.0);
        if (scene) scene->setRootViewController(nullptr);
        editor.reset();
        unit.reset();
        plat::Storyboard::removeAll();
        plat::Appearance::clearAll();
        plat::MainQueue::main().useVirtualClock();
    }
    plat::Point centre(const plat::View& v) const {
        const plat::Rect r = v.convertRect(v.bounds(), window.get());
        return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    }
    void tapAt(plat::Point at) {
        window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
        window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.05);
        clock += 1.0;
        plat::MainQueue::main().advanceBy(0.5);
    }
    void tap(const plat::View* v) {
        ASSERT_NE(v, nullptr);
        tapAt(centre(*v));
    }
    plat::Parameter* param(const std::string& id) const {
        for (plat::Parameter* p : unit->parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
    // The button of the editor's bar with this title.
    QXButton* barButton(const std::string& title) const {
        for (const auto& v : editor->view().subviews())
            for (const auto& b : v->subviews())
                if (auto* button = dynamic_cast<QXButton*>(b.get()); button && button->titleForState(plat::ControlState::normal) == title)
                    return button;
        return nullptr;
    }
    // A touch at the view's centre lands in it: nothing lies over it, and its page is in view.
    bool inView(plat::View& v) const {
        plat::View* hit = window->hitTest(centre(v), nullptr);
        return hit && (hit == &v || hit->isDescendantOf(&v));
    }

    test_support::SharedMidiMapperReset mapperReset;  // last to go: after the unit
    foundation_test::TemporaryHome home;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
    std::shared_ptr<Editor> editor;
    std::shared_ptr<TZ1Unit> unit;
    double clock = 1.0;
};

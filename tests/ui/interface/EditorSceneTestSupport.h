// The fixture the editor scene tests share: a scratch home, the storyboard's initial editor loaded
// and bound to a fresh product unit, both released with the storyboards after each test.
#pragma once

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>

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

    foundation_test::TemporaryHome home;
    std::shared_ptr<Editor> editor;
    std::shared_ptr<TZ1Unit> unit;
};

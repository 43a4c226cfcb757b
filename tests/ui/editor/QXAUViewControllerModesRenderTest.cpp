// The editor's modes over the product unit: a mapping saved from the learn popover makes a
// control change sent through the unit move the knob; every parameter has a help text.
#include "ui/editor/QXAUViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/panels/QXMappingPopoverViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The knobs and the window are member initialisers, so they exist before SetUp runs; the view
// builder can therefore hand the same two knobs to the editor both as subviews and as its list of
// controls.
class QXAUViewControllerModesRenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Queued work and animations run only when the test asks for them through runPending or
        // advanceBy, so the order of the steps below is fixed.
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        editor = std::make_shared<QXAUViewController>();
        editor->supportsRouting = true;
        editor->setViewBuilder([this](plat::ViewController& vc) {
            auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 800, 500});
            for (auto& k : {send, reverb}) root->addSubview(k);
            vc.setView(root);
            static_cast<QXAUViewController&>(vc).controls = {send, reverb};
        });
        scene.setRootViewController(editor);
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        editor->setAudioUnit(unit);
        // Setting the unit leaves work on the main queue; it is run here so that a test body
        // starts with knobs bound to their parameters.
        plat::MainQueue::main().runPending();
    }
    void TearDown() override {
        // A popover left open by a test is closed first, and the virtual second after it lets the
        // closing finish while the editor is still alive.
        if (editor->presentedViewController()) editor->dismiss(false);
        plat::MainQueue::main().advanceBy(1.0);
        // Members are destroyed in reverse order, which would drop the fixture's unit before its
        // editor; the explicit reset lets go of the editor first.
        editor.reset();
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 500});
    plat::WindowScene scene{window};
    std::shared_ptr<QXAUViewController> editor;
    std::shared_ptr<TZ1Unit> unit;
    std::shared_ptr<QXModernKnob> send = [] {
        auto k = std::make_shared<QXModernKnob>(plat::Rect{20, 20, 80, 80});
        k->setParameterIdentifier("delaySend");
        return k;
    }();
    std::shared_ptr<QXModernKnob> reverb = [] {
        auto k = std::make_shared<QXModernKnob>(plat::Rect{120, 20, 80, 80});
        k->setParameterIdentifier("reverbSend");
        return k;
    }();
};

}  // namespace

TEST_F(QXAUViewControllerModesRenderFixture, SavedMappingMovesTheKnobWhenTheUnitReceivesThatControlChange) {
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setParameterTree(unit->parameterTree());
    editor->knobDidSelectForMapping(*send);
    auto popover = editor->mappingPopover();
    ASSERT_TRUE(popover);
    // The amount lies between two controller numbers on purpose: 41.6 is stored as 42, the number
    // the message below has to carry.
    popover->amountKnob()->setValue(41.6);
    popover->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    ASSERT_EQ(mapper.controlForMapping(send->auParameter()->address()), 42);

    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    const double before = send->value();
    // 0xB0 is a control change on the first MIDI channel, 42 the learned controller and 127 the
    // highest value, so the parameter should end at its maximum.
    host.scheduleMIDI(0, {0xB0, 42, 127});
    ASSERT_EQ(host.render(256), plat::AudioError::NoError);
    plat::MainQueue::main().runPending();  // the unit applies the control change here
    plat::MainQueue::main().runPending();  // and the knob follows its parameter here
    EXPECT_FLOAT_EQ(send->auParameter()->value(), send->auParameter()->maxValue());
    // Guards against a knob that already stood at the maximum, for which the next check would pass
    // without any movement.
    EXPECT_NE(send->value(), before);
    EXPECT_FLOAT_EQ(send->value(), send->auParameter()->maxValue());
    // The mapper is shared by the whole process, so controller 42 is moved off the knob's address
    // and the tree is given back before the unit goes.
    mapper.setMapping(42, 999999);
    mapper.releaseParameterTree(unit->parameterTree().get());
}

TEST_F(QXAUViewControllerModesRenderFixture, EveryParameterOfTheProductUnitHasAHelpText) {
    const char* source = std::getenv("TESSARYN_SOURCE_DIR");
    // Stops the test here, because building a std::string from a null pointer below would be
    // undefined.
    ASSERT_NE(source, nullptr);
    const std::string previous = plat::Bundle::main().resourceRoot();
    plat::Bundle::main().setResourceRoot(std::string(source) + "/resources");
    const auto texts = QXAUViewController::readUIDescriptions();
    std::vector<std::string> missing;
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        const std::string& id = p->identifier();
        // The help text is keyed by what follows the last underscore: "osc_cutoff" would look up
        // "cutoff", while an identifier without an underscore is its own key.
        const auto underscore = id.find_last_of('_');
        const std::string key = underscore == std::string::npos ? id : id.substr(underscore + 1);
        const auto it = texts.find(key);
        // A key with an empty text counts as missing too, and collecting the identifiers lets one
        // run name all the gaps.
        if (it == texts.end() || it->second.empty()) missing.push_back(id + "\t" + p->displayName());
    }
    // The resource root is global to the process; it is put back before the expectation, and
    // nothing between the change and this line returns early.
    plat::Bundle::main().setResourceRoot(previous);
    std::string list;
    for (const std::string& m : missing) list += m + "\n";
    EXPECT_TRUE(missing.empty()) << missing.size() << " without a text (identifier, name):\n" << list;
}

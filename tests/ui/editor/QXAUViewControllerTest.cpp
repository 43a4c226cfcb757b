/*
 * Exercises the audio unit editor on the main queue's virtual clock, with a three-parameter test
 * unit and a view built by hand. The fixture owns the controls, labels and containers, and its
 * view builder passes them to the editor when the view loads. A test then gives the editor a unit,
 * or calls the editor's callbacks directly, and reads the outcome from those shared controls and
 * from the child controllers. Work the editor defers goes through the main queue, so such results
 * are checked only after runPending or advanceBy. Some tests report from a second thread to check
 * what happens at once and what waits for the queue.
 */
#include "ui/editor/QXAUViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/browsers/QXPresetSplitViewController.h"
#include "ui/controls/QXKnob.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXInstrumentSettingsViewController.h"
#include "ui/panels/QXModMatrixViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A unit with a small tree and a preset that tests set.
class EditorTestUnit : public QXAudioUnit {
public:
    // The identifiers have to match the strings given to the fixture's controls, since that text
    // is what pairs a control with a parameter. Addresses run from 1 to 3, one for each
    // identifier.
    EditorTestUnit() : QXAudioUnit(plat::ComponentDescription{}) {
        std::vector<std::unique_ptr<plat::ParameterNode>> nodes;
        for (auto [id, address] : {std::pair{"cutoff", 1}, std::pair{"level", 2}, std::pair{"loop", 3}})
            nodes.push_back(plat::ParameterTree::createParameter(id, id, static_cast<plat::ParameterAddress>(address), 0, 1,
                                                                 plat::ParameterUnit::Generic, {}, 0, {}));
        // The unit takes ownership of the nodes here, so parameter pointers read from the tree
        // later must not outlive the unit.
        setParameterTree(plat::ParameterTree::createTree(std::move(nodes)));
    }
    // Returns the public field as it stands: nullopt until a test assigns one, which is how the
    // "no current preset" case is made.
    std::optional<plat::AudioUnitPreset> currentPreset() const override { return preset; }
    std::optional<plat::AudioUnitPreset> preset;
};

// Walks the unit's tree and returns the first parameter with this identifier, or nullptr when
// there is none. A mistyped identifier therefore gives nullptr rather than a failure, so pass one
// of the three the test unit creates.
plat::Parameter* editorTestParameter(QXAudioUnit& unit, const std::string& id) {
    for (plat::Parameter* p : unit.parameterTree()->allParameters())
        if (p->identifier() == id) return p;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so controls start fresh there. Within one test
// they are shared by whatever editors it creates, because member initialisers make them and SetUp
// does not.
class QXAUViewControllerTestFixture : public ::testing::Test {
protected:
    // Stops short of loading the view, so that a test can first set supportsRouting or
    // groupIdentifier, which have to be in place when the view loads or the unit is bound.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        editor = std::make_shared<QXAUViewController>();
        // The builder captures the fixture, so it must not run after the fixture is gone; TearDown
        // drops the editor well before that.
        editor->setViewBuilder([this](plat::ViewController& vc) { buildView(vc); });
    }
    // The editor goes first, while the controls and labels it refers to still exist. The idiom is
    // global and some tests switch it to phone, so it is put back to pad for the next test.
    // Running this twice does no harm, as resetting an empty pointer does nothing.
    void TearDown() override {
        editor.reset();
        plat::Storyboard::removeAll();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        plat::MainQueue::main().useVirtualClock();
    }

    // Builds the containers anew on each load but reuses the fixture's labels and controls. No
    // scope container is set, which leaves the editor without a scope for the tests that depend on
    // that.
    void buildView(plat::ViewController& vc) {
        auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 800, 500});
        scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 52, 800, 448});
        stack = std::make_shared<plat::StackView>(plat::Rect{0, 0, 800, 300});
        presets = std::make_shared<plat::View>(plat::Rect{0, 52, 800, 448});
        settings = std::make_shared<plat::View>(plat::Rect{0, 52, 800, 448});
        matrix = std::make_shared<plat::View>(plat::Rect{0, 52, 800, 448});
        root->addSubview(presets);
        root->addSubview(settings);
        root->addSubview(matrix);
        // Added last, so the instrument scroll view starts in front of the three panel containers
        // that share its frame.
        root->addSubview(scroll);
        scroll->addSubview(stack);
        vc.setView(root);
        auto& e = static_cast<QXAUViewController&>(vc);
        e.instrumentScrollView = scroll;
        e.instrumentStack = stack;
        e.presetsContainer = presets;
        e.settingsContainer = settings;
        e.modMatrixContainer = matrix;
        e.presetLabel = presetLabel;
        e.tempoLabel = tempoLabel;
        e.presetBrowseButton = presetButton;
        e.menuBarButtons = {presetButton, settingsButton, matrixButton};
        // Order matters: knobA comes before knobB, and both carry "cutoff", so a lookup for a
        // single control is expected to return knobA.
        e.controls = {knobA, knobB, lcd, button, unnamed, stranger};
    }

    // The index of a subview in its superview (front is last).
    static std::size_t order(const std::shared_ptr<plat::View>& v) {
        const auto& subs = v->superview()->subviews();
        for (std::size_t i = 0; i < subs.size(); ++i)
            if (subs[i].get() == v.get()) return i;
        return subs.size();
    }

    // Declared ahead of the editor, so it is destroyed after it and the temporary home is still
    // there while the editor shuts down.
    foundation_test::TemporaryHome home;
    std::shared_ptr<QXAUViewController> editor;
    std::shared_ptr<plat::ScrollView> scroll;
    std::shared_ptr<plat::StackView> stack;
    std::shared_ptr<plat::View> presets, settings, matrix;
    std::shared_ptr<plat::Label> presetLabel = std::make_shared<plat::Label>();
    std::shared_ptr<plat::Label> tempoLabel = std::make_shared<plat::Label>();
    std::shared_ptr<QXButton> presetButton = std::make_shared<QXButton>();
    std::shared_ptr<QXButton> settingsButton = std::make_shared<QXButton>();
    std::shared_ptr<QXButton> matrixButton = std::make_shared<QXButton>();
    // Shares its identifier with knobB, so that one parameter has two controls to bind.
    std::shared_ptr<QXKnob> knobA = [] { auto k = std::make_shared<QXKnob>(); k->setParameterIdentifier("cutoff"); return k; }();
    std::shared_ptr<QXKnob> knobB = [] { auto k = std::make_shared<QXKnob>(); k->setParameterIdentifier("cutoff"); return k; }();
    std::shared_ptr<QXLCDControl> lcd = [] { auto c = std::make_shared<QXLCDControl>(); c->setParameterIdentifier("level"); return c; }();
    std::shared_ptr<QXButton> button = [] { auto b = std::make_shared<QXButton>(); b->setParameterIdentifier("loop"); return b; }();
    // Has no identifier at all, so binding must pass it by.
    std::shared_ptr<QXKnob> unnamed = std::make_shared<QXKnob>();
    // Has an identifier that the unit's tree lacks, the other way in which a control can fail to
    // match.
    std::shared_ptr<QXKnob> stranger = [] { auto k = std::make_shared<QXKnob>(); k->setParameterIdentifier("nothing"); return k; }();
};

}  // namespace

// --- Set-up and binding -------------------------------------------------------------------------

TEST_F(QXAUViewControllerTestFixture, BindsMatchingControlsAndLeavesOthersUntouched) {
    // The round without routing comes first, on knobs no routing editor has touched, so a null
    // routing delegate there means it was never set.
    for (bool routing : {false, true}) {
        SCOPED_TRACE(routing);
        // Replaces the editor that GoogleTest's own SetUp call made, giving each round a new one.
        // The TearDown at the end of the loop body pairs with it.
        SetUp();
        editor->supportsRouting = routing;
        editor->loadViewIfNeeded();
        auto unit = std::make_shared<EditorTestUnit>();
        editor->setAudioUnit(unit);
        // Runs whatever setAudioUnit queued, so that the bindings can be read below.
        plat::MainQueue::main().runPending();

        EXPECT_EQ(knobA->auParameter(), editorTestParameter(*unit, "cutoff"));
        EXPECT_EQ(knobB->auParameter(), editorTestParameter(*unit, "cutoff"));
        EXPECT_EQ(lcd->auParameter(), editorTestParameter(*unit, "level"));
        EXPECT_EQ(button->auParameter(), editorTestParameter(*unit, "loop"));
        for (const auto& k : {knobA, knobB}) {
            EXPECT_EQ(k->mappingDelegate(), editor.get());
            // Only the routing delegate depends on supportsRouting; the mapping delegate is
            // expected in both rounds.
            EXPECT_EQ(k->routingDelegate(), routing ? editor.get() : nullptr);
        }
        EXPECT_EQ(lcd->mappingDelegate(), editor.get());
        EXPECT_EQ(lcd->valueSelectDelegate(), editor.get());
        EXPECT_EQ(button->mappingDelegate(), editor.get());
        // Neither knob matches a parameter, so the editor must not make itself their delegate
        // either, even in the routing round.
        for (const auto& k : {unnamed, stranger}) {
            EXPECT_EQ(k->auParameter(), nullptr);
            EXPECT_EQ(k->mappingDelegate(), nullptr);
            EXPECT_EQ(k->routingDelegate(), nullptr);
        }
        // The map of modulation destinations exists only when routing is on; with routing off the
        // pointer stays null.
        EXPECT_EQ(editor->parameterIDtoModDestMap != nullptr, routing);
        EXPECT_EQ(unit->delegate(), editor.get());
        // The single lookup returns the first match in controls order, and the plural one returns
        // both knobs. For an unknown identifier they give nullptr and an empty list.
        EXPECT_EQ(editor->controlForIdentifier("cutoff"), knobA.get());
        EXPECT_EQ(editor->controlsForIdentifier("cutoff").size(), 2u);
        EXPECT_TRUE(editor->controlsForIdentifier("absent").empty());
        EXPECT_EQ(editor->controlForIdentifier("absent"), nullptr);
        TearDown();
    }
}

// Covers a unit swapped in from a thread other than the main one: the old unit must be released
// during the call itself, while the controls may follow once the main queue runs.
TEST_F(QXAUViewControllerTestFixture, LaterUnitFromAnotherThreadIsBoundAndEarlierOneLeft) {
    editor->loadViewIfNeeded();
    auto first = std::make_shared<EditorTestUnit>();
    auto second = std::make_shared<EditorTestUnit>();
    editor->setAudioUnit(first);
    plat::MainQueue::main().runPending();
    ASSERT_EQ(first->delegate(), editor.get());

    std::thread other([&] {
        editor->setAudioUnit(second);
        // Setting the same unit again must change nothing: the checks below still expect it bound,
        // with the editor as its delegate.
        editor->setAudioUnit(second);
    });
    // Joining before the main queue runs is what lets the next check tell an immediate release
    // from a queued one.
    other.join();
    EXPECT_EQ(first->delegate(), nullptr);  // left at once, not after the main queue ran
    plat::MainQueue::main().runPending();
    EXPECT_EQ(editor->audioUnit(), second);
    EXPECT_EQ(second->delegate(), editor.get());
    EXPECT_EQ(knobA->auParameter(), editorTestParameter(*second, "cutoff"));

    // The editor going leaves the unit it serves; queued work for it does nothing.
    editor->setAudioUnit(nullptr);
    editor->setAudioUnit(second);
    // The queue has not run since the unit was set again, so work may still be waiting when the
    // editor is destroyed.
    editor.reset();
    EXPECT_EQ(second->delegate(), nullptr);
    // No check follows: the test passes if the leftover work finishes without reaching for the
    // destroyed editor.
    plat::MainQueue::main().runPending();
}

TEST_F(QXAUViewControllerTestFixture, FirstRunPreferencesAndTheirReloadAfterAnyDefaultsChange) {
    // Has to be set before the view loads, because loading writes the first-run values into the
    // defaults suite of this name.
    editor->groupIdentifier = "group.editor.test";
    editor->loadViewIfNeeded();
    auto suite = plat::UserDefaults::openSuite("group.editor.test");
    // On an empty suite the first load stores true for all three keys, including the one that
    // marks the preferences as initialised.
    for (const char* key : {QXAUViewController::kScrollingEnabledKey, QXAUViewController::kLongPressEnabledKey,
                            QXAUViewController::kDidInitUIPrefsKey})
        EXPECT_EQ(suite->boolForKey(key), std::optional<bool>(true)) << key;
    EXPECT_TRUE(scroll->isScrollEnabled());

    suite->setBool(QXAUViewController::kScrollingEnabledKey, false);
    suite->synchronize();
    // The change is made through the suite, not the editor. The editor picks it up by the time the
    // queue has run, and applies it to the scroll view.
    plat::MainQueue::main().runPending();
    EXPECT_FALSE(scroll->isScrollEnabled());

    // A second load does not reset stored choices.
    auto again = std::make_shared<QXAUViewController>();
    again->groupIdentifier = "group.editor.test";
    // The first load left the initialised key true, so this one must keep the false stored above
    // instead of writing the first-run true again.
    again->loadViewIfNeeded();
    EXPECT_EQ(plat::UserDefaults::openSuite("group.editor.test")->boolForKey(QXAUViewController::kScrollingEnabledKey),
              std::optional<bool>(false));
}

// The first part becomes "group" and at most two more are kept, so a three-part identifier and the
// same one with ".extension" added give the same group and can share one suite. With no dot there
// is nothing to replace, and the text comes back unchanged, empty included.
TEST(QXAUViewControllerGroupTest, GroupIdentifierFromBundleIdentifier) {
    const struct {
        const char* bundle;
        const char* group;
    } cases[] = {
        {"com.halvarn.tessaryn", "group.halvarn.tessaryn"},
        {"com.halvarn.tessaryn.extension", "group.halvarn.tessaryn"},
        {"org.halvarn.tessaryn", "group.halvarn.tessaryn"},
        {"com.halvarn", "group.halvarn"},
        {"tessaryn", "tessaryn"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QXAUViewController::groupIdentifierForBundleIdentifier(c.bundle), c.group) << c.bundle;
}

TEST_F(QXAUViewControllerTestFixture, DropsOfXMLFilesAreAcceptedAndOthersRefused) {
    editor->loadViewIfNeeded();
    const std::string dir = home.path();
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before a drop reads them.
    std::ofstream(dir + "/preset.plist") << "<?xml version=\"1.0\"?><plist><dict/></plist>";
    std::ofstream(dir + "/binary.plist") << "bplist00";
    std::ofstream(dir + "/notes.xml") << "<a/>";
    std::ofstream(dir + "/sound.wav") << "RIFF";
    const struct {
        const char* file;
        plat::DropOperation expected;
    } cases[] = {
        {"preset.plist", plat::DropOperation::copy},
        {"notes.xml", plat::DropOperation::copy},
        {"binary.plist", plat::DropOperation::cancel},
        {"sound.wav", plat::DropOperation::cancel},
    };
    // The two .plist files differ only in their name and content, and only the one with XML text
    // is taken, so the extension alone does not decide. notes.xml shows that an XML declaration is
    // not required.
    for (const auto& c : cases)
        EXPECT_EQ(plat::DropInteraction::deliverFileDrop(editor->view(), {400, 300}, {dir + "/" + c.file}), c.expected) << c.file;
    // A drop that carries no files is refused as well.
    EXPECT_EQ(plat::DropInteraction::deliverFileDrop(editor->view(), {400, 300}, {}), plat::DropOperation::cancel);
}

// --- Panels -------------------------------------------------------------------------------------

namespace {
// Counts steps instead of passing them to the base class, so a test can see which browser received
// a step without any preset being loaded.
class EditorTestPresetTable : public QXPresetTableViewController {
public:
    void presetUp(plat::Sender) override { ++ups; }
    void presetDown(plat::Sender) override { ++downs; }
    int ups = 0, downs = 0;
};
// The split view counterpart of the counting table, needed because the editor chooses between the
// two when stepping.
class EditorTestSplit : public QXPresetSplitViewController {
public:
    void presetUp(plat::Sender) override { ++ups; }
    void presetDown(plat::Sender) override { ++downs; }
    int ups = 0, downs = 0;
};
}  // namespace

TEST_F(QXAUViewControllerTestFixture, BrowserWiringForEachParentKind) {
    editor->loadViewIfNeeded();
    auto unit = std::make_shared<EditorTestUnit>();
    editor->setAudioUnit(unit);
    plat::MainQueue::main().runPending();

    // A tab controller: tables, samples and randomizer in navigation controllers, and a split view.
    auto table = std::make_shared<EditorTestPresetTable>();
    auto samples = std::make_shared<QXSampleTableViewController>();
    auto randomizer = std::make_shared<QXPresetRandomizerViewController>();
    auto split = std::make_shared<EditorTestSplit>();
    auto tabs = std::make_shared<plat::TabBarController>();
    // Three controllers are wrapped in navigation controllers and the split view is a direct
    // child, so the set-up has to look inside the wrappers as well as at the tabs themselves.
    tabs->setViewControllers({std::make_shared<plat::NavigationController>(table), std::make_shared<plat::NavigationController>(samples),
                              std::make_shared<plat::NavigationController>(randomizer), split});
    editor->_setupControllersWithParent(tabs);
    EXPECT_EQ(editor->presetTabbarController, tabs);
    EXPECT_EQ(editor->presetTableViewController, table);
    EXPECT_EQ(editor->presetSplitViewController, split);
    EXPECT_EQ(table->audioUnit(), unit);
    EXPECT_EQ(table->delegate(), editor.get());
    EXPECT_EQ(samples->audioUnit(), unit);
    EXPECT_EQ(samples->delegate(), editor.get());
    EXPECT_EQ(randomizer->audioUnit(), unit);
    EXPECT_EQ(randomizer->delegate(), editor.get());
    EXPECT_EQ(split->delegate(), editor.get());
    EXPECT_EQ(split->audioUnit(), unit);
    EXPECT_FALSE(editor->overrideTraitCollectionForChild(split.get()));  // pad idiom: no override

    // Stepping goes to the split view when there is one, else to the table.
    editor->presetUp(nullptr);
    editor->presetDown(nullptr);
    // One step up and one down, both taken by the split view; the table must see neither, although
    // it is wired too.
    EXPECT_EQ(split->ups + split->downs, 2);
    EXPECT_EQ(table->ups + table->downs, 0);
    // Dropping the editor's reference to the split view makes the table the next choice for a
    // step.
    editor->presetSplitViewController.reset();
    editor->presetUp(nullptr);
    EXPECT_EQ(table->ups, 1);

    // A navigation controller parent, a split view parent, anything else.
    auto lone = std::make_shared<EditorTestPresetTable>();
    // With a navigation controller as parent, its table replaces the one found in the tabs and
    // receives the unit that is already bound.
    editor->_setupControllersWithParent(std::make_shared<plat::NavigationController>(lone));
    EXPECT_EQ(editor->presetTableViewController, lone);
    EXPECT_EQ(lone->audioUnit(), unit);
    auto loneSplit = std::make_shared<EditorTestSplit>();
    editor->_setupControllersWithParent(loneSplit);
    EXPECT_EQ(editor->presetSplitViewController, loneSplit);
    // A controller of another kind, or none, must leave the browsers found earlier in place, which
    // the check on the table confirms.
    editor->_setupControllersWithParent(std::make_shared<plat::ViewController>());
    editor->_setupControllersWithParent(nullptr);
    EXPECT_EQ(editor->presetTableViewController, lone);

    // On a phone the embedded tabs are made compact both ways (the split view is the tabs' child,
    // so the editor cannot override it, as on the platform).
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::phone);
    // A global flag that TearDown does not touch, so the test sets it to true itself once the
    // phone checks are done.
    plat::ProcessInfo::setMacCatalystApp(false);
    // Makes the tabs the editor's own child, since the override asked for below is one a parent
    // gives to its child.
    editor->addChild(tabs);
    editor->_setupControllersWithParent(tabs);
    const auto traits = editor->overrideTraitCollectionForChild(tabs.get());
    ASSERT_TRUE(traits);
    EXPECT_EQ(traits->horizontalSizeClass, plat::SizeClass::compact);
    EXPECT_EQ(traits->verticalSizeClass, plat::SizeClass::compact);
    plat::ProcessInfo::setMacCatalystApp(true);
}

TEST_F(QXAUViewControllerTestFixture, PresetLabelShowsTheNameAsTyped) {
    // The marker and a known category go; what was typed stays, its own "_" too.
    const struct {
        // "[USER]_BS_Bass_2" loses the marker, then "BS_", and keeps "Bass_2". Only one category
        // goes, so "BS_LD_x" leaves "LD_x", and an unknown one such as "XY" stays. Without a
        // marker nothing is cut, as "LD_Bare" shows. A missing name gives "(null)".
        std::optional<std::string> name;
        const char* shown;
    } cases[] = {
        {"[FACTORY]_BS_Deep Bass", "Deep Bass"}, {"[USER]_BS_Bass_2", "Bass_2"}, {"[USER]_Bass_2", "Bass_2"},
        {"[USER]_INIT_Pad", "Pad"},               {"[USER]_BS_LD_x", "LD_x"},    {"[USER]_XY_Pad", "XY_Pad"},
        {"Plain", "Plain"},                       {"Ends_", "Ends_"},            {"LD_Bare", "LD_Bare"},
        {std::nullopt, "(null)"},
    };
    for (const auto& c : cases) EXPECT_EQ(QXAUViewController::shortPresetName(c.name), c.shown);

    editor->loadViewIfNeeded();
    auto unit = std::make_shared<EditorTestUnit>();
    // A text the editor would not produce by itself, so finding it again proves that binding a
    // unit with no current preset leaves the label alone.
    presetLabel->setText("kept");
    editor->setAudioUnit(unit);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(presetLabel->text(), "kept");  // no current preset
    unit->preset = plat::AudioUnitPreset{"[USER]_LD_Glass_Lead", 0};
    editor->_updatePresetLabel();
    EXPECT_EQ(presetLabel->text(), "Glass_Lead");
    QXPresetTableViewController table;
    // The browser passes both the full name and a short one. The label shows the short one as
    // given: "Short", not the "x" that trimming the full name would leave.
    editor->presetTableViewControllerDidLoadPreset("[USER]_LD_x", "Short", table);
    EXPECT_EQ(presetLabel->text(), "Short");
}

TEST_F(QXAUViewControllerTestFixture, DescriptionListIsWrittenAndSharedOrReportedAsFailed) {
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 600});
    plat::WindowScene scene(window);
    // Gives the editor a window to present in, since a successful export puts a share sheet on top
    // of it.
    scene.setRootViewController(editor);
    auto unit = std::make_shared<EditorTestUnit>();
    editor->setAudioUnit(unit);
    plat::MainQueue::main().runPending();

    editor->documentsDirectory = home.path();
    ASSERT_TRUE(editor->generateUIDescriptionsPlist());
    const auto read = plat::PropertyList::readFile(home.path() + "/UIDescriptions.plist");
    ASSERT_TRUE(read.ok());
    const auto* dict = read.value.asDictionary();
    ASSERT_NE(dict, nullptr);
    // Matches the unit's three parameters. The two knobs on "cutoff" can yield only one entry, as
    // dictionary keys are unique.
    EXPECT_EQ(dict->size(), 3u);
    EXPECT_EQ(dict->get("cutoff").asString(), std::optional<std::string_view>(""));
    EXPECT_NE(dynamic_cast<plat::ActivityViewController*>(editor->presentedViewController()), nullptr);
    editor->dismiss(false);
    // Lets the dismissal finish on the virtual clock, so that the null check at the end cannot be
    // answered by the first share sheet.
    plat::MainQueue::main().advanceBy(1.0);

    // A folder that cannot be written: nothing is offered.
    editor->documentsDirectory = home.path() + "/missing/folder";
    EXPECT_FALSE(editor->generateUIDescriptionsPlist());
    EXPECT_EQ(editor->presentedViewController(), nullptr);
}

// --- Unit callbacks -----------------------------------------------------------------------------

TEST_F(QXAUViewControllerTestFixture, PresetChangeReconnectsTheDisplayLabelOnceAfterTheLastChange) {
    editor->loadViewIfNeeded();
    auto modMatrix = std::make_shared<QXModMatrixViewController>();
    editor->modMatrixViewController = modMatrix;
    EditorTestUnit unit;
    // Connects the knobs first, so that the will-change call has a link to remove.
    editor->_reconnectDisplayLabel();
    ASSERT_EQ(knobA->displayLabel(), presetLabel);
    auto& queue = plat::MainQueue::main();
    editor->audioUnitWillChangePreset(unit, std::nullopt);
    EXPECT_EQ(knobA->displayLabel(), nullptr);
    editor->audioUnitDidChangePreset(unit, plat::AudioUnitPreset{"[FACTORY]_PD_One", 0});
    EXPECT_EQ(presetLabel->text(), "One");
    queue.advanceBy(1.0);
    editor->audioUnitWillChangePreset(unit, std::nullopt);
    editor->audioUnitDidChangePreset(unit, plat::AudioUnitPreset{"[FACTORY]_PD_Two", 0});
    // The second change replaces the reconnect queued by the first; two pending entries would mean
    // that the earlier one could still fire too soon.
    EXPECT_EQ(queue.pendingPerformCount(), 1u);
    // The clock now stands at 2.5 s, which is 1.5 s after the second change.
    queue.advanceBy(1.5);
    EXPECT_EQ(knobA->displayLabel(), nullptr);  // 2 s after the first change, not yet
    // Brings the total to 2.1 s after the second change, past the 2 s delay, so the reconnect has
    // run and nothing is left pending.
    queue.advanceBy(0.6);
    EXPECT_EQ(knobA->displayLabel(), presetLabel);
    EXPECT_EQ(knobB->displayLabel(), presetLabel);
    EXPECT_EQ(queue.pendingPerformCount(), 0u);
    editor->audioUnitDidChangePreset(unit, std::nullopt);
    EXPECT_EQ(presetLabel->text(), "(null)");
}

TEST_F(QXAUViewControllerTestFixture, TempoAndPitchAndIgnoredReports) {
    editor->loadViewIfNeeded();
    EditorTestUnit unit;
    // Reports the tempo from another thread, as a render thread would. After the join the label
    // must still be empty, because views are changed only from the main queue.
    std::thread render([&] { editor->audioUnitDidChangeTempo(unit, 119.6f); });
    render.join();
    EXPECT_EQ(tempoLabel->text(), "");
    plat::MainQueue::main().runPending();
    EXPECT_EQ(tempoLabel->text(), "TEMPO: 119.6BPM");  // as the tempo display reads it

    // Equal temperament around note 69 at 440 Hz: note 60 lies nine semitones lower, so 440 *
    // 2^(-9/12) gives about 261.63 Hz.
    EXPECT_DOUBLE_EQ(QXAUViewController::frequencyForNote(69), 440.0);
    EXPECT_NEAR(QXAUViewController::frequencyForNote(60), 261.6256, 1e-3);
    // Without a scope the render-thread reports do nothing.
    plat::FixedBufferList<1> buffers;
    // The view builder set no scope container, so there is no scope to feed. These calls have no
    // checks after them; they only have to return.
    editor->audioUnitDidProcessBuffer(unit, buffers, 0);
    editor->audioUnitDidChangePitch(unit, 69);
    editor->audioUnitDidResetTimeline(unit, true);
    editor->audioUnitDidChangePlaybackState(unit, 2);
}

TEST_F(QXAUViewControllerTestFixture, OnlyWholeControlChangesReachTheMapperOnTheMainQueue) {
    auto& queue = plat::MainQueue::main();
    // Empties the queue first, since the loop below treats any work that runs as a sign that the
    // message was posted.
    queue.runPending();
    const struct {
        // The high four bits of the first byte must be 0xB, and the low four are the channel, so
        // 0xB3 is a control change on channel 3. Both data bytes must be below 0x80, which rules
        // out 0x80 and 0xFF, and fewer than three bytes are not enough.
        std::vector<std::uint8_t> bytes;
        bool posted;
    } cases[] = {
        {{0xB3, 0x4A, 0x40}, true},   // CC 74 value 64 on channel 3
        {{0x93, 0x3C, 0x64}, false},  // note on
        {{0xB0, 0x4A}, false},        // short
        {{0xB0, 0x80, 0x40}, false},  // data byte with the status bit
        {{0xB0, 0x01, 0xFF}, false},
        {{0xF8, 0x00, 0x00}, false},  // clock
        {{}, false},
    };
    for (const auto& c : cases) {
        // The empty case passes a null pointer with length 0, so the length or the pointer has to
        // be checked before a byte is read.
        editor->audDidReceiveMIDI(0, 0, static_cast<int>(c.bytes.size()), c.bytes.empty() ? nullptr : c.bytes.data());
        EXPECT_EQ(queue.runPending() > 0, c.posted) << c.bytes.size();
    }
}

// --- Layout -------------------------------------------------------------------------------------

TEST_F(QXAUViewControllerTestFixture, LayoutTableAndItsNoOpCases) {
    auto parentController = std::make_shared<plat::ViewController>();
    parentController->loadViewIfNeeded();
    // The size class override is stored in the parent on behalf of its child, so without a parent
    // there would be nowhere to read the result.
    parentController->addChild(editor);
    editor->loadViewIfNeeded();
    using plat::SizeClass;
    // With resize on, the sizes decide: width 900 is regular and 800 compact, height 900 regular
    // and 400 compact, and the stack becomes 848 or 305 high. With orientation alone the shape
    // decides: 1000x900 is wider than tall, so regular by compact, and the stack keeps its 300.
    // Standalone, phone idiom or both flags off gives no override.
    const struct {
        double w, h;
        bool orientation, resize, standalone;
        plat::InterfaceIdiom idiom;
        std::optional<std::pair<SizeClass, SizeClass>> traits;
        double stackHeight;
    } cases[] = {
        {1000, 400, true, true, false, plat::InterfaceIdiom::pad, std::pair{SizeClass::regular, SizeClass::compact}, 305},
        {800, 900, true, true, false, plat::InterfaceIdiom::pad, std::pair{SizeClass::compact, SizeClass::regular}, 848},
        {900, 900, false, true, false, plat::InterfaceIdiom::pad, std::pair{SizeClass::regular, SizeClass::regular}, 848},
        {1000, 900, true, false, false, plat::InterfaceIdiom::pad, std::pair{SizeClass::regular, SizeClass::compact}, 300},
        {400, 800, true, false, false, plat::InterfaceIdiom::pad, std::pair{SizeClass::compact, SizeClass::regular}, 300},
        {1000, 400, true, true, true, plat::InterfaceIdiom::pad, std::nullopt, 300},
        {1000, 400, true, true, false, plat::InterfaceIdiom::phone, std::nullopt, 300},
        {1000, 400, false, false, false, plat::InterfaceIdiom::pad, std::nullopt, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        // Clears what the previous row left behind; otherwise a row that expects no override could
        // see an old one.
        parentController->setOverrideTraitCollection(std::nullopt, editor.get());
        // Back to 300 before each row, so a height of 300 afterwards means that the layout did not
        // touch the stack.
        stack->setFrame({0, 0, 800, 300});
        scroll->setContentSize({0, 0});
        editor->adjustsTraitsOnOrientation = c.orientation;
        editor->adjustsTraitsOnResize = c.resize;
        editor->isStandalone = c.standalone;
        editor->view().setFrame({0, 0, c.w, c.h});
        editor->viewWillLayoutSubviews();
        const auto traits = parentController->overrideTraitCollectionForChild(editor.get());
        // Stops the test on a mismatch, so the optional is read below only when it holds a value.
        ASSERT_EQ(traits.has_value(), c.traits.has_value());
        if (c.traits) {
            EXPECT_EQ(traits->horizontalSizeClass, c.traits->first);
            EXPECT_EQ(traits->verticalSizeClass, c.traits->second);
        }
        EXPECT_EQ(stack->frame().size.height, c.stackHeight);
        // The content size follows the stack only in rows where resizing applied, so the other
        // rows are not checked for it.
        if (c.resize && c.traits) {
            EXPECT_EQ(scroll->contentSize(), stack->frame().size);
        }
    }
}

// Destroying the editor must block while another thread is inside a delegate call; otherwise that
// call would go on using a destroyed object.
TEST_F(QXAUViewControllerTestFixture, LeavingAUnitWaitsOutACallbackInProgress) {
    auto unit = std::make_shared<EditorTestUnit>();
    editor->setAudioUnit(unit);
    plat::MainQueue::main().runPending();
    std::atomic<bool> inside{false}, released{false};
    std::thread render([&] {
        // Held until the lambda returns, so it still covers the check after the sleep.
        const QXAudioUnit::DelegateHold hold(*unit);
        EXPECT_EQ(hold.get(), editor.get());
        inside = true;
        // Leaves the main thread time to reach the reset. If the reset returned without waiting,
        // released would turn true during this sleep and the check after it would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(released.load());  // the editor is still there while the call runs
    });
    while (!inside) std::this_thread::yield();
    // Starts only once the other thread holds the delegate, and should return only after that hold
    // has ended.
    editor.reset();
    released = true;
    render.join();
    EXPECT_EQ(unit->delegate(), nullptr);
    // A hold taken after the editor has gone must come back empty, so later render calls have no
    // delegate to reach.
    const QXAudioUnit::DelegateHold after(*unit);
    EXPECT_EQ(after.get(), nullptr);
}

TEST(QXAUViewControllerNoteTest, NoteSenderBytes) {
    using Bytes = std::array<std::uint8_t, 3>;
    // Any non-zero last argument means note on, so -1 gives 0x91 just as 1 does, and 0 gives 0x81
    // with the velocity kept. Note 300 is 0x12C and is cut to 0x2C, which is 44, so it still fits
    // a data byte.
    EXPECT_EQ(QXAUViewController::midiNoteBytes(60, 100, 1), (Bytes{0x91, 0x3C, 0x64}));
    EXPECT_EQ(QXAUViewController::midiNoteBytes(60, 100, 0), (Bytes{0x81, 0x3C, 0x64}));
    EXPECT_EQ(QXAUViewController::midiNoteBytes(300, 127, -1), (Bytes{0x91, 0x2C, 0x7F}));
    // Without a unit nothing is sent and nothing fails.
    QXAUViewController bare;
    // This editor has neither a unit nor a loaded view; the call has to return quietly.
    bare.sendMidiNote(60, 100, 1);
}

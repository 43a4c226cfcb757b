/*
 * Drives the editor's routing menu, info popover, MIDI learn popover and value lists by calling
 * the callbacks a control would call, then reads the controller that ends up presented. The
 * fixture loads the editor's view, nests it in a host's views, and only then sets a unit whose
 * parameter names and identifiers exercise the routing rules. Presenting, closing and binding
 * depend on the main queue, which runs on a virtual clock, so tests advance it by hand where a
 * step has to finish. The MIDI mapper, the device idiom and the bundle's resource root are shared
 * by the process, so SetUp and TearDown set them again around each test.
 */
#include "ui/editor/QXAUViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/QXMidiMapper.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SharedMidiMapperReset.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXMappingPopoverViewController.h"
#include "ui/panels/QXModRoutingPopoverViewController.h"
#include "ui/panels/QXModRoutingSourceTableViewController.h"
#include "ui/panels/QXParameterValueTableViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// A unit whose tree holds destinations, routing amounts named as the voice names them, a
// button, a stepped parameter and one at address 0; with an optional matrix of its own.
class ModesTestUnit : public QXAudioUnit {
public:
    // One row of the parameter table; strings holds the names of a stepped parameter's values and
    // stays empty for the others.
    struct Spec {
        const char* identifier;
        const char* name;
        plat::ParameterAddress address;
        float min, max;
        std::vector<std::string> strings;
    };
    ModesTestUnit() : QXAudioUnit(plat::ComponentDescription{}) {
        // In a routing amount the identifier ends in the destination's index and the display name
        // in the destination's name: "0 > 7" with "LFO 1 > Cutoff" means index 7 for Cutoff.
        // Cutoff has two amounts, 7 and 8, to show which one wins. The Drive rows and "6 > x" bend
        // the format, and "7 > 900" aims at a button's parameter.
        const Spec specs[] = {
            {"osc_cutoff", "Cutoff", 1, 0, 1, {}},
            {"osc_pan", "Pan", 2, -1, 1, {}},
            {"loop_on", "Loop", 3, 0, 1, {}},
            {"mode", "Mode", 4, 0, 2, {"Saw", "Square", "Noise"}},
            {"steps", "Steps", 5, 1, 8, {}},
            {"zero", "Zero", 0, 0, 1, {}},
            {"0 > 7", "LFO 1 > Cutoff", 10, -1, 1, {}},
            {"3 > 8", "ENV 2 > Cutoff", 11, -1, 1, {}},
            {"1 > 9", "LFO 1 > Pan", 12, -1, 1, {}},
            {"2 > 4", "A > B > Drive", 13, -1, 1, {}},
            {"4 >  12", "WHEEL >Drive", 14, -1, 1, {}},
            {"5 > 0", "LFO 1 > Zero", 15, -1, 1, {}},
            {"6 > x", "LFO 1 > Steps", 16, -1, 1, {}},
            {"7 > 900", "LFO 1 > Loop", 17, -1, 1, {}},
        };
        std::vector<std::unique_ptr<plat::ParameterNode>> nodes;
        for (const Spec& s : specs)
            nodes.push_back(plat::ParameterTree::createParameter(s.identifier, s.name, s.address, s.min, s.max,
                                                                 plat::ParameterUnit::Generic, {}, 0, s.strings));
        // The tree takes over the nodes, so parameter pointers have to be fetched from it
        // afterwards, as parameter() does.
        setParameterTree(plat::ParameterTree::createTree(std::move(nodes)));
        // The matrix is declared further down, yet members are built before the constructor's body
        // runs, so it can take its core here.
        matrix.setMatrixCore(std::make_shared<QXDSPModMatrix::modMatrixCore>());
    }
    // The pointer refers to a member of the unit, so callers must not free it or keep it longer
    // than the unit; null stands for a unit without a matrix.
    QXDSPModMatrix* getModMatrix() override { return withMatrix ? &matrix : nullptr; }
    // Walks the whole tree for an exact identifier. The result belongs to the tree, and an unknown
    // identifier gives null, which the callers here dereference or bind without checking.
    plat::Parameter* parameter(const std::string& id) {
        for (plat::Parameter* p : parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
    QXDSPModMatrix matrix{QXDSPModMatrix::kBlockSize};
    bool withMatrix = true;
};

// Only the identifier is set here; the control gets its parameter later, when the editor is given
// a unit. An identifier the tree lacks, such as "nothing", leaves the control unbound.
template <class T>
std::shared_ptr<T> modesControl(const std::string& identifier, plat::Rect frame) {
    auto c = std::make_shared<T>(frame);
    c->setParameterIdentifier(identifier);
    return c;
}

class QXAUViewControllerModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        // The value list test switches the idiom to phone and leaves it there, so it is set again
        // before each test.
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        // The bundle's Info values (its app group keeps the MIDI map), with this test's descriptions.
        std::filesystem::copy_file(std::filesystem::path(plat::Bundle::defaultResourceRoot()) / "Info.plist",
                                   std::filesystem::path(home.path()) / "Info.plist");
        // With the root in the temporary folder a test can write its own UIDescriptions.plist
        // there, and without one the editor finds no list at all.
        plat::Bundle::main().setResourceRoot(home.path());
        editor = std::make_shared<QXAUViewController>();
        editor->supportsRouting = true;
        editor->setViewBuilder([this](plat::ViewController& vc) { buildView(static_cast<QXAUViewController&>(vc)); });
        outer->addSubview(host);
        window->addSubview(outer);
        scene.setRootViewController(editor);
        // Runs the view builder now: the view has to exist before it can be moved into the host,
        // and the controls before the unit is set, so that there is something to bind.
        editor->loadViewIfNeeded();
        host->addSubview(editor->sharedView());  // the editor inside a host's views, as in a plug-in
        unit = std::make_shared<ModesTestUnit>();
        editor->setAudioUnit(unit);
        // Lets the work queued by setting the unit finish, so the tests start from bound controls
        // and a filled routing map.
        plat::MainQueue::main().runPending();
    }
    void TearDown() override {
        if (editor->presentedViewController()) editor->dismiss(false);
        // One virtual second is enough for a dismissal to end before the shared state below is put
        // back.
        plat::MainQueue::main().advanceBy(1.0);
        plat::Bundle::main().setResourceRoot(plat::Bundle::defaultResourceRoot());
        // The mapper outlives the test while the tree belongs to this test's unit, so the tree is
        // taken away from it before the unit is destroyed.
        QXMidiMapper::sharedObject().releaseParameterTree(unit->parameterTree().get());
    }
    void buildView(QXAUViewController& e) {
        auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 900, 600});
        // The value list test expects this same colour, at 0.35 alpha, behind the list of an
        // inverted control.
        root->setTintColor(plat::Color::hex(0xE8A33D));
        // The controls sit in a panel 60 points down rather than in the root, so a popover
        // anchored to the wrong view would show up as a wrong source view.
        panel = std::make_shared<plat::View>(plat::Rect{0, 60, 900, 540});
        root->addSubview(panel);
        for (auto& c : std::vector<std::shared_ptr<plat::View>>{cutoff, cutoffPlain, pan, unboundModern, loop, mode, steps, slider, zeroKnob})
            panel->addSubview(c);
        panel->addSubview(lfoBox);
        e.setView(root);
        // cutoff and cutoffPlain share one parameter, as do pan and slider, so the editor has to
        // cope with several controls for the same identifier.
        e.controls = {cutoff, cutoffPlain, pan, unboundModern, loop, mode, steps, slider, zeroKnob};
        e.presetLabel = label;
        e.routingButton = routingButton;
        // The boxes carry the source names used on the left of the amounts' display names, "LFO 1"
        // and "ENV 2"; envBox is listed here without being in the view tree.
        e.routingSourceContainers = {lfoBox, envBox};
    }
    void present() { editor->view().setFrame({0, 0, 900, 600}); }

    foundation_test::TemporaryHome home;
    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{0, 0, 1000, 700});
    std::shared_ptr<plat::View> outer = std::make_shared<plat::View>(plat::Rect{0, 0, 1000, 700});
    std::shared_ptr<plat::View> host = std::make_shared<plat::View>(plat::Rect{0, 0, 1000, 700});
    // The scene is built from the window, so it has to be declared after it.
    plat::WindowScene scene{window};
    std::shared_ptr<QXAUViewController> editor;
    std::shared_ptr<ModesTestUnit> unit;
    std::shared_ptr<plat::View> panel;
    std::shared_ptr<QXModernKnob> cutoff = modesControl<QXModernKnob>("osc_cutoff", {20, 20, 80, 80});
    std::shared_ptr<QXKnob> cutoffPlain = modesControl<QXKnob>("osc_cutoff", {120, 20, 60, 60});
    std::shared_ptr<QXModernKnob> pan = modesControl<QXModernKnob>("osc_pan", {200, 20, 80, 80});
    std::shared_ptr<QXModernKnob> unboundModern = modesControl<QXModernKnob>("nothing", {300, 20, 80, 80});
    std::shared_ptr<QXButton> loop = modesControl<QXButton>("loop_on", {20, 140, 80, 32});
    std::shared_ptr<QXLCDControl> mode = modesControl<QXLCDControl>("mode", {120, 140, 80, 32});
    std::shared_ptr<QXLCDControl> steps = modesControl<QXLCDControl>("steps", {220, 140, 80, 32});
    std::shared_ptr<QXBipolarSlider> slider = modesControl<QXBipolarSlider>("osc_pan", {20, 200, 200, 24});
    std::shared_ptr<QXModernKnob> zeroKnob = modesControl<QXModernKnob>("zero", {400, 20, 80, 80});
    std::shared_ptr<QXBoxView> lfoBox = [] {
        auto b = std::make_shared<QXBoxView>(plat::Rect{500, 200, 200, 100});
        b->setRoutingSourceIdentifier("LFO 1");
        return b;
    }();
    std::shared_ptr<QXBoxView> envBox = [] {
        auto b = std::make_shared<QXBoxView>(plat::Rect{500, 320, 200, 100});
        b->setRoutingSourceIdentifier("ENV 2");
        return b;
    }();
    std::shared_ptr<plat::Label> label = std::make_shared<plat::Label>();
    std::shared_ptr<QXButton> routingButton = std::make_shared<QXButton>();
    std::shared_ptr<QXButton> modeButton = [] {
        auto b = std::make_shared<QXButton>();
        b->setType(QXButton::kToggle);
        return b;
    }();
};

// Writes the list the editor reads for its info texts; the folder has to be the bundle's resource
// root. The function returns void because ASSERT_TRUE leaves it with a bare return, which ends
// this helper but not the calling test.
void modesWriteDescriptions(const std::string& folder, plat::PlistDictionary entries) {
    ASSERT_TRUE(plat::PropertyList::writeFile(folder + "/UIDescriptions.plist", plat::PlistValue(std::move(entries))));
}

}  // namespace

// --- Routing map ---------------------------------------------------------------------------------

TEST_F(QXAUViewControllerModesTest, RoutingMapFollowsTheNameRules) {
    // The map goes from a destination's parameter identifier to its index in the matrix. For
    // osc_cutoff, named "Cutoff", the amounts "0 > 7" and "3 > 8" both match, and the earlier one
    // gives 7.
    const auto& map = *editor->parameterIDtoModDestMap;
    EXPECT_EQ(map.at("osc_cutoff"), 7) << "first in tree order";
    EXPECT_EQ(map.at("osc_pan"), 9);
    // Index 0 from "5 > 0" is a real destination, and so is the parameter at address 0; neither
    // may be taken for "none".
    EXPECT_EQ(map.at("zero"), 0);
    EXPECT_FALSE(map.contains("nothing")) << "unbound knob";
    EXPECT_FALSE(map.contains("loop_on")) << "a button is no destination";

    // The match is case-sensitive and needs exactly one separator. The character after ">" is
    // dropped without a look at what it is, so "WHEEL >Drive" routes to "rive", and "X > " routes
    // to an empty name.
    const struct {
        const char* displayName;
        const char* destination;
        bool routes;
    } names[] = {
        {"LFO 1 > Cutoff", "Cutoff", true}, {"LFO 1 > Cutoff", "cutoff", false}, {"A > B > Cutoff", "Cutoff", false},
        {"WHEEL >Drive", "rive", true},     {"WHEEL >Drive", "Drive", false},    {"Cutoff", "Cutoff", false},
        {"X > ", "", true},
    };
    for (const auto& n : names)
        EXPECT_EQ(QXAUViewController::amountRoutesToDestination(n.displayName, n.destination), n.routes) << n.displayName;
    // The number after the last ">" counts, with leading spaces skipped, or the whole identifier
    // if it has no ">". Text that is no number gives 0, and a number too large for 32 bits stops
    // at 2147483647.
    const struct {
        const char* identifier;
        std::int32_t index;
    } indexes[] = {{"0 > 7", 7}, {"4 >  12", 12}, {"6 > x", 0}, {"12", 12}, {"1 > 2 > 3", 3}, {"1 > 99999999999", 2147483647}};
    for (const auto& i : indexes) EXPECT_EQ(QXAUViewController::destinationIndexFromIdentifier(i.identifier), i.index) << i.identifier;

    // The identifier wins over the display name unless it is empty or the literal "(null)".
    QXKnob knob;
    knob.setAuParameter(unit->parameter("osc_pan"));
    EXPECT_EQ(QXAUViewController::destinationNameForKnob(knob), std::optional<std::string>("Pan"));
    knob.setRoutingDestinationIdentifier("(null)");
    EXPECT_EQ(QXAUViewController::destinationNameForKnob(knob), std::optional<std::string>("Pan"));
    knob.setRoutingDestinationIdentifier("Cutoff");
    EXPECT_EQ(QXAUViewController::destinationNameForKnob(knob), std::optional<std::string>("Cutoff"));
    // With neither a parameter nor an identifier there is no name at all, which differs from an
    // empty one: an empty name would match "X > ".
    EXPECT_EQ(QXAUViewController::destinationNameForKnob(QXKnob()), std::nullopt);
}

// --- Routing menu and source popover -------------------------------------------------------------

TEST_F(QXAUViewControllerModesTest, RoutingMenuListsTheSourcesAnchoredAtTheKnobWithDone) {
    // Rows of 32 points under a 33-point header and the 44-point bar; one source gets the taller menu.
    EXPECT_EQ(QXAUViewController::routingMenuHeight(1), 260.0);
    // Two rows make 2 * 32 + 33 + 44 = 141, and ten make 320 + 77 = 397; the single-source height
    // above does not follow this sum.
    EXPECT_EQ(QXAUViewController::routingMenuHeight(2), 141.0);
    EXPECT_EQ(QXAUViewController::routingMenuHeight(5), 237.0);
    EXPECT_EQ(QXAUViewController::routingMenuHeight(10), 397.0);

    // Cutoff's two amounts, from LFO 1 and ENV 2, give the computed height of 141, while Pan's
    // single amount gives the taller fixed one.
    const struct {
        QXKnob* knob;
        std::vector<std::string> sources;
        double height;
    } cases[] = {{cutoff.get(), {"LFO 1 > Cutoff", "ENV 2 > Cutoff"}, 141}, {pan.get(), {"LFO 1 > Pan"}, 260}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob->parameterIdentifier());
        editor->knobDidSelectModDestination(*c.knob);
        auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
        ASSERT_NE(nav, nullptr);
        auto* table = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
        ASSERT_NE(table, nullptr);
        std::vector<std::string> names;
        for (plat::Parameter* p : table->parameters) names.push_back(p->displayName());
        EXPECT_EQ(names, c.sources);
        EXPECT_EQ(table->delegate, editor.get());
        EXPECT_EQ(table->title(), c.knob->auParameter()->displayName());
        EXPECT_EQ(nav->preferredContentSize(), (plat::Size{360, c.height}));
        plat::PopoverPresentationController* pop = nav->popoverPresentationController();
        // The popover is anchored to the knob's superview. A frame is given in the superview's
        // coordinates, so the source rectangle below is right only together with this view.
        EXPECT_EQ(pop->sourceView(), panel.get());
        EXPECT_EQ(pop->sourceRect(), std::optional<plat::Rect>(c.knob->frame()));
        // outer lies above the editor's own view in the hierarchy, so this shows that the
        // pass-through views reach up into the host's views.
        EXPECT_TRUE(pop->isPassthrough(outer.get()));
        EXPECT_EQ(pop->delegate(), editor.get());
        // What is remembered is the destination's display name, such as "Cutoff", and not the
        // parameter's identifier.
        EXPECT_EQ(editor->lastModDestinationIdentifier, std::optional<std::string>(c.knob->auParameter()->displayName()));
        plat::BarButtonItem* done = table->navigationItem().rightBarButtonItem();
        ASSERT_NE(done, nullptr);
        // Done closes the menu without the clock being advanced, and the next round relies on
        // nothing being presented.
        done->trigger();
        EXPECT_EQ(editor->presentedViewController(), nullptr);
    }
    // No sources, no menu: the steps knob's destination has one amount, the unbound knob none.
    editor->knobWantsRoutingMenu(*unboundModern);
    EXPECT_EQ(editor->presentedViewController(), nullptr);
}

TEST_F(QXAUViewControllerModesTest, SecondaryClickOpensTheMenuOutsideRoutingModeOnlyWithRouting) {
    editor->view().layoutIfNeeded();
    // A null target converts to window coordinates, which sendSecondaryClick works in. The point
    // is the middle of the 80 by 80 knob, so the click has to find its way through the host's
    // views and the panel.
    const plat::Point centre = cutoff->convertPoint({40, 40}, nullptr);
    window->sendSecondaryClick(centre);
    // Nothing here has switched routing mode on, so the menu comes from the click alone, by way of
    // the knob's routing delegate.
    EXPECT_NE(dynamic_cast<plat::NavigationController*>(editor->presentedViewController()), nullptr);
    editor->dismissRoutingMenu();

    cutoff->setRoutingDelegate(nullptr);  // as binding leaves it when routing is not supported
    window->sendSecondaryClick(centre);
    EXPECT_EQ(editor->presentedViewController(), nullptr);
}

// --- Info mode -----------------------------------------------------------------------------------

TEST_F(QXAUViewControllerModesTest, InfoShowsTheListTextByKeyOrTheControlsOwnDescription) {
    plat::PlistDictionary texts;
    // The string holds a backslash followed by an n, as a list file would, and the popover has to
    // show a real line break. The knob "osc_cutoff" finds its text under "cutoff", the part after
    // the underscore.
    texts.set("cutoff", plat::PlistValue(std::string("Brightness.\\nTurn up for more.")));
    texts.set("loop_on", plat::PlistValue(std::string("Loops the envelope.")));
    texts.set("pan", plat::PlistValue(std::int64_t{3}));  // not text: no entry
    modesWriteDescriptions(home.path(), std::move(texts));
    // A label or title on the control goes before the parameter's name as the heading; pan has
    // neither and is headed "Pan".
    cutoff->setLabel("CUTOFF");
    cutoff->setInfoDescription("own cutoff");
    pan->setInfoDescription("own pan");
    loop->setTitle(std::string("LOOP"));
    loop->setInfoDescription("own loop");
    // The editor keeps a single info popover and refills it on each touch, so this reference stays
    // good through the whole test.
    auto& info = *editor->infoPopoverViewController;

    // The cases cover a text from the list winning over the control's own, a list entry that is
    // not text giving way to it, a button, and an unbound knob without any text, which still opens
    // an empty popover.
    const struct {
        std::function<void()> touch;
        const char* title;
        const char* text;
        plat::View* anchor;
    } cases[] = {
        {[&] { editor->knobDidReceiveTouch(*cutoff); }, "CUTOFF", "Brightness.\nTurn up for more.", cutoff.get()},
        {[&] { editor->knobDidReceiveTouch(*pan); }, "Pan", "own pan", pan.get()},
        {[&] { editor->buttonDidReceiveTouch(*loop); }, "LOOP", "Loops the envelope.", loop.get()},
        {[&] { editor->knobDidReceiveTouch(*unboundModern); }, "", "", unboundModern.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        c.touch();
        EXPECT_EQ(info.titleLabel()->text(), c.title);
        EXPECT_EQ(info.contentLabel()->text(), c.text);
        EXPECT_EQ(editor->presentedViewController(), &info);
        EXPECT_EQ(info.popoverPresentationController()->sourceView(), c.anchor);
        EXPECT_EQ(info.popoverPresentationController()->delegate(), editor.get());
        // Closed without animation so that the next touch starts with nothing presented.
        editor->dismiss(false);
    }
    // A button keyed by its whole identifier: "loop_on", not "on".
    EXPECT_EQ(info.popoverPresentationController()->permittedArrowDirections(), plat::PopoverArrowDirection::any);
    // The last case was a knob's touch, which allows any arrow direction; a button's touch narrows
    // the same popover to up and down, so the directions are set anew on each touch.
    editor->buttonDidReceiveTouch(*loop);
    EXPECT_EQ(info.popoverPresentationController()->permittedArrowDirections(),
              plat::PopoverArrowDirection::up | plat::PopoverArrowDirection::down);
    // An animated close stays in progress until the virtual clock moves, which creates the state
    // the next step needs.
    editor->dismiss(true);

    // While it is being dismissed a touch opens it again at the control, once the close has ended.
    ASSERT_TRUE(info.isBeingDismissed());
    // The texts change at once, but the popover can be presented again only after the running
    // close has ended, hence the second advanced before the remaining checks.
    editor->knobDidReceiveTouch(*cutoff);
    EXPECT_EQ(info.titleLabel()->text(), "CUTOFF");
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(editor->presentedViewController(), &info);
    EXPECT_FALSE(info.isBeingDismissed());
    EXPECT_EQ(info.popoverPresentationController()->sourceView(), cutoff.get());
    editor->dismiss(false);

    // A missing or malformed list reads as no entry.
    std::ofstream(home.path() + "/UIDescriptions.plist") << "not a plist";
    // The list is read again on this touch: the earlier text for "cutoff" went with the
    // overwritten file, so the knob's own description takes its place.
    editor->knobDidReceiveTouch(*cutoff);
    EXPECT_EQ(info.contentLabel()->text(), "own cutoff");
}

// --- MIDI learn ----------------------------------------------------------------------------------

TEST_F(QXAUViewControllerModesTest, MappingPopoverTakesTheAddressTitleAndCCAndSaveStoresTheRoundedNumber) {
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setParameterTree(unit->parameterTree());
    // osc_cutoff has address 1, so its popover should open at 21.
    mapper.setMapping(21, unit->parameter("osc_cutoff")->address());
    mapper.setMapping(-5, 1000);  // a negative CC shows as no CC

    // A knob without a parameter, known to the mapper only by its mapping address and titled by
    // its label.
    auto sequencer = std::make_shared<QXKnob>(plat::Rect{600, 20, 60, 60});
    sequencer->setLabel("STEP 1");
    sequencer->setMappingAddress(1000);
    panel->addSubview(sequencer);
    auto zeroBound = std::make_shared<QXLCDControl>(plat::Rect{600, 120, 80, 32});
    // The control has both a mapping address and a parameter at address 0. A parameter address of
    // 0 does not replace the mapping address, so 7 must come through while the title still comes
    // from the parameter.
    zeroBound->setMappingAddress(7);
    zeroBound->setAuParameter(unit->parameter("zero"), true);
    panel->addSubview(zeroBound);
    // A button with neither a parameter nor a mapping address maps address 0 and is titled by its
    // own title.
    auto plainButton = std::make_shared<QXButton>(plat::Rect{600, 200, 80, 32});
    plainButton->setTitle(std::string("HOLD"));
    panel->addSubview(plainButton);

    const struct {
        std::function<void()> touch;
        std::uint64_t address;
        const char* title;
        double cc;
        plat::View* origin;
    } cases[] = {
        {[&] { editor->knobDidSelectForMapping(*cutoff); }, 1, "MIDI MAP: Cutoff", 21, cutoff.get()},
        // No mapping: one step below CC 0, shown as "--".
        {[&] { editor->knobDidSelectForMapping(*sequencer); }, 1000, "MIDI MAP: STEP 1", -1, sequencer.get()},
        // Bound to a parameter at address 0: its own mapping address, its own title.
        {[&] { editor->lcdDidSelectForMapping(*zeroBound); }, 7, "MIDI MAP: Zero", -1, zeroBound.get()},
        {[&] { editor->buttonDidSelectForMapping(*plainButton); }, 0, "MIDI MAP: HOLD", -1, plainButton.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        c.touch();
        auto popover = editor->mappingPopover();
        ASSERT_TRUE(popover);
        EXPECT_EQ(editor->presentedViewController(), popover.get());
        EXPECT_EQ(popover->addressToMap, c.address);
        EXPECT_EQ(popover->titleLabel()->text(), c.title);
        EXPECT_EQ(popover->amountKnob()->value(), c.cc);
        // The knob's range starts one step below CC 0, so -1 can stand for "no controller" and is
        // drawn as "--", while 0 remains a usable number.
        EXPECT_EQ(popover->amountKnob()->valueLineText(), c.cc < 0 ? "--" : "21");
        EXPECT_EQ(popover->amountKnob()->maxValue(), 127.0);
        EXPECT_EQ(popover->amountKnob()->label(), "CC");
        // The popover remembers the control that opened it, so that this control can be redrawn
        // after a save.
        EXPECT_EQ(popover->origin.get(), c.origin);
        EXPECT_EQ(popover->title(), "Mapping");
        EXPECT_EQ(popover->popoverPresentationController()->sourceView(), c.origin);
        editor->dismiss(false);
    }

    // The dial moves in fractions while a controller number is whole: 63.5 goes up to 64, 126.4
    // down to 126 and 12.6 up to 13. Cutting off the fraction would store 63 and 12.
    const struct {
        double dialled;
        std::int32_t stored;
    } saves[] = {{63.5, 64}, {126.4, 126}, {12.6, 13}};
    for (const auto& s : saves) {
        SCOPED_TRACE(s.dialled);
        editor->knobDidSelectForMapping(*cutoff);
        // The local pointer keeps the popover alive after the button has closed it.
        auto popover = editor->mappingPopover();
        popover->amountKnob()->setValue(s.dialled);
        // The popover's own handler closes it first; the save still reads this popover.
        popover->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
        // Looks up by address 1, that of osc_cutoff. Each round saves over the one before, so the
        // old number must have given way to the new one.
        EXPECT_EQ(mapper.controlForMapping(1), s.stored);
        EXPECT_EQ(editor->presentedViewController(), nullptr);
        EXPECT_TRUE(cutoff->needsDisplay()) << "the control is redrawn with its new number";
    }

    // SAVE at "--" maps nothing, not CC 0: the control's entry (here a negative CC) goes.
    editor->knobDidSelectForMapping(*sequencer);
    auto popover = editor->mappingPopover();
    ASSERT_TRUE(popover);
    ASSERT_EQ(popover->amountKnob()->valueLineText(), "--");
    // The knob stands at -1 here; a save that clamped it into the MIDI range would claim CC 0 for
    // the sequencer's address.
    popover->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_LT(mapper.controlForMapping(1000), 0);
    // The entry is gone in both directions: address 1000 has no controller, and controller -5 has
    // no parameter.
    EXPECT_EQ(mapper.mappingForControl(-5), static_cast<std::uint64_t>(QXMidiMapper::kNoParameter));
    // Leaves CC 0 of the shared mapper on an address that none of this unit's parameters has.
    mapper.setMapping(0, 999999);
}

// A mapping that cannot be saved (the mapping folder cannot be written), learned from a controller or
// dialled and saved, is said on screen.
TEST_F(QXAUViewControllerModesTest, AMappingThatCannotBeSavedIsSaidOnScreen) {
    test_support::SharedMidiMapperReset reset;
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setParameterTree(unit->parameterTree());
    const std::string folder = mapper.basePath();
    // The lines below rename and later remove this path, so an empty one must end the test first.
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder);
    // The real folder is moved aside and a plain file takes its path, so nothing can be written
    // below it. This makes saving fail without changing any permissions.
    std::filesystem::rename(folder, folder + ".away");
    std::ofstream(folder) << "a file where the folder should be";
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // message's beginning and leaves the reason after it open. A failed ASSERT ends only the
    // lambda.
    const auto notSaved = [](plat::ViewController* shown, const char* how) {
        auto* alert = dynamic_cast<plat::AlertController*>(shown);
        ASSERT_NE(alert, nullptr) << how;
        EXPECT_EQ(alert->message().rfind("The MIDI mapping was not saved: ", 0), 0u) << alert->message();
    };

    editor->knobDidSelectForMapping(*cutoff);
    auto popover = editor->mappingPopover();
    ASSERT_TRUE(popover);
    // The popover has to be listening before the controller message arrives, or the message would
    // be handled as ordinary control input.
    popover->learnButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    ASSERT_TRUE(mapper.handleMidiCC(30, 64, 0));
    // The popover takes up the learned number on the main queue, so the knob shows it only after
    // this.
    plat::MainQueue::main().runPending();
    // The number reaches the knob even though storing it failed.
    EXPECT_EQ(popover->amountKnob()->value(), 30.0);
    // While learning, the popover is still open and presents the alert itself; after a save it has
    // closed, so the alert further down is looked for on the editor.
    notSaved(popover->presentedViewController(), "learn");
    // This closes the alert on top of the popover and leaves the popover open for the second half
    // of the test.
    popover->dismiss(false);
    plat::MainQueue::main().advanceBy(1.0);

    popover->amountKnob()->setValue(40);
    popover->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    // The alert can come up on the editor only once the popover's close has run its course.
    plat::MainQueue::main().advanceBy(1.0);
    notSaved(editor->presentedViewController(), "save");
    editor->dismiss(false);
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
}

// --- Value lists ---------------------------------------------------------------------------------

TEST_F(QXAUViewControllerModesTest, ValueListSizeAndBackgroundFollowTheParameterAndIdiom) {
    // Inverting turns the list's sorting round and also selects its background, as the first case
    // below expects.
    mode->setIsPopoverInverted(true);
    const struct {
        QXLCDControl* lcd;
        plat::InterfaceIdiom idiom;
        plat::Size size;
        plat::Color background;
    } cases[] = {
        {mode.get(), plat::InterfaceIdiom::pad, {250, 500}, plat::Color::hex(0xE8A33D).withAlpha(0.35)},
        {steps.get(), plat::InterfaceIdiom::phone, {150, 300}, plat::Color::white(0.01, 1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lcd->parameterIdentifier());
        // The size depends on the idiom at the moment of the touch, 250 by 500 on a pad and 150 by
        // 300 on a phone, so the idiom is set before the list is opened.
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        editor->lcdControlDidReceiveTouch(*c.lcd);
        auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
        ASSERT_NE(nav, nullptr);
        auto* list = dynamic_cast<QXParameterValueTableViewController*>(nav->topViewController());
        ASSERT_NE(list, nullptr);
        // The list holds the very parameter the control is bound to, so a value chosen there needs
        // no copying back.
        EXPECT_EQ(list->auParameter, c.lcd->auParameter());
        EXPECT_EQ(list->invertSorting, c.lcd->isPopoverInverted());
        EXPECT_EQ(list->title(), c.lcd->auParameter()->displayName());
        EXPECT_EQ(nav->preferredContentSize(), c.size);
        EXPECT_EQ(nav->popoverPresentationController()->backgroundColor(), std::optional<plat::Color>(c.background));
        EXPECT_EQ(nav->popoverPresentationController()->sourceView(), c.lcd);
        editor->dismiss(false);
    }
    // A control without a parameter has no values to list, so its touch must open nothing.
    QXLCDControl unbound;
    editor->lcdControlDidReceiveTouch(unbound);
    EXPECT_EQ(editor->presentedViewController(), nullptr);
}


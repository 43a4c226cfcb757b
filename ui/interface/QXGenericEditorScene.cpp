/*
 * Builds the generic editor's view tree in code and registers it as a storyboard scene together
 * with the scenes its segues lead to. Registration stores a factory; the factory makes the
 * controller and hands it a builder, and the builder creates the views when it is run for that
 * controller. Views are added back to front: panel containers, then the instrument, then the menu
 * bar. At the end the builder connects buttons to actions by name and passes the views to the
 * controller, partly as named outlets and partly as typed members. Segues, outlets and actions
 * meet through strings, so a renamed one must change on both sides.
 */
#include "ui/interface/QXGenericEditorScene.h"

#include "ui/interface/QXPresetBrowserScenes.h"

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/interface/QXBrowserToolScenes.h"
#include "ui/interface/QXEditorScenePanels.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXModMatrixViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace QXGenericEditorScene {
namespace {

using plat::Rect;

// The scene's root: owns the action registrations of its buttons.
class SceneRootView : public plat::View {
public:
    using View::View;
    std::vector<plat::RegistrationToken> actions;
};

// A titled panel standing in for a browser or panel until its own screen exists.
std::shared_ptr<plat::Label> sceneLabel(Rect frame, double size, plat::TextAlignment alignment) {
    auto l = std::make_shared<plat::Label>(frame);
    l->setTextColor(QXSceneColors::kLegend);
    l->setFont(plat::Font::systemFont(size, plat::FontWeight::semibold));
    l->setTextAlignment(alignment);
    return l;
}

// Leaves the button's type as the class sets it; sceneModeButton builds on this and then makes it
// a toggle.
std::shared_ptr<QXButton> sceneButton(Rect frame, const std::string& title) {
    auto b = std::make_shared<QXButton>(frame);
    b->setTitle(title);
    return b;
}

// The identifier is the knob's whole link to a parameter. Nothing is looked up here, so an
// identifier that no parameter carries still yields a knob.
std::shared_ptr<QXKnob> sceneKnob(Rect frame, const std::string& identifier) {
    auto k = std::make_shared<QXKnob>(frame, 1);
    k->setParameterIdentifier(identifier);
    return k;
}

// Sets the parameter identifier only. A routing destination whose name differs from it is set by
// the caller, as for the rate knob.
std::shared_ptr<QXModernKnob> sceneModernKnob(Rect frame, const std::string& identifier) {
    auto k = std::make_shared<QXModernKnob>(frame);
    k->setParameterIdentifier(identifier);
    return k;
}

// A mode switch: a toggle that sends its action with its new state.
std::shared_ptr<QXButton> sceneModeButton(Rect frame, const std::string& title) {
    auto b = sceneButton(frame, title);
    b->setType(QXButton::kToggle);
    return b;
}

// Expects a new controller with no views of its own yet. The local shared pointers keep each view
// reachable until it has both a parent and, where needed, a place in the controller.
void buildEditorView(QXAUViewController& editor) {
    const plat::Size size = kDefaultSize;
    auto root = std::make_shared<SceneRootView>(Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(QXSceneColors::kBackground);
    root->setTintColor(QXSceneColors::kMain);
    // Everything below the menu bar: with the default 960 by 600 and a bar of 52, this is 960 by
    // 548 starting at y 52. The panels and the instrument share this area, which is why the order
    // of adding them decides what shows first.
    const Rect content{0, kMenuBarHeight, size.width, size.height - kMenuBarHeight};

    // Panel containers first, so the instrument starts in front of them.
    const QXEditorScenePanels panels = QXEditorScenePanels::add(*root, content);
    const auto presets = panels.presets;
    const auto settings = panels.settings;
    const auto matrix = panels.matrix;

    // The instrument.
    auto scroll = std::make_shared<plat::ScrollView>(content);
    scroll->setBackgroundColor(QXSceneColors::kBackground);
    // Leaves 12 points on either side: 960 - 24 = 936 wide. The content size set below is this 936
    // by 305, so the whole instrument fits the 960 by 548 scroll view at the default size.
    auto stack = std::make_shared<plat::StackView>(Rect{12, 8, size.width - 24, 305});
    stack->setAxis(plat::LayoutAxis::horizontal);
    stack->setDistribution(plat::StackDistribution::fillEqually);
    stack->setSpacing(12);
    scroll->addSubview(stack);
    scroll->setContentSize(stack->frame().size);

    std::vector<std::shared_ptr<plat::View>> controls;
    // The width of 300 is only a starting value. The stack fills equally, so with two gaps of 12
    // each of the three boxes gets (936 - 24) / 3 = 304.
    auto oscillator = std::make_shared<QXBoxView>(Rect{0, 0, 300, 305});
    oscillator->setTitle("OSCILLATOR");
    auto level = sceneKnob({24, 48, 72, 72}, "osc1Level");
    auto pan = sceneKnob({112, 48, 72, 72}, "osc1Pan");
    // Kept among the controls given to the editor, so that list holds a knob without a parameter
    // beside the bound ones.
    auto unbound = sceneKnob({200, 48, 72, 72}, kUnboundIdentifier);
    auto loop = std::make_shared<QXButton>(Rect{24, 168, 72, 32});
    loop->setParameterIdentifier("osc1EnvLoop");
    loop->setTitle(std::string("LOOP"));
    // Tall and wide enough for its title line over its value; a tap lists the values.
    auto octave = std::make_shared<QXLCDControl>(Rect{112, 160, 160, 52});
    octave->setParameterIdentifier("osc1Octave");
    octave->setSupportsPopover(true);
    // The element type is spelled out because knobs, button and LCD have different classes; a bare
    // braced list of them would have no common type to deduce. The box loop further down can do
    // without, since its three items share one class.
    for (auto& c : std::vector<std::shared_ptr<plat::View>>{level, pan, unbound, loop, octave}) oscillator->addSubview(c);

    auto filter = std::make_shared<QXBoxView>(Rect{0, 0, 300, 305});
    filter->setTitle("MODULATION");
    // Two knobs for one parameter: both follow it. The modern knobs are modulation destinations
    // (routing menus, x-ray rings); the plain one shares the rate's destination by its identifier.
    auto rate = sceneModernKnob({24, 48, 96, 96}, "lfoFreq");
    rate->setRoutingDestinationIdentifier("LFO 1 Frequency");  // the rate's name among the destinations
    auto rateFine = sceneKnob({136, 60, 56, 56}, "lfoFreq");
    auto send = sceneModernKnob({200, 52, 72, 72}, "delaySend");
    for (auto& c : std::vector<std::shared_ptr<plat::View>>{rate, rateFine, send}) filter->addSubview(c);
    // Sits inside the MODULATION box and is also handed over in routingSourceContainers. The
    // source identifier goes on the box, not on a control, so the whole box stands for the source.
    auto lfo = std::make_shared<QXBoxView>(Rect{24, 176, 252, 100});
    lfo->setTitle("LFO");
    lfo->setRoutingSourceIdentifier("LFO 1");
    filter->addSubview(lfo);

    auto output = std::make_shared<QXBoxView>(Rect{0, 0, 300, 305});
    output->setTitle("SCOPE");
    // Left empty here and passed on as scopeContainer, with no drawing content added by this
    // builder.
    auto scopeFrame = std::make_shared<QXLCDView>(Rect{16, 44, 268, 150});
    output->addSubview(scopeFrame);

    for (auto& box : {oscillator, filter, output}) stack->addArrangedSubview(box);
    // The flat list of parameter controls, collected across the boxes. A new knob must be added
    // here as well as to its box, or the editor gets it as a view but not as a control.
    controls = {level, pan, unbound, loop, octave, rate, rateFine, send};
    root->addSubview(scroll);

    // Menu bar.
    auto bar = std::make_shared<plat::View>(Rect{0, 0, size.width, kMenuBarHeight});
    bar->setBackgroundColor(QXSceneColors::kPanel);
    auto presetButton = sceneButton({12, 10, 84, 32}, "PRESETS");
    auto down = sceneButton({104, 10, 32, 32}, "<");
    auto up = sceneButton({140, 10, 32, 32}, ">");
    // The status line: a control's text for a while, then the preset name again.
    auto label = std::make_shared<QXLabel>(Rect{184, 10, 200, 32});
    label->setTextColor(QXSceneColors::kLegend);
    label->setFont(plat::Font::systemFont(13, plat::FontWeight::semibold));
    label->setTextAlignment(plat::TextAlignment::center);
    auto tempo = sceneLabel({388, 10, 96, 32}, 11, plat::TextAlignment::center);
    // These five are toggles because each stands for a mode that stays on; PRESETS, the two arrows
    // and MATRIX keep the plain button type.
    auto info = sceneModeButton({488, 10, 52, 32}, "INFO");
    auto learn = sceneModeButton({544, 10, 56, 32}, "LEARN");
    auto destination = sceneModeButton({604, 10, 56, 32}, "ROUTE");
    auto routing = sceneModeButton({664, 10, 64, 32}, "SOURCE");
    auto xray = sceneModeButton({732, 10, 56, 32}, "X-RAY");
    auto matrixButton = sceneButton({876, 10, 72, 32}, "MATRIX");
    for (auto& v : std::vector<std::shared_ptr<plat::View>>{presetButton, down, up, label, tempo, info, learn, destination,
                                                            routing, xray, matrixButton})
        bar->addSubview(v);
    // Added after the scroll view, so the bar lies in front of it. Their frames meet at y 52
    // without overlapping.
    root->addSubview(bar);

    // Takes the action as a name for the controller to resolve, so the compiler does not catch a
    // misspelt one. Capturing by reference is fine because the lambda is used only before this
    // function returns.
    auto on = [&](const std::shared_ptr<QXButton>& b, const char* action) {
        editor.connectAction(*b, plat::ControlEvent::touchUpInside, action);
    };
    on(presetButton, "togglePresetBrowser:");
    on(matrixButton, "toggleModMatrixView:");
    on(up, "presetUp:");
    on(info, "toggleInfoMode:");
    on(learn, "toggleMappingMode:");
    on(destination, "toggleRoutingMode:");
    on(routing, "toggleSourceRoutingMode:");
    on(xray, "toggleXRay:");
    on(down, "presetDown:");

    editor.setView(root);
    // This outlet name is also the container named by embedPresetsSegue in registerScenes. The two
    // strings must stay equal for the embedded browser to find its place.
    editor.setOutlet("presetsContainer", presets);
    editor.setOutlet("settingsContainer", settings);
    editor.setOutlet("modMatrixContainer", matrix);
    editor.controls = controls;
    editor.presetLabel = label;
    editor.tempoLabel = tempo;
    editor.presetBrowseButton = presetButton;
    // Easy to swap: the button titled SOURCE is routingButton, while the one titled ROUTE goes out
    // below as destinationRoutingButton.
    editor.routingButton = routing;
    editor.setOutlet("infoButton", info);
    editor.setOutlet("mappingButton", learn);
    editor.setOutlet("destinationRoutingButton", destination);
    editor.setOutlet("xRayButton", xray);
    editor.menuBarButtons = {presetButton, routing, matrixButton};
    // The same three containers that were set as outlets above, now as members. Both routes must
    // name the same views.
    editor.presetsContainer = presets;
    editor.settingsContainer = settings;
    editor.modMatrixContainer = matrix;
    editor.instrumentScrollView = scroll;
    editor.instrumentStack = stack;
    editor.scopeContainer = scopeFrame;
    editor.routingSourceContainers = {lfo};
}

}  // namespace

void registerScenes() {
    using plat::SegueKind;
    // The last string of a segue names the container outlet and is filled only for the embed kind.
    // The scene names in the table are looked up in this storyboard, so they must match
    // identifiers registered below or by a panel.
    plat::Storyboard::registerScene(
        kStoryboard, {kEditorScene,
                      [](const plat::Storyboard&) {
                          auto editor = std::make_shared<QXAUViewController>();
                          editor->supportsRouting = true;
                          // The cast holds because the builder is set only on the controller made
                          // two lines above. The controller arrives as an argument; capturing the
                          // shared pointer instead would make the controller own itself through
                          // its builder.
                          editor->setViewBuilder([](plat::ViewController& vc) { buildEditorView(static_cast<QXAUViewController&>(vc)); });
                          return editor;
                      },
                      {
                          {"embedPresetsSegue", SegueKind::embed, "PresetBrowser", "", "presetsContainer"},
                          {"showPresetPopover", SegueKind::popover, "PresetPopover", "", ""},
                          {"showPresetsMenu", SegueKind::popover, "PresetsMenu", "", ""},
                          {"browseSamples", SegueKind::show, "SampleBrowser", "", ""},
                          {"showInfoSegue", SegueKind::popover, "Info", "", ""},
                      }});
    // Scenes a panel may have registered already keep theirs.
    auto scene = [](const char* id, std::function<std::shared_ptr<plat::ViewController>(const plat::Storyboard&)> make) {
        // No segues are given, so a scene registered through this helper starts with an empty
        // segue list.
        plat::Storyboard::registerSceneIfAbsent(kStoryboard, {id, std::move(make), {}});
    };
    // The preset browser, its popover and the save menu.
    QXPresetBrowserScenes::registerScenes(kStoryboard);
    scene("Info", [](const plat::Storyboard&) { return std::make_shared<QXInfoPopoverViewController>(); });
    QXBrowserToolScenes::registerScenes(kStoryboard);
    plat::Storyboard::setInitialScene(kStoryboard, kEditorScene);
}

}  // namespace QXGenericEditorScene

/*
 * Builds the views of the randomizer and the export panel in code and registers them, with the
 * sample browser, as named storyboard scenes. Registration only stores factories; a controller is
 * made when its scene is instantiated, and a view builder given to it then creates the view. Each
 * builder makes the child views, gives the root a closure that places them, and ties them to the
 * controller through members, named outlets and named actions. The navigation scenes instantiate
 * the plain scenes by name from the same storyboard, so both kinds have to be registered there.
 */
#include "ui/interface/QXBrowserToolScenes.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableView.h"
#include "ui/browsers/QXPresetExportViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/browsers/QXSampleTableViewController.h"
#include "ui/browsers/TSRandomizerViewController.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/interface/TZ1EditorScene.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace QXBrowserToolScenes {
namespace {

using plat::Color;
using plat::Rect;


// A root that places its children with a layout routine whenever its size changes.
class ToolSceneRootView : public plat::View {
public:
    using View::View;
    // May be empty, in which case the children stay where they are. The root comes in as the
    // argument, so the closure has no need to hold it.
    std::function<void(plat::View&)> place;
    // The base class lays out first; the closure then works from the bounds the root has at that
    // moment.
    void layoutSubviews() override {
        View::layoutSubviews();
        if (place) place(*this);
    }
};

std::shared_ptr<plat::Label> toolSceneLabel(const std::string& text, double size, bool semibold, Color colour) {
    auto l = std::make_shared<plat::Label>();
    l->setText(text);
    l->setFont(plat::Font::systemFont(size, semibold ? plat::FontWeight::semibold : plat::FontWeight::regular));
    l->setTextColor(colour);
    return l;
}

std::shared_ptr<QXButton> toolSceneButton(const std::string& title, int tag) {
    auto b = std::make_shared<QXButton>();
    b->setTitle(title);
    b->setTag(tag);
    return b;
}

// The one action of a panel: filled with the accent, dark title.
void toolSceneMakePrimary(QXButton& b) {
    // Has to be called for each such button, as toolSceneButton leaves the class's own colours in
    // place.
    b.setColor(QXSceneColors::kMain);
    b.setTitleColor(QXSceneColors::kBackground);
}

// --- Randomizer ------------------------------------------------------------------------------

void buildRandomizerView(QXPresetRandomizerViewController& vc) {
    // The size is only a starting one, as the closure below lays everything out again from the
    // root's actual bounds.
    auto root = std::make_shared<ToolSceneRootView>(Rect{0, 0, 640, 420});
    root->setBackgroundColor(QXSceneColors::kPanel);
    root->setTintColor(QXSceneColors::kMain);

    auto table = std::make_shared<plat::TableView>();
    table->setBackgroundColor(QXSceneColors::kBackground);
    table->setBorder(1, QXSceneColors::kPanelEdge);
    table->setCornerRadius(6);
    auto amountTitle = toolSceneLabel("AMOUNT", 11, true, QXSceneColors::kLegend);
    auto knob = std::make_shared<QXKnob>(Rect{}, 1);
    auto groupsTitle = toolSceneLabel("TICK GROUP", 11, true, QXSceneColors::kLegend);
    std::vector<std::shared_ptr<QXButton>> groups;
    // The position in this list becomes the button's tag, by which "preselect:" can tell the
    // groups apart. Reordering the titles therefore changes which tag each one sends.
    const char* groupTitles[] = {"OSC", "ENV+LFO", "OSC+ENV", "FX", "OSC+ENV+FX", "ALL"};
    for (int tag = 0; tag < 6; ++tag) groups.push_back(toolSceneButton(groupTitles[tag], tag));
    auto all = toolSceneButton("SELECT ALL", 0);
    auto none = toolSceneButton("SELECT NONE", 0);
    auto baseTitle = toolSceneLabel("BASE", 11, true, QXSceneColors::kLegend);
    auto range = toolSceneButton("RANGE", 0);
    // Both base buttons send "setBase:", so the tag is what sets them apart: 0 for the range,
    // kModeRelative for this one.
    auto relative = toolSceneButton("RELATIVE", QXPresetRandomizerViewController::kModeRelative);
    range->setSelected(true);  // mode 0 until a base button is pressed: drawn within the range
    auto randomize = toolSceneButton("RANDOMIZE", 0);
    toolSceneMakePrimary(*randomize);

    // The group buttons are kept in their own list for the layout and the outlet collection, and
    // join the other views here so that one loop adds them all.
    std::vector<std::shared_ptr<plat::View>> views{table, amountTitle, knob, groupsTitle, all, none, baseTitle,
                                                   range, relative, randomize};
    views.insert(views.end(), groups.begin(), groups.end());
    for (auto& v : views) root->addSubview(v);

    // Captures the children as shared pointers, by value, so they outlive this function. The root
    // is left out: it stores this closure, and capturing it would make it keep itself alive.
    root->place = [=](plat::View& r) {
        const double w = r.bounds().size.width, h = r.bounds().size.height;
        // The right-hand column takes 45 percent of the width, held between 220 and 300. At 640
        // wide it is 288, which leaves 640 - 288 - 36 = 316 for the table; the three pads are the
        // left edge, the gap and the right edge.
        const double pad = 12, columnW = std::min(300.0, std::max(220.0, w * 0.45));
        // The table keeps at least 120, so the layout needs a width of 376 (120 + 220 + 36) for
        // the column to end inside the root.
        const double tableW = std::max(120.0, w - columnW - 3 * pad);
        table->setFrame({pad, pad, tableW, std::max(40.0, h - 2 * pad)});
        const double x = pad + tableW + pad;
        double y = pad;
        amountTitle->setFrame({x, y, columnW, 16});
        // Centred in the column: 288 wide gives (288 - 84) / 2 = 102 on either side.
        knob->setFrame({x + (columnW - 84) / 2, y + 18, 84, 84});
        y += 112;
        groupsTitle->setFrame({x, y, columnW, 16});
        y += 20;
        // Three buttons with two gaps of 8 between them: a column of 288 gives about 90.7 each.
        const double bw = (columnW - 2 * 8) / 3;
        // Fills two rows of three from the left. Tag 4 lands in the middle of the second row, as 4
        // % 3 is 1 and 4 / 3 is 1.
        for (int i = 0; i < 6; ++i)
            groups[static_cast<std::size_t>(i)]->setFrame({x + (i % 3) * (bw + 8), y + (i / 3) * 36, bw, 28});
        // Two rows at a pitch of 36. A third row of groups would need a larger step here, or it
        // would run into the buttons below.
        y += 72;
        const double hw = (columnW - 8) / 2;
        all->setFrame({x, y, hw, 28});
        none->setFrame({x + hw + 8, y, hw, 28});
        y += 40;
        baseTitle->setFrame({x, y, columnW, 16});
        y += 20;
        range->setFrame({x, y, hw, 28});
        relative->setFrame({x + hw + 8, y, hw, 28});
        y += 44;
        // Sits at the bottom edge but not above y, which is 320 here. At 420 high it goes to 420 -
        // 12 - 36 = 372; below 368 it stays at 320, directly under the base buttons, rather than
        // covering them.
        randomize->setFrame({x, std::max(y, h - pad - 36), columnW, 36});
    };

    vc.setView(root);
    // The same views are given twice, as typed members and as outlets looked up by name. A
    // replaced or added view has to be changed in both places.
    vc.parameterTableView = table;
    vc.amountKnob = knob;
    vc.baseButtons = {range, relative};
    vc.setOutlet("parameterTableView", table);
    vc.setOutlet("amountKnob", knob);
    vc.setOutletCollection("baseButtons", {range, relative});
    // Copied into a list of plain views, because a vector of button pointers does not convert to
    // one by itself.
    vc.setOutletCollection("groupButtons", std::vector<std::shared_ptr<plat::View>>(groups.begin(), groups.end()));
    // Actions are matched by their text, so the compiler does not notice a misspelt name. All six
    // group buttons share this one.
    for (auto& g : groups) vc.connectAction(*g, plat::ControlEvent::touchUpInside, "preselect:");
    vc.connectAction(*all, plat::ControlEvent::touchUpInside, "selectAll:");
    vc.connectAction(*none, plat::ControlEvent::touchUpInside, "selectNone:");
    vc.connectAction(*range, plat::ControlEvent::touchUpInside, "setBase:");
    vc.connectAction(*relative, plat::ControlEvent::touchUpInside, "setBase:");
    vc.connectAction(*randomize, plat::ControlEvent::touchUpInside, "randomize:");
}

// --- Export panel --------------------------------------------------------------------------------

void buildExportView(QXPresetExportViewController& vc) {
    // The same size as the preferred content size that registerScenes gives the panel; keep the
    // two alike.
    auto root = std::make_shared<ToolSceneRootView>(Rect{0, 0, 420, 220});
    root->setBackgroundColor(QXSceneColors::kPanel);
    root->setTintColor(QXSceneColors::kMain);
    auto title = toolSceneLabel("Export User Presets", 13, true, QXSceneColors::kLegend);
    auto text = toolSceneLabel("Packs every user preset into one archive and opens a mail to support with it attached.",
                               11, false, QXSceneColors::kDimLegend);
    text->setNumberOfLines(0);
    // Starts blank and is handed to the controller as statusLabel, which can then fill it in.
    auto status = toolSceneLabel("", 11, false, QXSceneColors::kLegend);
    status->setNumberOfLines(0);
    auto exportButton = toolSceneButton("EXPORT", 0);
    toolSceneMakePrimary(*exportButton);
    auto doneButton = toolSceneButton("DONE", 0);
    for (auto& v : std::vector<std::shared_ptr<plat::View>>{title, text, status, exportButton, doneButton})
        root->addSubview(v);
    // At 420 by 220 the buttons stand at y 172, with DONE at x 316 and EXPORT at x 204, 8 apart.
    // The status text takes the height that is left, 220 - 84 - 60 = 76, and so ends 12 above
    // them. On a lower panel it keeps at least 20.
    root->place = [=](plat::View& r) {
        const double w = r.bounds().size.width, h = r.bounds().size.height;
        title->setFrame({16, 16, w - 32, 20});
        text->setFrame({16, 44, w - 32, 32});
        status->setFrame({16, 84, w - 32, std::max(20.0, h - 84 - 60)});
        doneButton->setFrame({w - 16 - 88, h - 16 - 32, 88, 32});
        exportButton->setFrame({w - 16 - 88 - 8 - 104, h - 16 - 32, 104, 32});
    };
    vc.setView(root);
    vc.statusLabel = status;
    vc.setOutlet("statusLabel", status);
    vc.connectAction(*exportButton, plat::ControlEvent::touchUpInside, "export:");
    vc.connectAction(*doneButton, plat::ControlEvent::touchUpInside, "done:");
}

// The group identifier is read from the main bundle each time a browser is made, not when the
// scene is registered.
std::shared_ptr<QXSampleTableViewController> makeSampleBrowser() {
    auto browser = std::make_shared<QXSampleTableViewController>();
    browser->setGroupIdentifier(plat::Bundle::main().platformAppGroupIdentifier());
    browser->setCellBackgroundColor(QXSceneColors::kPanel);
    return browser;
}

// A scene of this storyboard in its navigation controller, titled for a tab.
std::shared_ptr<plat::NavigationController> toolSceneNavigation(const plat::Storyboard& board, const char* scene, const char* tab) {
    // The inner scene is looked up by name at this point, so it must be in the same storyboard by
    // the time the navigation scene is instantiated. The order of the two registrations does not
    // matter.
    auto nav = std::make_shared<plat::NavigationController>(board.instantiateViewController(scene));
    nav->tabBarItem().setTitle(tab);
    return nav;
}

}  // namespace

plat::SegueDefinition exportSegue() {
    plat::SegueDefinition segue;
    segue.identifier = QXPresetTableViewController::kExportSegue;
    segue.kind = plat::SegueKind::presentModally;
    // Only a name: the storyboard that lists this segue must have kExportScene registered, which
    // registerScenes does.
    segue.destination = kExportScene;
    segue.presentationStyle = plat::ModalPresentationStyle::formSheet;
    return segue;
}

// The closures capture nothing and make a new controller on every call, so no state is shared
// between two instances of a scene.
void registerScenes(const std::string& storyboard) {
    plat::Storyboard::registerScene(storyboard, {kSampleBrowserScene, [](const plat::Storyboard&) { return makeSampleBrowser(); }, {}});
    plat::Storyboard::registerScene(storyboard, {kSampleBrowserNavigationScene, [](const plat::Storyboard& board) {
                                                     return toolSceneNavigation(board, kSampleBrowserScene, "Samples");
                                                 }, {}});
    plat::Storyboard::registerScene(storyboard, {kRandomizerScene, [](const plat::Storyboard&) {
                                                     auto randomizer = std::make_shared<TSRandomizerViewController>();
                                                     // The view is left to a builder, so making the
                                                     // controller creates no views yet. The static_cast
                                                     // relies on the builder being given the controller
                                                     // it was set on, whose class derives from the one
                                                     // named.
                                                     randomizer->setViewBuilder([](plat::ViewController& vc) {
                                                         buildRandomizerView(static_cast<QXPresetRandomizerViewController&>(vc));
                                                     });
                                                     return randomizer;
                                                 }, {}});
    plat::Storyboard::registerScene(storyboard, {kRandomizerNavigationScene, [](const plat::Storyboard& board) {
                                                     return toolSceneNavigation(board, kRandomizerScene, "Randomizer");
                                                 }, {}});
    plat::Storyboard::registerScene(storyboard, {kExportScene, [](const plat::Storyboard&) {
                                                     auto panel = std::make_shared<QXPresetExportViewController>();
                                                     panel->setTitle("Export");
                                                     // Repeats the style that exportSegue sets, so the
                                                     // panel also asks for a form sheet when it is
                                                     // presented without that segue.
                                                     panel->setModalPresentationStyle(plat::ModalPresentationStyle::formSheet);
                                                     panel->setPreferredContentSize({420, 220});
                                                     panel->setViewBuilder([](plat::ViewController& vc) {
                                                         buildExportView(static_cast<QXPresetExportViewController&>(vc));
                                                     });
                                                     return panel;
                                                 }, {}});
}

void registerScenesInEditorStoryboards() {
    // Each storyboard gets its own full set, since a scene is looked up in the storyboard that
    // instantiates it.
    for (const char* board : TZ1EditorScene::kStoryboards) registerScenes(board);
}

}  // namespace QXBrowserToolScenes

/*
 * Builds a picture of nested view controllers with real presentation: when the stage view is given
 * a window scene, it makes a root controller the scene's root, lays the window out, then presents
 * a popover from it and an alert from the popover. The root controller embeds a navigation
 * controller, which holds the preset table, beside a panel of buttons and switches. Frames are
 * worked out at layout time, not at load time. The order matters: the popover points at a button
 * that does not exist until the root controller has loaded its view.
 */
#include "tools/snapshot/ControllersScreen.h"

#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"
#include "platform/ui/widgets/Switch.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "platform/ui/widgets/TextField.h"
#include "tools/snapshot/GalleryHelpers.h"

namespace snapshot {

using namespace plat;

namespace {

// A name with no colour behind it gives black instead of an error, so a mistyped name shows up in
// the picture as black text or a black area.
Color controllersColor(const char* name) { return Color::named(name).value_or(Color::black()); }

// Presets in two sections: factory presets with their category (value-1 cells), user presets
// with a star on the favourites (default cells).
class ControllersPresetSource : public TableViewDataSource {
public:
    int numberOfSectionsInTableView(TableView&) override { return 2; }
    // 6 and 4 are the lengths of the two tables in cellForRowAtIndexPath, which are indexed by row
    // without a bounds check. Change a count and its table together.
    int numberOfRowsInSection(TableView&, int section) override { return section == 0 ? 6 : 4; }
    std::optional<std::string> titleForHeaderInSection(TableView&, int section) override {
        return section == 0 ? "Factory" : "User";
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        static const char* factory[][2] = {{"Warm Glass", "Pad"},    {"Night Drive", "Lead"}, {"Rubber Sub", "Bass"},
                                           {"Tin Pluck", "Pluck"},   {"Slow Tide", "Pad"},    {"Step Machine", "Sequence"}};
        static const char* user[] = {"My Bass 1", "Evening Keys", "Wobble Test", "Bells (live)"};
        // The reuse id differs per section because a cell's style is fixed when it is made: a
        // recycled default cell could not serve as a factory row, which needs the value1 detail
        // label.
        const std::string id = ip.section == 0 ? "factory" : "user";
        auto cell = table.dequeueReusableCell(id);
        // With no cell to recycle, a new one is made under the same id, so that it can be found
        // again later.
        if (!cell)
            cell = std::make_shared<TableViewCell>(ip.section == 0 ? TableViewCellStyle::value1 : TableViewCellStyle::defaultStyle, id);
        if (ip.section == 0) {
            cell->textLabel()->setText(factory[ip.row][0]);
            cell->detailTextLabel()->setText(factory[ip.row][1]);
            cell->setAccessoryType(TableViewCellAccessory::disclosureIndicator);
        } else {
            cell->textLabel()->setText(user[ip.row]);
            // The accessory is set on both paths, since a recycled cell still carries what its
            // last row gave it; without the explicit none, the checkmark of row 1, "Evening Keys",
            // could turn up on another row.
            cell->setAccessoryType(ip.row == 1 ? TableViewCellAccessory::checkmark : TableViewCellAccessory::none);
        }
        return cell;
    }
};

class ControllersPresetList : public ViewController {
public:
    // The title and the bar items belong to the controller, not to its view, so they can be set
    // before loadView has run.
    ControllersPresetList() {
        setTitle("Presets");
        navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(BarButtonSystemItem::edit));
        navigationItem().setLeftBarButtonItem(std::make_shared<BarButtonItem>("Import", BarButtonItemStyle::plain));
        setToolbarItems({std::make_shared<BarButtonItem>("Select All", BarButtonItemStyle::plain),
                         BarButtonItem::flexibleSpace(), std::make_shared<BarButtonItem>("Export", BarButtonItemStyle::plain),
                         std::make_shared<BarButtonItem>(BarButtonSystemItem::trash)});
    }
    void loadView() override {
        auto table = std::make_shared<TableView>(Rect{0, 0, 400, 500});
        table->setRowHeight(36);
        // The table gets a plain pointer to a member, so this controller must live as long as the
        // table asks for rows; the stage controller's list_ keeps it alive.
        table->setDataSource(&source_);
        table->setBackgroundColor(controllersColor("panel"));
        setView(table);
        table->reloadData();
        // Rows are loaded before one is selected, so the selection has a row to land on: section
        // 0, row 2 is "Rubber Sub".
        table->selectRowAtIndexPath(IndexPath{0, 2}, false, TableViewScrollPosition::none);
    }

private:
    ControllersPresetSource source_;
};

// The fill is picked once from `selected`, while the title colours are kept per state. Calling
// setSelected on the button later would change the title colour but leave the fill as it was made
// here.
std::shared_ptr<Button> controllersButton(const std::string& title, bool selected) {
    auto b = std::make_shared<Button>(Rect{0, 0, 88, 32}, ButtonType::custom);
    b->setTitle(title);
    b->setTitleColor(controllersColor("legend"));
    b->setTitleColor(controllersColor("background"), ControlState::selected);
    b->setBackgroundColor(selected ? controllersColor("mainColor").withAlpha(0.85) : controllersColor("panel"));
    b->setBorder(1, controllersColor("panelEdge"));
    b->setCornerRadius(3);
    b->setSelected(selected);
    return b;
}

std::shared_ptr<View> controllersSwitchRow(const std::string& text, bool on) {
    auto label = std::make_shared<Label>(Rect{0, 0, 160, 24});
    label->setText(text);
    auto sw = std::make_shared<Switch>();
    sw->setOn(on);
    auto row = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{label, sw});
    row->setAxis(LayoutAxis::horizontal);
    // Centring across the row lines up the label and the switch even where their heights differ.
    row->setAlignment(StackAlignment::center);
    row->setSpacing(12);
    return row;
}

// The screen's controller: the preset browser on the left, a performance panel on the right.
class ControllersStageController : public ViewController {
public:
    // Makes the whole tree but gives browser_, panel_ and stack_ no frames; viewWillLayoutSubviews
    // does that and uses these members without a null check, so they all have to be made here. The
    // root's 1000 by 640 is just a starting size.
    void loadView() override {
        auto root = std::make_shared<View>(Rect{0, 0, 1000, 640});
        root->setBackgroundColor(controllersColor("background"));
        setView(root);
        list_ = std::make_shared<ControllersPresetList>();
        nav_ = std::make_shared<NavigationController>(list_);
        nav_->navigationBar().setBarStyle(1);
        nav_->toolbar().setBarStyle(1);
        nav_->setToolbarHidden(false, false);
        browser_ = std::make_shared<View>();
        browser_->setCornerRadius(6);
        browser_->setBorder(1, controllersColor("panelEdge"));
        // Clipping cuts the navigation controller's bars and table to the rounded corners of the
        // box around them.
        browser_->setClipsToBounds(true);
        root->addSubview(browser_);
        panel_ = std::make_shared<View>();
        panel_->setBackgroundColor(controllersColor("panel"));
        panel_->setCornerRadius(6);
        panel_->setBorder(1, controllersColor("panelEdge"));
        root->addSubview(panel_);
        auto caption = std::make_shared<Label>(Rect{16, 10, 300, 20});
        caption->setText("Performance");
        caption->setFont(Font::systemFont(13, FontWeight::semibold));
        panel_->addSubview(caption);

        // Kept in a member, unlike its three neighbours, because the popover needs it later as the
        // view to point at.
        routing_ = controllersButton("Routing\u2026", false);
        auto buttons = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{
            controllersButton("Latch", true), controllersButton("Glide", false), controllersButton("Hold", false), routing_});
        buttons->setAxis(LayoutAxis::horizontal);
        buttons->setDistribution(StackDistribution::fillEqually);
        buttons->setSpacing(8);
        stack_ = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{
            controllersSwitchRow("Velocity", true), controllersSwitchRow("Pressure", false),
            controllersSwitchRow("MPE", true), buttons});
        stack_->setAxis(LayoutAxis::vertical);
        stack_->setAlignment(StackAlignment::fill);
        stack_->setDistribution(StackDistribution::fillEqually);
        stack_->setSpacing(8);
        panel_->addSubview(stack_);
        // Embedding comes last, once browser_ is in the root and the rest of the tree is made.
        embedChild(nav_, browser_.get());
    }
    void viewWillLayoutSubviews() override {
        const Rect b = view().bounds();
        // The browser takes 45 % of the width, rounded down, up to 420. At 1000 wide, 450 is cut
        // to 420, so the panel starts at 452 and is 532 wide, leaving a margin of 16 on the right;
        // at 800 the browser is 360.
        const double browserWidth = std::min(420.0, std::floor(b.width() * 0.45));
        browser_->setFrame({16, 16, browserWidth, b.height() - 32});
        nav_->view().setFrame(browser_->bounds());
        panel_->setFrame({browserWidth + 32, 16, b.width() - browserWidth - 48, 228});
        // Four rows share the height of 168 equally: less three gaps of 8, that is 36 for each.
        // The stack ends at 212, 16 above the bottom of the 228 high panel.
        stack_->setFrame({16, 44, panel_->bounds().width() - 32, 168});
    }
    // Null until loadView has run, so ask for it after the first layout.
    Button* routingButton() const { return routing_.get(); }

private:
    std::shared_ptr<ControllersPresetList> list_;
    std::shared_ptr<NavigationController> nav_;
    std::shared_ptr<View> browser_, panel_;
    std::shared_ptr<StackView> stack_;
    std::shared_ptr<Button> routing_;
};

// A small panel shown in the popover.
class ControllersRoutingPopover : public ViewController {
public:
    // The popover's size is announced before the view exists and repeats the frame given in
    // loadView; the two must be changed together. The rows end at 58 + 64 = 122, which leaves 10
    // below them.
    ControllersRoutingPopover() { setPreferredContentSize({260, 132}); }
    void loadView() override {
        auto root = std::make_shared<View>(Rect{0, 0, 260, 132});
        auto title = std::make_shared<Label>(Rect{14, 10, 232, 20});
        title->setText("LFO 1 > Cutoff");
        title->setFont(Font::systemFont(13, FontWeight::semibold));
        root->addSubview(title);
        auto amount = std::make_shared<Label>(Rect{14, 32, 232, 18});
        amount->setText("Amount  +42 %");
        amount->setTextColor(controllersColor("mainColor"));
        root->addSubview(amount);
        auto rows = std::make_shared<StackView>(std::vector<std::shared_ptr<View>>{
            controllersSwitchRow("Bipolar", true), controllersSwitchRow("Key sync", false)});
        rows->setAxis(LayoutAxis::vertical);
        rows->setSpacing(8);
        rows->setFrame({14, 58, 232, 64});
        root->addSubview(rows);
        setView(root);
    }
};

// The root of the snapshot: it puts the controllers in the window it is added to.
class ControllersStageView : public GalleryStage {
public:
    explicit ControllersStageView(Size size) : GalleryStage({0, 0, size.width, size.height}) {}

protected:
    // Each step rests on the one before: root controller, layout, popover, alert. Both
    // presentations are asked for without animation, so the picture need not wait for them to
    // slide in.
    void fillScene(WindowScene& scene) override {
        auto stage = std::make_shared<ControllersStageController>();
        scene.setRootViewController(stage);
        // This layout loads the stage's view and gives the routing button its place; before it,
        // routingButton() may still be null and the popover would have nothing to point at.
        window()->layoutIfNeeded();

        auto routing = std::make_shared<ControllersRoutingPopover>();
        // The style has to be popover before the popover presentation controller is asked for, as
        // the pointer it returns is used straight away.
        routing->setModalPresentationStyle(ModalPresentationStyle::popover);
        auto* pop = routing->popoverPresentationController();
        pop->setSourceView(stage->routingButton());
        pop->setPermittedArrowDirections(PopoverArrowDirection::up | PopoverArrowDirection::down);
        stage->present(routing, false);

        auto alert = AlertController::make("Store Preset", "Name your Preset", AlertControllerStyle::alert);
        alert->addTextField([](TextField& field) {
            field.setPlaceholder("Preset name");
            field.setText("Rubber Sub 2");
        });
        alert->addAction(AlertAction::make("Cancel", AlertActionStyle::cancel));
        alert->addAction(AlertAction::make("OK", AlertActionStyle::defaultStyle));
        // The alert is presented by the popover's controller, not by the stage, because the stage
        // is already presenting the popover. This puts the alert on top and keeps the popover
        // visible behind it.
        routing->present(alert, false);
    }
};

}  // namespace

// The controllers are not made here but in fillScene, so the returned view has none of them until
// it has been given a scene.
std::shared_ptr<View> ControllersScreen::build(Size size) { return std::make_shared<ControllersStageView>(size); }

}  // namespace snapshot

/*
 * Builds a still page of widgets in five titled panels: three across the top, a wide table and a
 * scroll view below. WidgetsScreen::build makes the root view and works out the frames, widgetsBox
 * attaches an empty panel for each, and one add function per panel fills it in the panel's own
 * coordinates. The states shown, such as pressed or disabled, are set directly and come from no
 * event. The table is the exception in how it gets its content: it asks a data source object,
 * which has to outlive the view tree.
 */
#include "tools/snapshot/WidgetsScreen.h"

#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TextField.h"
#include "platform/ui/widgets/StackView.h"
#include "platform/ui/widgets/Switch.h"

#include <string>

namespace snapshot {

using namespace plat;

namespace {

// A name without a colour gives black, so a missing palette entry shows up in the picture instead
// of stopping the build.
Color widgetsColor(const char* name) { return Color::named(name).value_or(Color::black()); }

// The panel comes back already attached to root, so the caller only has to fill it. Its caption
// covers y 6 to 26, which is why the contents of the panels start at 32 or lower.
std::shared_ptr<View> widgetsBox(View& root, const Rect& frame, const std::string& title) {
    auto box = std::make_shared<View>(frame);
    box->setBackgroundColor(widgetsColor("panel"));
    box->setCornerRadius(6);
    box->setBorder(1, widgetsColor("panelEdge"));
    root.addSubview(box);
    auto caption = std::make_shared<Label>(Rect{12, 6, frame.width() - 24, 20});
    caption->setText(title);
    caption->setFont(Font::systemFont(13, FontWeight::semibold));
    box->addSubview(caption);
    return box;
}

void addLabels(View& box) {
    double y = 32;
    // Stacks labels downwards: y is captured by reference and moves on by each label's height plus
    // 6. A label without a height gets 18, so the first rows start at 32, 56, 80 and 104.
    auto add = [&](std::shared_ptr<Label> label) {
        label->setFrame({12, y, box.bounds().width() - 24, label->frame().height() > 0 ? label->frame().height() : 18});
        // Reads the height back from the frame just set, so the default of 18 and a height given
        // beforehand advance y alike.
        y += label->frame().height() + 6;
        box.addSubview(label);
    };
    auto plain = std::make_shared<Label>();
    plain->setText("Legend, 11 pt");
    add(plain);
    auto dim = std::make_shared<Label>();
    dim->setText("Secondary text, right aligned");
    dim->setTextColor(widgetsColor("dimLegend"));
    dim->setTextAlignment(TextAlignment::right);
    add(dim);
    auto shrink = std::make_shared<Label>();
    shrink->setText("A long title shrunk to fit its width");
    shrink->setFont(Font::systemFont(13, FontWeight::semibold));
    shrink->setAdjustsFontSizeToFitWidth(true);
    // Lets the 13 point font go down to half its size, 6.5 points, before the text no longer fits.
    shrink->setMinimumScaleFactor(0.5);
    add(shrink);
    auto cut = std::make_shared<Label>();
    cut->setText("A long line that does not fit is cut at its tail with an ellipsis");
    add(cut);
    // Only the height of this frame counts, since add replaces x, y and width; 44 leaves room for
    // two lines.
    auto lines = std::make_shared<Label>(Rect{0, 0, 0, 44});
    lines->setText("Two lines at most: the text wraps at words and what is left over is not shown at all.");
    lines->setNumberOfLines(2);
    add(lines);
    auto rich = std::make_shared<Label>();
    // The first run has no attributes of its own; the colour and font of the later runs travel
    // with the text appended with them.
    AttributedString s("Attributed: ", {});
    TextAttributes accent;
    accent.color = widgetsColor("mainColor");
    accent.font = Font::systemFont(11, FontWeight::semibold);
    s.append("accent ", accent);
    TextAttributes red;
    red.color = widgetsColor("superRed");
    s.append("warning", red);
    rich->setAttributedText(s);
    add(rich);
}

void addButtons(View& box) {
    // The 36 is a margin of 12 at each side and a gap of 12 between the two columns.
    const double w = (box.bounds().width() - 36) / 2;
    double y = 32;
    // Fills a two-column grid. y moves on only after column 1, so buttons have to be placed in
    // pairs, left then right; two in a row for column 0 would land on the same spot.
    auto place = [&](std::shared_ptr<Button> b, int column) {
        b->setFrame({12 + column * (w + 12), y, w, 28});
        box.addSubview(b);
        if (column == 1) y += 36;
    };
    auto normal = Button::make(ButtonType::system);
    normal->setTitle("Normal");
    place(normal, 0);
    auto selected = Button::make(ButtonType::system);
    selected->setTitle("Selected");
    selected->setSelected(true);
    place(selected, 1);
    auto highlighted = Button::make(ButtonType::system);
    highlighted->setTitle("Pressed");
    highlighted->setHighlighted(true);
    place(highlighted, 0);
    auto disabled = Button::make(ButtonType::system);
    disabled->setTitle("Disabled");
    disabled->setEnabled(false);
    place(disabled, 1);
    auto star = Button::make(ButtonType::system);
    star->setTitle("Favourite");
    star->setImage(Image::named("icon_star").asTemplate(true));
    // Equal and opposite insets shift the title by 6 points away from the icon without narrowing
    // the space it has.
    star->setTitleEdgeInsets({0, 6, 0, -6});
    place(star, 0);
    auto starOn = Button::make(ButtonType::system);
    starOn->setTitle("Favourite");
    starOn->setImage(Image::named("icon_star").asTemplate(true));
    starOn->setTitleEdgeInsets({0, 6, 0, -6});
    starOn->setSelected(true);
    place(starOn, 1);
    auto custom = Button::make(ButtonType::custom);
    custom->setImage(Image::named("led_orange"));
    custom->setTitle("Custom with image");
    custom->setTitleEdgeInsets({0, 6, 0, -6});
    place(custom, 0);
    auto red = Button::make(ButtonType::system);
    red->setTitle("Record");
    red->setTitleColor(widgetsColor("superRed"));
    place(red, 1);
    // Four rows of 36 have brought y from 32 to 176, so the fields lie at 180 to 204, inside the
    // panel's 230.
    auto name = std::make_shared<TextField>(Rect{12, y + 4, w, 24});
    name->setPlaceholder("Preset name");
    box.addSubview(name);
    // 24 + w is the second column again: the margin of 12, one column, and the gap of 12.
    auto filled = std::make_shared<TextField>(Rect{24 + w, y + 4, w, 24});
    filled->setText("Warm Pad 2");
    box.addSubview(filled);
}

void addSwitchesAndStack(View& box) {
    const double w = box.bounds().width() - 24;
    for (int i = 0; i < 3; ++i) {
        // The name stops 56 short of the full width: 44 for the switch and a gap of 12. The rows
        // start at 34, 64 and 94 and end at 118, above the caption at 130.
        auto name = std::make_shared<Label>(Rect{12, 34.0 + i * 30, w - 56, 24});
        name->setText(i == 0 ? "Switch off" : i == 1 ? "Switch on" : "Disabled, on");
        box.addSubview(name);
        auto toggle = std::make_shared<Switch>(Rect{12 + w - 44, 34.0 + i * 30, 44, 24});
        // Together with the next line: row 0 is off and enabled, row 1 on and enabled, row 2 on
        // and disabled.
        toggle->setOn(i > 0);
        toggle->setEnabled(i < 2);
        box.addSubview(toggle);
    }
    auto caption = std::make_shared<Label>(Rect{12, 130, w, 16});
    caption->setText("Stack view, fill equally, spacing 4");
    caption->setTextColor(widgetsColor("dimLegend"));
    box.addSubview(caption);
    auto stack = std::make_shared<StackView>(Rect{12, 150, w, 28});
    stack->setDistribution(StackDistribution::fillEqually);
    stack->setSpacing(4);
    for (const char* title : {"Sine", "Saw", "Square", "Noise"}) {
        auto b = Button::make(ButtonType::system);
        b->setTitle(title);
        // Goes through std::string because comparing two const char pointers would compare
        // addresses, not text.
        b->setSelected(std::string(title) == "Saw");
        stack->addArrangedSubview(b);
    }
    box.addSubview(stack);
    // A second stack, this time with views of different widths, three labels and an image, so that
    // equal spacing and centring can be seen. It ends at 222, just inside the panel.
    auto column = std::make_shared<StackView>(Rect{12, 186, w, 36});
    column->setDistribution(StackDistribution::equalSpacing);
    column->setAlignment(StackAlignment::center);
    for (const char* text : {"equal", "spacing,", "centred"}) {
        auto l = std::make_shared<Label>();
        l->setText(text);
        column->addArrangedSubview(l);
    }
    auto led = std::make_shared<ImageView>(Image::named("led_orange"));
    column->addArrangedSubview(led);
    box.addSubview(column);
}

// Two sections of settings rows in both cell styles, with accessories.
class WidgetsTableSource : public TableViewDataSource {
public:
    int numberOfSectionsInTableView(TableView&) override { return 2; }
    // These counts have to match the audio and midi arrays in cellForRowAtIndexPath, which are
    // indexed by row without a check.
    int numberOfRowsInSection(TableView&, int section) override { return section == 0 ? 4 : 6; }
    std::optional<std::string> titleForHeaderInSection(TableView&, int section) override {
        return section == 0 ? "Audio" : "MIDI";
    }
    std::optional<std::string> titleForFooterInSection(TableView&, int section) override {
        return section == 1 ? std::optional<std::string>("Checked sources send notes to the instrument.") : std::nullopt;
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        static const char* audio[][2] = {{"Output device", "System default"}, {"Buffer size", "256 frames"},
                                         {"Sample rate", "48 kHz"}, {"Latency", "5.3 ms"}};
        static const char* midi[] = {"Virtual input", "Keystep", "Launchpad", "Network session", "Foot controller", "Clock"};
        // One identifier per section keeps the two cell styles apart, so a reused cell has the
        // layout its row needs.
        const std::string id = ip.section == 0 ? "value" : "plain";
        auto cell = table.dequeueReusableCell(id);
        if (!cell) {
            // Made under the same identifier that was asked for, so the table can hand the cell
            // out again for a row of that section.
            cell = std::make_shared<TableViewCell>(ip.section == 0 ? TableViewCellStyle::value1 : TableViewCellStyle::defaultStyle, id);
        }
        if (ip.section == 0) {
            cell->textLabel()->setText(audio[ip.row][0]);
            cell->detailTextLabel()->setText(audio[ip.row][1]);
            // Rows 0 and 1 get the disclosure arrow, row 2 nothing and row 3 the detail button.
            cell->setAccessoryType(ip.row < 2 ? TableViewCellAccessory::disclosureIndicator
                                              : ip.row == 3 ? TableViewCellAccessory::detailButton : TableViewCellAccessory::none);
        } else {
            cell->textLabel()->setText(midi[ip.row]);
            cell->setAccessoryType(ip.row % 2 == 0 ? TableViewCellAccessory::checkmark : TableViewCellAccessory::none);
            if (ip.row == 4) cell->imageView()->setImage(Image::named("icon_star").asTemplate(true));
        }
        return cell;
    }
};

void addTable(View& box) {
    // The table is given a plain pointer and lives on after this function, hence the static. The
    // source holds no state, so several tables can share it.
    static WidgetsTableSource source;
    // 44 is the 32 above the table, where the caption is, and a margin of 12 below it.
    auto table = std::make_shared<TableView>(Rect{12, 32, box.bounds().width() - 24, box.bounds().height() - 44});
    table->setRowHeight(32);
    table->setDataSource(&source);
    table->setBorder(1, widgetsColor("panelEdge"));
    box.addSubview(table);
    // Comes after setDataSource because the selection refers to a row that the source supplies.
    table->selectRowAtIndexPath(IndexPath{0, 1}, false, TableViewScrollPosition::none);
}

// A page of labels in a scroll view, scrolled a little into its content.
void addScroller(View& box) {
    auto scroll = std::make_shared<ScrollView>(Rect{12, 32, box.bounds().width() - 24, box.bounds().height() - 44});
    scroll->setBackgroundColor(widgetsColor("background"));
    scroll->setBorder(1, widgetsColor("panelEdge"));
    const double w = scroll->bounds().width();
    for (int i = 0; i < 20; ++i) {
        auto l = std::make_shared<Label>(Rect{12, 8.0 + i * 24, w - 24, 20});
        l->setText("Scrolled content, line " + std::to_string(i + 1));
        if (i % 5 == 0) l->setTextColor(widgetsColor("mainColor"));
        scroll->addSubview(l);
    }
    // 20 rows of 24 and 16 of padding make 496, well over the 210 points the view has at the
    // default size, so there is something to scroll.
    scroll->setContentSize({w, 16 + 20 * 24});
    scroll->setContentOffset({0, 60});
    box.addSubview(scroll);
}

}  // namespace

// The upper panels have a fixed height of 230, so a change of height goes to the lower ones alone.
// The height has to be above 310 to leave the table and the scroll view any room.
std::shared_ptr<View> WidgetsScreen::build(Size size) {
    auto root = std::make_shared<View>(Rect{{0, 0}, size});
    root->setBackgroundColor(widgetsColor("background"));
    // 48 is four gaps of 12, two outside and two between: a width of 760 gives columns of about
    // 237.3.
    const double column = (size.width - 48) / 3;
    addLabels(*widgetsBox(*root, {12, 12, column, 230}, "Labels"));
    addButtons(*widgetsBox(*root, {24 + column, 12, column, 230}, "Buttons"));
    addSwitchesAndStack(*widgetsBox(*root, {36 + 2 * column, 12, column, 230}, "Switches and stacks"));
    // The lower row starts at 254 and keeps 12 below it, so a height of 520 leaves 254.
    const double lower = size.height - 266;
    // Spans two columns and the gap between them, which puts its right edge under that of the
    // buttons panel.
    addTable(*widgetsBox(*root, {12, 254, 2 * column + 12, lower}, "Table view"));
    addScroller(*widgetsBox(*root, {36 + 2 * column, 254, column, lower}, "Scroll view"));
    return root;
}

}  // namespace snapshot

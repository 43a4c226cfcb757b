/*
 * Checks the table that lists the modulation sources of one destination, and the cell that edits
 * each amount. Without a matrix, the rows follow the parameters given to the table and edits are
 * written through the tree; with one, the rows are the matrix rows for the destination and edits
 * go directly to their depths. The rows are filled when the view is about to appear, so a test
 * that changes values or the mode calls viewWillAppear again before reading cells.
 */
#include "ui/panels/QXModRoutingSourceTableViewController.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"

#include <gtest/gtest.h>

namespace {

// A tree of routing amounts (and one plain parameter) as the voice names them.
std::shared_ptr<plat::ParameterTree> routingTableTree() {
    std::vector<std::unique_ptr<plat::ParameterNode>> nodes;
    const char* names[] = {"LFO 1 > Cutoff", "ENV 2 > Cutoff", "VELOCITY > Cutoff", "Cutoff"};
    // Addresses count up from 100 in the order of the names, and each identifier is "r" followed
    // by the address.
    plat::ParameterAddress address = 100;
    for (const char* name : names) {
        nodes.push_back(plat::ParameterTree::createParameter(std::string("r") + std::to_string(address), name, address, -1, 1,
                                                             plat::ParameterUnit::Generic, {}, 0, {}));
        ++address;
    }
    return plat::ParameterTree::createTree(std::move(nodes));
}

// Records the names handed to the delegate, so a test can check both the text and the number of
// calls.
class RoutingTableDelegateProbe : public QXModRoutingSourceTableViewControllerDelegate {
public:
    void sourceTableViewControllerDidSelectSourceWithName(const std::string& name, QXModRoutingSourceTableViewController&) override {
        names.push_back(name);
    }
    std::vector<std::string> names;
};

class QXModRoutingSourceTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        tree = routingTableTree();
        // The raw pointers taken from this list stay valid because the fixture keeps the tree.
        const auto all = tree->allParameters();
        table = std::make_shared<QXModRoutingSourceTableViewController>();
        table->delegate = &probe;
        table->destinationString = "Cutoff";
        // Leaves out the last parameter, which is not a routing. The destination string alone does
        // not have to filter in this mode.
        table->parameters.assign(all.begin(), all.begin() + 3);
        table->view().setFrame({0, 0, 360, 140});
        table->viewWillAppear(false);
        table->view().layoutIfNeeded();
    }
    // Null when the row does not exist or its cell has another type.
    QXModRoutingSourceTableCell* cell(int row) {
        return dynamic_cast<QXModRoutingSourceTableCell*>(table->tableView()->cellForRowAtIndexPath({0, row}).get());
    }

    foundation_test::TemporaryHome home;
    // The tree and the probe are declared before the table, so both outlive the table that points
    // to them.
    std::shared_ptr<plat::ParameterTree> tree;
    RoutingTableDelegateProbe probe;
    std::shared_ptr<QXModRoutingSourceTableViewController> table;
};

}  // namespace

// The text before " > " is looked up as a whole and with its case, so "env 1" and "SEQ1" come back
// unchanged. A name without the separator is returned entire.
TEST(QXModRoutingSourceTableNames, SourcesAreSpelledOutOnlyOnExactMatches) {
    const struct {
        const char* displayName;
        const char* shown;
    } cases[] = {
        {"ENV 1 > Cutoff", "Envelope 1"}, {"ENV 2 > Cutoff", "Envelope 2"}, {"ENV > Cutoff", "Envelope"},
        {"LFO > Pan", "LFO"},             {"LFO 1 > Pan", "LFO 1"},         {"WHEEL > Pan", "Mod Wheel"},
        {"PRESS > Pan", "Pressure"},      {"SLIDE > Pan", "Slide"},         {"VELOCITY > Pan", "Velocity"},
        {"env 1 > Pan", "env 1"},         {"SEQ1 > Level", "SEQ1"},          {"No routing", "No routing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXModRoutingSourceTableViewController::sourceDisplayName(c.displayName), c.shown) << c.displayName;
}

TEST(QXModRoutingSourceTableCells, FlagsChooseTheSliderLawAndZeroFlagsKeepIt) {
    // No flags means no answer, which leaves the slider's law alone; flags without a display curve
    // mean the linear law. When the logarithmic and cubed flags are both set, cubed decides.
    const struct {
        std::uint32_t flags;
        std::optional<int> type;
    } cases[] = {
        {0, std::nullopt},
        {plat::ParameterFlag::IsReadable, QXBipolarSlider::kLinear},
        {plat::ParameterFlag::DisplaySquareRoot, QXBipolarSlider::kSquared},
        {plat::ParameterFlag::DisplayCubeRoot, QXBipolarSlider::kSquared},
        {plat::ParameterFlag::DisplayExponential, QXBipolarSlider::kSquared},
        {plat::ParameterFlag::DisplayLogarithmic, QXBipolarSlider::kSquareRoot},
        {plat::ParameterFlag::DisplayLogarithmic | plat::ParameterFlag::DisplayCubed, QXBipolarSlider::kSquared},
    };
    for (const auto& c : cases) EXPECT_EQ(QXModRoutingSourceTableCell::sliderTypeForFlags(c.flags), c.type) << c.flags;

    const struct {
        // 0.004 is 0.4 percent and shows as 0; a negative amount keeps its sign.
        float amount;
        const char* text;
    } percents[] = {{0.5f, "50%"}, {-0.25f, "-25%"}, {0.004f, "0%"}, {-1.0f, "-100%"}, {1.0f, "100%"}};
    for (const auto& p : percents) EXPECT_EQ(QXModRoutingSourceTableCell::percentText(p.amount), p.text);

    // A reused cell keeps its law for a parameter with flags 0.
    QXModRoutingSourceTableCell cell;
    // Set to something other than linear, so that a fall back to the linear law would be noticed.
    cell.slider()->setType(QXBipolarSlider::kSquareRoot);
    plat::Parameter plain("p", "LFO > Pan", 1, -1, 1, plat::ParameterUnit::Generic, "", 0, {}, {});
    cell.setAuParameter(&plain);
    EXPECT_EQ(cell.slider()->type(), QXBipolarSlider::kSquareRoot);
}

TEST_F(QXModRoutingSourceTableTest, ParameterModeRowsShowNamesValuesAndHeader) {
    tree->allParameters()[0]->setValue(0.5f);
    tree->allParameters()[1]->setValue(-0.25f);
    // The values changed after SetUp had filled the rows, so the table is filled again.
    table->viewWillAppear(false);
    table->view().layoutIfNeeded();
    plat::TableView& tv = *table->tableView();
    ASSERT_EQ(tv.numberOfRowsInSection(0), 3);
    EXPECT_STREQ(QXModRoutingSourceTableViewController::kHeaderTitle, "Modulation Sources");
    ASSERT_NE(tv.headerViewForSection(0), nullptr) << "the label, not a title header";
    auto header = std::dynamic_pointer_cast<plat::Label>(table->viewForHeaderInSection(tv, 0));
    ASSERT_TRUE(header);
    // The label shows the header title in capitals, while the constant keeps its mixed case.
    EXPECT_EQ(header->text(), "MODULATION SOURCES");
    EXPECT_EQ(header->frame().height(), 33.0);
    EXPECT_EQ(tv.rectForRowAtIndexPath({0, 1}).height(), 32.0);

    const struct {
        const char* title;
        const char* percent;
        float slider;
    } rows[] = {{"LFO 1", "50%", 0.5f}, {"Envelope 2", "-25%", -0.25f}, {"Velocity", "0%", 0.0f}};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        QXModRoutingSourceTableCell* c = cell(r);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->title(), rows[r].title);
        EXPECT_EQ(c->textLabel()->text(), rows[r].title);
        EXPECT_EQ(c->valueLabel()->text(), rows[r].percent);
        EXPECT_FLOAT_EQ(c->slider()->value(), rows[r].slider);
        // Each cell is bound to exactly one model: a parameter here with no matrix row, and the
        // reverse in matrix mode.
        EXPECT_EQ(c->auParameter(), tree->allParameters()[static_cast<std::size_t>(r)]);
        EXPECT_EQ(c->modMatrixRow(), nullptr);
    }
    EXPECT_FALSE(tv.allowsSelection());
    // Selection by touch is switched off, so the method is called directly. The delegate receives
    // the parameter's full name, not the spelled-out "Envelope 2" of the row.
    table->didSelectRowAtIndexPath(tv, {0, 1});
    EXPECT_EQ(probe.names, std::vector<std::string>{"ENV 2 > Cutoff"});
}

TEST_F(QXModRoutingSourceTableTest, ParameterModeWritesThroughTheTreeAndDoubleTapSendsOneImmediateZero) {
    plat::Parameter* lfo = tree->allParameters()[0];
    // Keeps the value, host time and event type of each event, in that order.
    std::vector<std::tuple<float, std::uint64_t, plat::ParameterAutomationEventType>> heard;
    const auto token = tree->addAutomationObserver(
        [&](plat::ParameterAddress, float value, plat::ParameterAutomationEventType type, std::uint64_t hostTime) {
            heard.emplace_back(value, hostTime, type);
        });
    QXModRoutingSourceTableCell* c = cell(0);
    ASSERT_NE(c, nullptr);
    c->slider()->setValue(0.3f);
    c->sliderChanged();
    EXPECT_FLOAT_EQ(lfo->value(), 0.3f);
    EXPECT_EQ(c->valueLabel()->text(), "30%");

    // Drops the events of the slider move, so the count below belongs to the double tap alone. A
    // second event, for instance one caused by resetting the slider, would make it 2.
    heard.clear();
    c->doubleTap();
    EXPECT_EQ(lfo->value(), 0.0f);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(std::get<0>(heard[0]), 0.0f);
    EXPECT_EQ(std::get<1>(heard[0]), QXModRoutingSourceTableCell::kImmediateHostTime);
    EXPECT_EQ(std::get<2>(heard[0]), plat::ParameterAutomationEventType::Value);
    EXPECT_EQ(c->slider()->value(), 0.0f);
    EXPECT_EQ(c->valueLabel()->text(), "0%");
}

TEST_F(QXModRoutingSourceTableTest, MatrixModeRowsComeFromTheMatrixAndWriteTheDepthDirectly) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    matrix.setMatrixCore(std::make_shared<QXDSPModMatrix::modMatrixCore>());
    QXDSPParameter depths[3];
    const char* names[] = {"LFO 1 > Cutoff", "WHEEL > Cutoff", "LFO 1 > Pan"};
    // The third row goes to Pan while the table asks for Cutoff, so it has to be filtered out,
    // leaving two rows.
    for (int i = 0; i < 3; ++i) {
        depths[i].name = names[i];
        depths[i].maximum = 1.0f;
        depths[i].minimum = -1.0f;
        matrix.addRow("row" + std::to_string(i), "src", 11 + i, i == 2 ? "Pan" : "Cutoff", 20 + i, &depths[i], 1.0f, 0, false);
    }
    // The row holds a pointer to this depth, so a value set after addRow is still the one the cell
    // shows.
    depths[1].value = 0.75f;
    // Fewer parameters than matrix rows: the rows and their names still come from the matrix.
    table->parameters.resize(1);
    table->modMatrix = &matrix;
    table->viewWillAppear(false);
    table->view().layoutIfNeeded();
    ASSERT_EQ(table->tableView()->numberOfRowsInSection(0), 2);
    QXModRoutingSourceTableCell* wheel = cell(1);
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->title(), "Mod Wheel");
    EXPECT_EQ(wheel->auParameter(), nullptr);
    // The cell works on the very same depth object, not on a copy, so its edits can be read back
    // from the array.
    EXPECT_EQ(wheel->modMatrixRow()->depth, &depths[1]);
    EXPECT_FLOAT_EQ(wheel->slider()->value(), 0.75f);
    EXPECT_EQ(wheel->valueLabel()->text(), "75%");

    const float before = tree->allParameters()[0]->value();
    wheel->slider()->setValue(0.0f);
    wheel->sliderChanged();
    // The slider writes 0 plus the offset, which keeps the depth from being exactly 0 and so keeps
    // the routing active during a drag.
    EXPECT_FLOAT_EQ(depths[1].value, QXModRoutingSourceTableCell::kMatrixDepthOffset);
    EXPECT_FLOAT_EQ(depths[1].normalized, QXModRoutingSourceTableCell::kMatrixDepthOffset);
    // The double tap writes an exact 0 to both fields, without the offset that a slider move adds.
    wheel->doubleTap();
    EXPECT_EQ(static_cast<float>(depths[1].value), 0.0f);
    EXPECT_EQ(static_cast<float>(depths[1].normalized), 0.0f);
    EXPECT_EQ(tree->allParameters()[0]->value(), before) << "matrix writes bypass the tree";
}

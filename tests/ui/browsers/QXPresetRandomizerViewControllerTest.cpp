// The randomizer over a small tree of known ranges and over the product unit: the rows each
// class offers, group ticks (twice pressed, twice listed), the row toggle, each law in both
// modes at the telling amounts with a seeded rand(), and ticks dropped with a former unit.
#include "ui/browsers/QXPresetRandomizerViewController.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/controller/TraitCollection.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/browsers/TSRandomizerViewController.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

using plat::ParameterUnit;

// A unit whose tree holds parameters of each law, with ranges that do not start at 0.
std::shared_ptr<QXAudioUnit> randomizerTestUnit() {
    using plat::ParameterTree;
    // Has the product's component but gets its own small tree, so rows and ranges are known in
    // advance.
    auto unit = std::make_shared<QXAudioUnit>(TZ1Unit::kComponentDescription);
    auto p = [](const char* id, const char* name, plat::ParameterAddress a, float lo, float hi, ParameterUnit u) {
        return ParameterTree::createParameter(id, name, a, lo, hi, u);
    };
    // The filter mode counts from 2 and the rate from 0.5, so a draw that forgot to add the
    // minimum would land out of range. The last two entries carry ">" and "MIDI" in their display
    // names, which the product panel must not list.
    unit->setParameterTree(ParameterTree::createTree(plat::makeParameterNodes(
        p("oscWave", "Wave", 0, 0, 3, ParameterUnit::Indexed), p("filterMode", "Filter Mode", 1, 2, 5, ParameterUnit::Indexed),
        p("reverbBypass", "Reverb Bypass", 2, 0, 1, ParameterUnit::Boolean),
        p("lfoFreq", "LFO Rate", 3, 0.5f, 20, ParameterUnit::Hertz),
        p("reverbDecay", "Reverb Decay", 4, -1, 1, ParameterUnit::Generic),
        p("volume", "Volume", 5, 0, 1, ParameterUnit::Generic),  // excluded
        p("lfoPitchModAmount", "LFO > Pitch", 6, -1, 1, ParameterUnit::Generic),
        p("midiOutEnabled", "MIDI Out", 7, 0, 1, ParameterUnit::Boolean))));
    return unit;
}

// Keeps order and repeats, so the tests can see a parameter ticked twice and where a new tick is
// added.
std::vector<std::string> randomizerTestIds(const std::vector<plat::Parameter*>& list) {
    std::vector<std::string> ids;
    for (const plat::Parameter* p : list) ids.push_back(p->identifier());
    return ids;
}

class RandomizerTestFixture : public ::testing::Test {
protected:
    // Sets the panel's outlets by hand before its view loads, as a storyboard would. The knob gets
    // no value here, so the 50 of 100 the first test finds comes from the panel. The unit is given
    // last, once the table is in place.
    void SetUp() override {
        panel = std::make_shared<QXPresetRandomizerViewController>();
        table = std::make_shared<plat::TableView>(plat::Rect{0, 0, 300, 400});
        knob = std::make_shared<QXKnob>(plat::Rect{0, 0, 60, 60});
        range = std::make_shared<QXButton>();
        relative = std::make_shared<QXButton>();
        // The tag is what setBase() takes over as the mode.
        relative->setTag(1);
        panel->parameterTableView = table;
        panel->amountKnob = knob;
        panel->baseButtons = {range, relative};
        panel->loadViewIfNeeded();
        unit = randomizerTestUnit();
        panel->setAudioUnit(unit);
    }
    // Searches the fixture's own unit, which stays the same even when a test hands the panel
    // another one. Gives null for an unknown identifier.
    plat::Parameter* param(const char* id) const {
        for (plat::Parameter* p : unit->parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
    // The panel reads just the tag of the sender, so a throwaway button will do. Ticks are added
    // to those already there; call selectNone() first for a clean group.
    void press(int tag) {
        QXButton b;
        b.setTag(tag);
        panel->preselect(&b);
    }
    // Each ticked parameter's value after one randomize from the given start values.
    std::map<std::string, float> draw(unsigned seed) {
        // Starting at the middle gives mode 1 a known value to step from, for example (0.5 + 20) /
        // 2 = 10.25 for the rate, and stops one draw from leaking into the next.
        for (plat::Parameter* p : unit->parameterTree()->allParameters()) p->setValue((p->minValue() + p->maxValue()) / 2);
        // rand() has one state for the whole process, so it is seeded right before the draw and
        // nothing may call it in between.
        std::srand(seed);
        panel->randomize(nullptr);
        std::map<std::string, float> out;
        // Keyed by identifier: a parameter ticked twice appears once, and one that is not ticked
        // does not appear.
        for (plat::Parameter* p : panel->enabledParameters) out[p->identifier()] = p->value();
        return out;
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<QXPresetRandomizerViewController> panel;
    std::shared_ptr<plat::TableView> table;
    std::shared_ptr<QXKnob> knob;
    std::shared_ptr<QXButton> range, relative;
    std::shared_ptr<QXAudioUnit> unit;
};

}  // namespace

TEST_F(RandomizerTestFixture, RowsGroupsAndTicks) {
    EXPECT_EQ(knob->value(), 50);
    EXPECT_EQ(knob->maxValue(), 100);
    EXPECT_TRUE(panel->enabledParameters.empty());
    // Seven of the tree's eight parameters, in tree order; the volume is the one on the excluded
    // list.
    EXPECT_EQ(randomizerTestIds(panel->parameters),
              (std::vector<std::string>{"oscWave", "filterMode", "reverbBypass", "lfoFreq", "reverbDecay",
                                        "lfoPitchModAmount", "midiOutEnabled"}));
    EXPECT_EQ(panel->excludedParameters.size(), 20u);
    panel->reloadTableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 7);

    struct Case {
        int tag;
        std::vector<std::string> ticked;
    };
    const std::vector<std::string> every = randomizerTestIds(panel->parameters);
    // Tag 2 ticks what 0 and 1 tick together, and 4 adds the group of 3 to that, in the order of
    // the rows rather than group by group. Tag 5 and tags without a group, such as 17 and -1, tick
    // every row.
    const Case cases[] = {
        {0, {"oscWave", "filterMode"}},
        {1, {"lfoFreq"}},
        {2, {"oscWave", "filterMode", "lfoFreq"}},
        {3, {"reverbBypass", "reverbDecay"}},
        {4, {"oscWave", "filterMode", "reverbBypass", "lfoFreq", "reverbDecay"}},
        {5, every},
        {17, every},
        {-1, every},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A press appends, so without this the ticks of the case before would stay in the list.
        panel->selectNone(nullptr);
        press(c.tag);
        EXPECT_EQ(randomizerTestIds(panel->enabledParameters), c.ticked);
    }

    // Pressed twice, a group stands twice; select all leaves each parameter once.
    panel->selectNone(nullptr);
    press(0);
    press(0);
    EXPECT_EQ(randomizerTestIds(panel->enabledParameters),
              (std::vector<std::string>{"oscWave", "filterMode", "oscWave", "filterMode"}));
    auto cell = panel->cellForRowAtIndexPath(*table, {0, 0});
    EXPECT_EQ(cell->textLabel()->text(), "Wave");
    EXPECT_EQ(cell->accessoryType(), plat::TableViewCellAccessory::checkmark);
    // A row toggle removes every entry, then adds one.
    panel->didSelectRowAtIndexPath(*table, {0, 0});
    EXPECT_EQ(randomizerTestIds(panel->enabledParameters), (std::vector<std::string>{"filterMode", "filterMode"}));
    EXPECT_EQ(panel->cellForRowAtIndexPath(*table, {0, 0})->accessoryType(), plat::TableViewCellAccessory::none);
    // The second toggle puts the wave at the end, not back in its old place.
    panel->didSelectRowAtIndexPath(*table, {0, 0});
    EXPECT_EQ(randomizerTestIds(panel->enabledParameters), (std::vector<std::string>{"filterMode", "filterMode", "oscWave"}));
    // Replaces the list instead of adding to it, so the doubled filter mode is gone as well.
    panel->selectAll(nullptr);
    EXPECT_EQ(randomizerTestIds(panel->enabledParameters), every);

    // The same unit again keeps the ticks; another unit drops them.
    panel->setAudioUnit(unit);
    EXPECT_EQ(panel->enabledParameters.size(), every.size());
    // Its tree looks the same but holds other objects. The ticks are pointers into the former
    // unit's tree, so keeping them would randomize the wrong unit.
    panel->setAudioUnit(randomizerTestUnit());
    EXPECT_TRUE(panel->enabledParameters.empty());
    EXPECT_EQ(panel->parameters.size(), every.size());

    // Row height by idiom.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::phone);
    EXPECT_EQ(panel->heightForRowAtIndexPath(*table, {0, 0}), 24.0);
    // The idiom is process-wide, so the last value set here also holds for the tests that follow.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
    EXPECT_EQ(panel->heightForRowAtIndexPath(*table, {0, 0}), 32.0);
}

TEST_F(RandomizerTestFixture, TheProductPanelLeavesOutMidiAndRoutingDepths) {
    auto product = std::make_shared<TSRandomizerViewController>();
    product->setAudioUnit(unit);
    // Compared with the plain panel, the pitch depth and the MIDI switch are missing.
    EXPECT_EQ(randomizerTestIds(product->parameters),
              (std::vector<std::string>{"oscWave", "filterMode", "reverbBypass", "lfoFreq", "reverbDecay"}));
    // These are the lengths of the identifier groups, not of the ticked rows: 14 + 18 = 32, and 32
    // + 6 = 38. Tag 5 and the unknown 42 have an empty group, which preselect() takes as "tick
    // every row".
    const std::pair<int, std::size_t> sizes[] = {{0, 14}, {1, 18}, {2, 32}, {3, 6}, {4, 38}, {5, 0}, {42, 0}};
    for (const auto& [tag, size] : sizes) EXPECT_EQ(product->groupForTag(tag).size(), size) << tag;

    // Over the product unit: rows exist, none excluded, MIDI or a routing depth.
    auto real = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    product->setAudioUnit(real);
    // Fatal when empty, because the loop below would then pass without checking anything.
    ASSERT_FALSE(product->parameters.empty());
    const auto& excluded = QXPresetRandomizerViewController::excludedIdentifiers();
    for (const plat::Parameter* p : product->parameters) {
        EXPECT_EQ(std::count(excluded.begin(), excluded.end(), p->identifier()), 0) << p->identifier();
        EXPECT_EQ(p->displayName().find("MIDI"), std::string::npos) << p->displayName();
        EXPECT_EQ(p->displayName().find('>'), std::string::npos) << p->displayName();
    }
    QXButton all;
    all.setTag(5);
    product->preselect(&all);
    // Follows from the empty group of tag 5: as many ticks as rows.
    EXPECT_EQ(product->enabledParameters.size(), product->parameters.size());
}

TEST_F(RandomizerTestFixture, EachLawLandsInRangeAtEachAmountAndMode) {
    // Ticks all seven rows, so one draw covers indexed, switch and continuous parameters.
    press(5);
    // Base buttons: the pressed one lit, the mode its tag.
    panel->setBase(relative.get());
    EXPECT_EQ(panel->mode, 1);
    EXPECT_TRUE(relative->isSelected());
    EXPECT_FALSE(range->isSelected());

    struct Case {
        double amount;
        int mode;
    };
    const Case cases[] = {{0, 0}, {0, 1}, {50, 0}, {50, 1}, {100, 0}, {100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " mode " << c.mode);
        knob->setValue(c.amount);
        // Written directly, so the cases do not depend on the base buttons.
        panel->mode = c.mode;
        const float a = static_cast<float>(c.amount / 100);
        std::map<std::string, std::set<float>> seen;
        // The sets of discrete values are compared exactly further down, so there must be enough
        // seeds for each possible value to turn up at least once.
        for (unsigned seed = 1; seed <= 200; ++seed) {
            const auto values = draw(seed);
            // draw() puts back the start values and the seed, so the second run can differ only if
            // the result depends on something else.
            EXPECT_EQ(values, draw(seed)) << "a seed gives the same draws";
            for (const auto& [id, v] : values) {
                const plat::Parameter* p = param(id.c_str());
                EXPECT_GE(v, p->minValue()) << id;
                EXPECT_LE(v, p->maxValue()) << id;
                seen[id].insert(v);
                if (p->unit() != ParameterUnit::Indexed && p->unit() != ParameterUnit::Boolean) {
                    const float span = p->maxValue() - p->minValue();
                    // The same middle that draw() sets, so the distance from it is the step taken
                    // in mode 1.
                    const float start = (p->minValue() + p->maxValue()) / 2;
                    // The largest step is 0.99 of the amount's share of the span.
                    const float reach = 0.99f * a * span + 1e-4f;
                    // Mode 1 moves either way from the start, mode 0 up from the minimum. For the
                    // decay the span is 2, so at amount 50 the limit is 0.99 × 0.5 × 2 = 0.99,
                    // plus a little for rounding.
                    if (c.mode == 1)
                        EXPECT_LE(std::abs(v - start), reach) << id;
                    else
                        EXPECT_LE(v - p->minValue(), reach) << id;
                }
            }
        }
        // Indexed and Boolean draws count from the minimum: n = span × amount + 1 values.
        const std::set<float> wave = c.amount == 0 ? std::set<float>{0} : c.amount == 50 ? std::set<float>{0, 1} : std::set<float>{0, 1, 2, 3};
        // At amount 50 the span of 3 gives 3 × 0.5 + 1 = 2.5, cut to 2 values: 2 and 3.
        const std::set<float> mode = c.amount == 0 ? std::set<float>{2} : c.amount == 50 ? std::set<float>{2, 3} : std::set<float>{2, 3, 4, 5};
        // A switch has span 1, so amount 50 gives 1.5, cut to 1 value: it can come on only when
        // the amount is full. The mode makes no difference to these draws.
        const std::set<float> bypass = c.amount == 100 ? std::set<float>{0, 1} : std::set<float>{0};
        EXPECT_EQ(seen["oscWave"], wave);
        EXPECT_EQ(seen["filterMode"], mode);
        EXPECT_EQ(seen["reverbBypass"], bypass);
        if (c.amount == 0) {
            // Amount 0: mode 0 writes the minimum, mode 1 keeps the value.
            EXPECT_EQ(seen["lfoFreq"], std::set<float>{c.mode == 1 ? 10.25f : 0.5f});
        } else {
            // Many distinct values show that the rate is drawn continuously and not in steps.
            EXPECT_GT(seen["lfoFreq"].size(), 20u);
        }
    }

    // Nothing ticked, or no amount knob: nothing moves beyond amount 0.
    panel->selectNone(nullptr);
    // draw() collects the ticked parameters only, so with no ticks the map is empty.
    EXPECT_TRUE(draw(3).empty());
    press(0);
    panel->amountKnob.reset();
    panel->mode = 0;
    // Without the knob the amount counts as 0, and mode 0 then writes the minimum. The start
    // values were 1.5 and 3.5, so 0 and 2 prove that a write took place.
    EXPECT_EQ(draw(4), (std::map<std::string, float>{{"oscWave", 0}, {"filterMode", 2}}));
}

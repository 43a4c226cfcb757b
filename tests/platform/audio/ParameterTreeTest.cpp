/*
 * Checks the parameter tree from the outside: building it, finding nodes by key path and by
 * address, and passing values through it. A tree is built from the leaves up, since a group takes
 * ownership of its children when it is created. A write then travels from the parameter up through
 * its groups to the tree, reaching the implementor callback and the observers on the way. A read
 * asks a provider first and falls back on the stored value. The last test runs all of this from
 * several threads at once.
 */
#include "platform/audio/ParameterTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using plat::Parameter;
using plat::ParameterAddress;
using plat::ParameterGroup;
using plat::ParameterNode;
using plat::ParameterTree;
using plat::ParameterUnit;
using plat::ParameterValue;

namespace {

// Each test parameter runs from 0 to 100 and takes its display name from its identifier, so
// "cutoff" is shown as "cutoff name".
std::unique_ptr<Parameter> parameterTreeParam(const char* id, ParameterAddress address) {
    return ParameterTree::createParameter(id, std::string(id) + " name", address, 0.0f, 100.0f, ParameterUnit::Generic);
}

// tessaryn { midiOutEnabled 1, voiceMode 2, filter { cutoff 3, resonance 4 } }, fx { mix 5 }
std::shared_ptr<ParameterTree> makeTree() {
    // Built innermost first: nodes are handed over as owning pointers, so filter must be complete
    // before it is moved into the group around it. After the move the local is empty and must not
    // be used. The tests below rely on these addresses and on this child order.
    auto filter = ParameterTree::createGroup("filter", "Filter",
                                             plat::makeParameterNodes(parameterTreeParam("cutoff", 3), parameterTreeParam("resonance", 4)));
    auto synth = ParameterTree::createGroup(
        "tessaryn", "Tessaryn",
        plat::makeParameterNodes(parameterTreeParam("midiOutEnabled", 1), parameterTreeParam("voiceMode", 2), std::move(filter)));
    auto fx = ParameterTree::createGroup("fx", "Effects", plat::makeParameterNodes(parameterTreeParam("mix", 5)));
    return ParameterTree::createTree(plat::makeParameterNodes(std::move(synth), std::move(fx)));
}

// Turns a list of parameters into their identifiers, in the same order, so that a failed
// comparison prints names instead of pointers.
std::vector<std::string> identifiers(const std::vector<Parameter*>& list) {
    std::vector<std::string> ids;
    for (const Parameter* p : list) ids.push_back(p->identifier());
    return ids;
}

}  // namespace

TEST(ParameterTreeTest, ListsEveryParameterDepthFirstInChildOrder) {
    const auto tree = makeTree();
    // The filter group stands after voiceMode, so its two parameters come right there, ahead of
    // mix in the next top-level group. Groups themselves add no entry to the list.
    EXPECT_EQ(identifiers(tree->allParameters()),
              (std::vector<std::string>{"midiOutEnabled", "voiceMode", "cutoff", "resonance", "mix"}));
    EXPECT_EQ(identifiers(tree->group("tessaryn")->allParameters()),
              (std::vector<std::string>{"midiOutEnabled", "voiceMode", "cutoff", "resonance"}));
    EXPECT_EQ(tree->children().size(), 2u);
    EXPECT_TRUE(tree->isTree());
    EXPECT_FALSE(tree->group("tessaryn")->isTree());
}

TEST(ParameterTreeTest, FindsNodesByKeyAndKeyPath) {
    const auto tree = makeTree();
    // This raw pointer is borrowed from the tree, which has to stay alive for as long as it is
    // used.
    ParameterGroup* synth = tree->group("tessaryn");
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->displayName(), "Tessaryn");
    EXPECT_EQ(synth->parameter("midiOutEnabled")->address(), 1u);
    EXPECT_EQ(tree->parameterForKeyPath("tessaryn.filter.resonance")->address(), 4u);
    // Both routes must end at the same node object, not at two equal ones, hence the pointer
    // comparison.
    EXPECT_EQ(tree->nodeForKeyPath("tessaryn.filter")->asGroup(), synth->group("filter"));

    // In turn: an unknown last key, a step below a parameter, a path that doesn't start at the top
    // level, an empty path, and an empty key after or before a dot. Each must give null instead of
    // the nearest node that did match.
    struct Miss {
        const char* keyPath;
    } misses[] = {{"tessaryn.seqRoot"}, {"tessaryn.filter.cutoff.x"}, {"filter.cutoff"}, {""}, {"tessaryn."},
                  {".tessaryn"}};
    for (const Miss& m : misses) EXPECT_EQ(tree->nodeForKeyPath(m.keyPath), nullptr) << '"' << m.keyPath << '"';
    EXPECT_EQ(synth->parameter("filter"), nullptr) << "a group is not a parameter";
    EXPECT_EQ(synth->group("voiceMode"), nullptr) << "a parameter is not a group";
    EXPECT_EQ(tree->parameterForKeyPath("tessaryn.filter"), nullptr);
}

TEST(ParameterTreeTest, KeyPathsStartBelowTheTree) {
    const auto tree = makeTree();
    EXPECT_EQ(tree->parameterForKeyPath("tessaryn.midiOutEnabled")->keyPath(), "tessaryn.midiOutEnabled");
    EXPECT_EQ(tree->parameterForKeyPath("tessaryn.filter.cutoff")->keyPath(), "tessaryn.filter.cutoff");
    EXPECT_EQ(tree->group("fx")->keyPath(), "fx");
    // The tree adds nothing to a path: its own is empty, and that of fx is "fx" with no dot in
    // front.
    EXPECT_EQ(tree->keyPath(), "");

    // With no tree above it, the topmost group does count as the first key, unlike a tree at the
    // same place.
    auto loose = ParameterTree::createGroup("voice", "Voice", plat::makeParameterNodes(parameterTreeParam("level", 9)));
    EXPECT_EQ(loose->parameter("level")->keyPath(), "voice.level") << "a group not yet in a tree names itself";
}

TEST(ParameterTreeTest, FindsParametersByAddressFirstInTreeOrder) {
    // Address 7 is given twice, once inside group a and once beside it. The search enters the
    // group before it moves on to the next child, so "first" is found and "second" is hidden by
    // it.
    auto children = plat::makeParameterNodes(
        ParameterTree::createGroup("a", "A", plat::makeParameterNodes(parameterTreeParam("first", 7), parameterTreeParam("other", 8))),
        parameterTreeParam("second", 7));
    // The null goes in last, so the list holds three entries on its way into the tree and the tree
    // keeps two.
    children.push_back(nullptr);
    auto tree = ParameterTree::createTree(std::move(children));
    EXPECT_EQ(tree->parameterWithAddress(7)->identifier(), "first");
    EXPECT_EQ(tree->parameterWithAddress(8)->identifier(), "other");
    EXPECT_EQ(tree->parameterWithAddress(9), nullptr);
    EXPECT_EQ(tree->children().size(), 2u) << "a null child is dropped";
}

TEST(ParameterTreeTest, CallbacksOnAGroupServeEveryParameterBelowIt) {
    auto tree = makeTree();
    ParameterGroup* synth = tree->group("tessaryn");
    std::vector<std::pair<std::string, ParameterValue>> written;
    // Set on the group alone. A parameter without a callback of its own uses the one of a group
    // above it, so this also serves cutoff, which lies two levels down.
    synth->setImplementorValueObserver(
        [&](Parameter& p, ParameterValue v) { written.emplace_back(p.identifier(), v); });
    synth->setImplementorValueProvider(
        [](const Parameter& p) { return static_cast<ParameterValue>(p.address() * 10); });

    // The write stores 42 and calls the observer, yet reading address 3 gives 3 * 10 = 30, because
    // a provider's answer goes before the stored value. The mix parameter has no provider above it
    // and reads back its stored 7.
    tree->parameterForKeyPath("tessaryn.filter.cutoff")->setValue(42.0f);
    tree->parameterForKeyPath("fx.mix")->setValue(7.0f);  // outside the group
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (std::pair<std::string, ParameterValue>{"cutoff", 42.0f}));
    EXPECT_EQ(tree->parameterWithAddress(3)->value(), 30.0f);
    EXPECT_EQ(tree->parameterWithAddress(5)->value(), 7.0f);

    Parameter* resonance = tree->parameterWithAddress(4);
    // The group's provider would answer 4 * 10 = 40 here; the nearer one wins.
    resonance->setImplementorValueProvider([](const Parameter&) { return -1.0f; });
    EXPECT_EQ(resonance->value(), -1.0f) << "a parameter's own callback comes first";

    // An empty function takes the provider away. The 42 stored earlier was kept all the while and
    // shows again, and the observer stays in place.
    synth->setImplementorValueProvider({});
    EXPECT_EQ(tree->parameterWithAddress(3)->value(), 42.0f);
    EXPECT_TRUE(synth->hasImplementorValueObserver());
    EXPECT_FALSE(synth->hasImplementorValueProvider());
}

TEST(ParameterTreeTest, TreeObserversHearEveryParameterWithItsAddress) {
    auto tree = makeTree();
    std::vector<std::pair<ParameterAddress, ParameterValue>> treeChanges, groupChanges;
    // The returned token is kept in a local for the whole test; its id also serves below to name
    // the originator of a write.
    auto onTree =
        tree->addParameterObserver([&](ParameterAddress a, ParameterValue v) { treeChanges.emplace_back(a, v); });
    auto onFx = tree->group("fx")->addParameterObserver(
        [&](ParameterAddress a, ParameterValue v) { groupChanges.emplace_back(a, v); });

    tree->parameterWithAddress(2)->setValue(1.0f);
    tree->parameterWithAddress(4)->setValue(2.0f);
    tree->parameterWithAddress(5)->setValue(3.0f);
    EXPECT_EQ(treeChanges, (std::vector<std::pair<ParameterAddress, ParameterValue>>{{2, 1.0f}, {4, 2.0f}, {5, 3.0f}}));
    EXPECT_EQ(groupChanges, (std::vector<std::pair<ParameterAddress, ParameterValue>>{{5, 3.0f}}));

    // Passing an observer's id marks it as the source of the change, so that it doesn't hear its
    // own write. The tree's list stays at 3 entries while the group's grows from 1 to 2.
    tree->parameterWithAddress(5)->setValue(4.0f, onTree.id());
    EXPECT_EQ(treeChanges.size(), 3u) << "an originator is skipped at every level";
    EXPECT_EQ(groupChanges.size(), 2u);
}

// Hosts automate from several threads while the editor binds and unbinds controls and a
// state restore swaps the value provider: nothing may be lost or touched after removal.
TEST(ParameterTreeTest, ValuesObserversAndCallbacksChangeSafelyAcrossThreads) {
    auto tree = makeTree();
    ParameterGroup* synth = tree->group("tessaryn");
    // Atomic, since the callbacks run on whichever thread calls setValue.
    std::atomic<int> implementorCalls{0};
    synth->setImplementorValueObserver([&](Parameter&, ParameterValue) { implementorCalls.fetch_add(1); });
    std::atomic<int> steadyCalls{0};
    auto steady = tree->addParameterObserver([&](ParameterAddress, ParameterValue) { steadyCalls.fetch_add(1); });

    constexpr int kWriters = 3;
    constexpr int kWrites = 2000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            // The writers take addresses 1, 2 and 3, which all lie below synth, so the group's
            // observer has to see the writes of all three.
            Parameter* p = tree->parameterWithAddress(static_cast<ParameterAddress>(1 + w));
            for (int i = 0; i < kWrites; ++i) {
                p->setValue(static_cast<ParameterValue>(i));
                (void)p->value();
            }
        });
    // Keeps adding an observer and switching the provider on and off while values are being
    // written and read. The token lives for one round of the loop.
    std::thread binder([&] {
        while (!stop.load()) {
            auto counter = std::make_shared<int>(0);
            auto token = tree->addParameterObserver([counter](ParameterAddress, ParameterValue) { ++*counter; });
            synth->setImplementorValueProvider(
                [](const Parameter& p) { return static_cast<ParameterValue>(p.address()); });
            synth->setImplementorValueProvider({});
        }
    });
    // The writers are joined before stop is set, so the binder keeps changing things until the
    // last write is done.
    for (auto& t : threads) t.join();
    stop.store(true);
    binder.join();

    // 3 writers times 2000 writes make 6000 calls for each of the two steady callbacks, however
    // the threads interleave.
    EXPECT_EQ(implementorCalls.load(), kWriters * kWrites);
    EXPECT_EQ(steadyCalls.load(), kWriters * kWrites);
}

/*
 * Keeps one process-wide list of settings, each tied to a class and a property name, and replays
 * the matching ones on a view. add() stores how deep the class lies in its inheritance tree, and
 * apply() sorts by that depth so that settings of base classes run before those of derived ones.
 */
#include "platform/ui/view/Appearance.h"

#include "platform/ui/view/View.h"

#include <cxxabi.h>

#include <algorithm>
#include <typeindex>
#include <vector>

namespace plat {

namespace {

struct Entry {
    std::type_index type;
    int depth;
    std::string property;
    std::function<bool(View&)> matches;
    std::function<void(View&)> apply;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> all;
    return all;
}

// Length of the longest chain of base classes, read from the C++ ABI's type information.
int depthOf(const std::type_info& type) {
    // A class with one plain base is one deeper than it, and a class without bases is 0: for C
    // derived from B derived from A, C gives 2. With several bases the deepest counts, so a class
    // is always deeper than each of its bases.
    if (auto si = dynamic_cast<const abi::__si_class_type_info*>(&type)) return 1 + depthOf(*si->__base_type);
    if (auto vmi = dynamic_cast<const abi::__vmi_class_type_info*>(&type)) {
        int deepest = 0;
        for (unsigned i = 0; i < vmi->__base_count; ++i) deepest = std::max(deepest, depthOf(*vmi->__base_info[i].__base_type));
        return 1 + deepest;
    }
    return 0;
}

}  // namespace

void Appearance::add(const std::type_info& type, const std::string& property, std::function<bool(View&)> matches,
                     std::function<void(View&)> apply) {
    auto& all = entries();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Entry& e) { return e.type == std::type_index(type) && e.property == property; }),
              all.end());
    // A replaced setting moves to the end, so it now runs after others of the same depth.
    all.push_back({std::type_index(type), depthOf(type), property, std::move(matches), std::move(apply)});
}

// Compares the exact type; settings made for subclasses stay.
void Appearance::remove(const std::type_info& type) {
    auto& all = entries();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Entry& e) { return e.type == std::type_index(type); }),
              all.end());
}

void Appearance::clearAll() { entries().clear(); }

void Appearance::apply(View& view) {
    std::vector<const Entry*> matching;
    for (const Entry& e : entries()) {
        if (e.matches(view)) matching.push_back(&e);
    }
    // Stable, so settings of equal depth run in the order they were added.
    std::stable_sort(matching.begin(), matching.end(), [](const Entry* a, const Entry* b) { return a->depth < b->depth; });
    // Copies: a setter may itself touch the proxies.
    std::vector<std::function<void(View&)>> setters;
    // The pointers into the list are last used here; a setter that adds or removes settings may
    // move or destroy the entries, and its changes count from the next apply().
    for (const Entry* e : matching) setters.push_back(e->apply);
    for (auto& s : setters) s(view);
}

}  // namespace plat

/*
 * Keeps what a tree node shares with its neighbours: names, implementor callbacks and observers.
 * Callbacks and notifications both climb the parent links, but a callback search stops at the
 * first node that has one, while a notification visits every node up to the root. Writers publish
 * whole new snapshots and readers hold the one they loaded, so user code runs without a lock held
 * here.
 */
#include "platform/audio/ParameterNode.h"

#include "platform/audio/ParameterGroup.h"

#include <mutex>
#include <vector>

namespace plat {

// Kept apart from the node so that tokens can refer to it weakly. Entries are const once
// published; a change means storing a new vector.
struct ParameterNode::ObserverList {
    struct Entry {
        ParameterObserverId id;
        Observer observer;
        AutomationObserver automationObserver;
    };
    using Entries = std::vector<Entry>;

    std::mutex mutex;  // adders and removers only; notifiers read the snapshot
    SharedSlot<const Entries> entries{std::make_shared<const Entries>()};
};

namespace {

// Process-wide, so an originator never matches an observer of another node by accident.
ParameterObserverId nextObserverId() {
    // Starts at 1 because 0 means no originator. Relaxed order is enough, as only the uniqueness
    // of the number matters.
    static std::atomic<ParameterObserverId> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

template <class F>
std::shared_ptr<const F> share(F f) {
    // An empty function becomes a null pointer, not a stored empty one. Otherwise findUp would
    // stop at this node and return something that cannot be called.
    return f ? std::make_shared<const F>(std::move(f)) : nullptr;
}

}  // namespace

ParameterNode::ParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)),
      displayName_(std::move(displayName)),
      observers_(std::make_shared<ObserverList>()) {}

ParameterNode::~ParameterNode() = default;

std::string ParameterNode::keyPath() const {
    std::string path = identifier_;
    // Climbs and prepends: "cutoff", then "filter.cutoff", then "voice.filter.cutoff". Stopping at
    // the tree keeps its empty identifier from adding a leading dot.
    for (const ParameterGroup* g = parent_; g && !g->isTree(); g = g->parent()) path = g->identifier() + "." + path;
    return path;
}

std::string ParameterNode::displayNameWithLength(int length) const {
    // Asked before the length is checked, so a callback must cope with zero and negative lengths
    // itself.
    if (auto callback = findUp(&ParameterNode::displayNameWithLength_)) return (*callback)(*this, length);
    if (length <= 0) return {};
    if (displayName_.size() <= static_cast<std::size_t>(length)) return displayName_;
    // The byte at cut is the first one dropped, and it exists because the name is longer than
    // length. For "Größe" and length 3 that byte is the second half of "ö", so cut steps back to 2
    // and the result is "Gr".
    std::size_t cut = static_cast<std::size_t>(length);
    // step back over UTF-8 continuation bytes so no character is split
    while (cut > 0 && (static_cast<unsigned char>(displayName_[cut]) & 0xC0) == 0x80) --cut;
    return displayName_.substr(0, cut);
}

void ParameterNode::setImplementorValueObserver(ValueObserver observer) {
    valueObserver_.store(share(std::move(observer)));
}

void ParameterNode::setImplementorValueProvider(ValueProvider provider) {
    valueProvider_.store(share(std::move(provider)));
}

void ParameterNode::setImplementorStringFromValueCallback(StringFromValue callback) {
    stringFromValue_.store(share(std::move(callback)));
}

void ParameterNode::setImplementorValueFromStringCallback(ValueFromString callback) {
    valueFromString_.store(share(std::move(callback)));
}

void ParameterNode::setImplementorDisplayNameWithLengthCallback(DisplayNameWithLength callback) {
    displayNameWithLength_.store(share(std::move(callback)));
}

bool ParameterNode::hasImplementorValueObserver() const { return valueObserver_.load() != nullptr; }
bool ParameterNode::hasImplementorValueProvider() const { return valueProvider_.load() != nullptr; }

template <class F>
std::shared_ptr<const F> ParameterNode::findUp(Slot<F> ParameterNode::*slot) const {
    // The returned pointer shares ownership, so a callback replaced from another thread stays
    // alive until the caller is done with it.
    for (const ParameterNode* node = this; node; node = node->parent_)
        if (auto f = (node->*slot).load()) return f;
    return nullptr;
}

std::shared_ptr<const ParameterNode::ValueObserver> ParameterNode::findValueObserver() const {
    return findUp(&ParameterNode::valueObserver_);
}
std::shared_ptr<const ParameterNode::ValueProvider> ParameterNode::findValueProvider() const {
    return findUp(&ParameterNode::valueProvider_);
}
std::shared_ptr<const ParameterNode::StringFromValue> ParameterNode::findStringFromValue() const {
    return findUp(&ParameterNode::stringFromValue_);
}
std::shared_ptr<const ParameterNode::ValueFromString> ParameterNode::findValueFromString() const {
    return findUp(&ParameterNode::valueFromString_);
}

ParameterObserverToken ParameterNode::addParameterObserver(Observer observer) {
    if (!observer) return {};
    return addObserverEntry(std::move(observer), nullptr);
}

ParameterObserverToken ParameterNode::addAutomationObserver(AutomationObserver observer) {
    if (!observer) return {};
    return addObserverEntry(nullptr, std::move(observer));
}

ParameterObserverToken ParameterNode::addObserverEntry(Observer observer, AutomationObserver automationObserver) {
    const ParameterObserverId id = nextObserverId();
    {
        std::lock_guard lock(observers_->mutex);
        // Copying and storing happen under one lock; otherwise two adders could start from the
        // same list and one entry would be lost.
        auto entries = std::make_shared<ObserverList::Entries>(*observers_->entries.load());
        entries->push_back({id, std::move(observer), std::move(automationObserver)});
        observers_->entries.store(std::move(entries));
    }
    // The weak pointer lets a token outlive its node without keeping the observer list alive.
    return ParameterObserverToken(id, [weak = std::weak_ptr<ObserverList>(observers_), id] {
        const auto list = weak.lock();
        if (!list) return;  // the node is gone, and its observers with it
        std::lock_guard lock(list->mutex);
        // Notifiers never take this mutex, so a token can be reset from inside an observer; the
        // running notification goes on with its old snapshot.
        auto entries = std::make_shared<ObserverList::Entries>(*list->entries.load());
        std::erase_if(*entries, [id](const ObserverList::Entry& e) { return e.id == id; });
        list->entries.store(std::move(entries));
    });
}

void ParameterNode::notifyObservers(ParameterAddress address, ParameterValue value, ParameterObserverId originator,
                                    ParameterAutomationEventType type, std::uint64_t hostTime) const {
    // Goes from the changed node up to the root, and within a node in the order the observers were
    // added. Each list is loaded when the climb reaches its node, so a change made higher up
    // meanwhile still counts.
    for (const ParameterNode* node = this; node; node = node->parent_) {
        const auto entries = node->observers_->entries.load();
        for (const ObserverList::Entry& e : *entries) {
            if (originator != 0 && e.id == originator) continue;
            // An entry holds exactly one of the two functions, so the other branch must not call a
            // plain observer for Touch or Release.
            if (e.automationObserver)
                e.automationObserver(address, value, type, hostTime);
            else if (type == ParameterAutomationEventType::Value)
                e.observer(address, value);
        }
    }
}

}  // namespace plat

/*
 * Keeps audio-unit factories with their descriptions, names and versions, and builds units from
 * them. Registration, lookup and instantiation share one list under a mutex; what they return are
 * copies, so no caller holds a reference into the list. Where a query matches several entries, a
 * single lookup or an instantiation takes the first in list order.
 */
#include "platform/audio/ComponentRegistry.h"

#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <exception>

namespace plat {

ComponentRegistry& ComponentRegistry::shared() {
    static ComponentRegistry registry;
    return registry;
}

bool ComponentRegistry::registerComponent(const ComponentDescription& description, std::string name,
                                          std::uint32_t version, Factory factory) {
    // Refused before the list is touched, so an earlier registration of the same component stays
    // usable.
    if (!factory) return false;
    std::lock_guard lock(mutex_);
    Entry entry{{description, std::move(name), version}, std::move(factory)};
    // Flags don't count here: the same three codes with other flags replace the old entry. It
    // keeps its position, and so its precedence for queries with zero codes.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.component.description.sameComponent(description); });
    if (it != entries_.end())
        *it = std::move(entry);
    else
        entries_.push_back(std::move(entry));
    return true;
}

bool ComponentRegistry::unregisterComponent(const ComponentDescription& description) {
    std::lock_guard lock(mutex_);
    // Zero codes are compared literally here, not as wildcards, so a broad query description
    // removes nothing it merely matches.
    return std::erase_if(entries_, [&](const Entry& e) { return e.component.description.sameComponent(description); }) >
           0;
}

std::vector<ComponentRegistry::Component> ComponentRegistry::components(const ComponentDescription& query) const {
    std::lock_guard lock(mutex_);
    std::vector<Component> found;
    for (const Entry& e : entries_)
        if (e.component.description.matches(query)) found.push_back(e.component);
    return found;
}

std::optional<ComponentRegistry::Component> ComponentRegistry::find(const ComponentDescription& query) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
        if (e.component.description.matches(query)) return e.component;
    return std::nullopt;
}

ComponentRegistry::Instantiation ComponentRegistry::instantiate(const ComponentDescription& query,
                                                                std::uint32_t options) const {
    // A copy, factory included, so replacing or unregistering the component during the build
    // cannot destroy the function being run.
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.component.description.matches(query)) {
                entry = e;
                break;
            }
    }
    if (!entry) return {nullptr, AudioError::InvalidArgument};

    // The factory runs without the lock, so a unit may look at the registry while it is built.
    std::shared_ptr<AudioUnitBase> unit;
    try {
        unit = entry->factory(entry->component.description, options);
    } catch (const std::exception& e) {
        diag("component %s could not be made: %s\n", entry->component.description.text().c_str(), e.what());
        return {nullptr, AudioError::FailedInitialization};
    } catch (...) {
        diag("component %s could not be made\n", entry->component.description.text().c_str());
        return {nullptr, AudioError::FailedInitialization};
    }
    if (!unit) return {nullptr, AudioError::FailedInitialization};
    // Happens after the factory returns, so code running inside it cannot yet read the registered
    // name or version.
    unit->setComponentRegistration(entry->component.name, entry->component.version);
    return {std::move(unit), AudioError::NoError};
}

void ComponentRegistry::instantiate(const ComponentDescription& query, std::uint32_t options,
                                    const Completion& completion) const {
    // Builds on the calling thread and calls the completion before returning, on failure with a
    // null unit and the error.
    Instantiation result = instantiate(query, options);
    if (completion) completion(std::move(result.unit), result.status);
}

}  // namespace plat

// Audio-unit components registered in this process: a unit class is registered under a
// component description, a name ("Maker: Product") and a version with a factory that makes
// it, and hosts find and instantiate components by description. The process has one shared
// registry; tests may make their own.
#pragma once

#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioUnitBase.h"
#include "platform/audio/ComponentDescription.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class ComponentRegistry {
public:
    // Makes a unit for the registered description; null when it cannot.
    using Factory =
        std::function<std::shared_ptr<AudioUnitBase>(const ComponentDescription& description, std::uint32_t options)>;
    using Completion = std::function<void(std::shared_ptr<AudioUnitBase> unit, AudioStatus status)>;

    struct Component {
        ComponentDescription description;
        std::string name;
        std::uint32_t version = 0;
    };

    struct Instantiation {
        std::shared_ptr<AudioUnitBase> unit;  // null on failure
        AudioStatus status = AudioError::NoError;
    };

    ComponentRegistry() = default;
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    static ComponentRegistry& shared();

    // Registers or, for the same type, subtype and manufacturer, replaces. An empty factory
    // is refused (false).
    bool registerComponent(const ComponentDescription& description, std::string name, std::uint32_t version,
                           Factory factory);
    // Registers Unit, made as std::make_shared<Unit>(description, options).
    template <class Unit>
    bool registerUnit(const ComponentDescription& description, std::string name, std::uint32_t version) {
        return registerComponent(
            description, std::move(name), version,
            [](const ComponentDescription& d, std::uint32_t options) { return std::make_shared<Unit>(d, options); });
    }
    bool unregisterComponent(const ComponentDescription& description);

    // Components that match the query (zero codes match anything), in registration order.
    std::vector<Component> components(const ComponentDescription& query = {}) const;
    std::optional<Component> find(const ComponentDescription& query) const;

    // Makes a unit of the first matching component and gives it its registration. Nothing
    // matches: InvalidArgument. The factory yields nothing or throws: FailedInitialization.
    Instantiation instantiate(const ComponentDescription& query, std::uint32_t options = 0) const;
    // The same, handing the result to `completion`, which runs on the calling thread before
    // this returns (an in-process component needs no other).
    void instantiate(const ComponentDescription& query, std::uint32_t options, const Completion& completion) const;

private:
    struct Entry {
        Component component;
        Factory factory;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace plat

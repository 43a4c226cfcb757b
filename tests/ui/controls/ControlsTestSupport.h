// Test helpers for the controls: a clean environment (temporary home root, virtual main-queue
// clock), parameters made to order, and a recorder of a parameter's automation events.
#pragma once

#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <memory>
#include <string>
#include <vector>

namespace controls_test {

// Gives the control tests a repeatable world and a readable record of what a bound parameter
// hears. The environment puts the main queue on a virtual clock, so delayed work runs when a test
// advances time. Its home directory member is built before the constructor body and destroyed
// after the destructor body, so it covers both clock calls. A test then makes a parameter, binds a
// control to it, and attaches a log whose text entries it compares with the expected writes.
class ControlsEnvironment {
public:
    ControlsEnvironment() { plat::MainQueue::main().useVirtualClock(); }
    ~ControlsEnvironment() { plat::MainQueue::main().useVirtualClock(); }
    ControlsEnvironment(const ControlsEnvironment&) = delete;
    ControlsEnvironment& operator=(const ControlsEnvironment&) = delete;

private:
    foundation_test::TemporaryHome home_;
};

// With the default address 7 the identifier becomes "param7". The display name is fixed as
// "Cutoff", which the label and status text tests rely on. The value is set before the pointer is
// returned, so a log attached later does not contain it.
inline std::unique_ptr<plat::Parameter> makeParameter(float min, float max, plat::ParameterUnit unit, float value,
                                                      std::string unitName = {}, plat::ParameterFlags flags = 0,
                                                      std::vector<std::string> strings = {},
                                                      plat::ParameterAddress address = 7) {
    auto p = plat::ParameterTree::createParameter("param" + std::to_string(address), "Cutoff", address, min, max, unit,
                                                  std::move(unitName), flags, std::move(strings));
    p->setValue(value);
    return p;
}

// Every event a parameter hears, as text: "touch 0.5", "value 0.6", "release 0.6".
class AutomationLog {
public:
    explicit AutomationLog(plat::Parameter& p) {
        // The callback captures this, so a log must stay at its address while the parameter can
        // still call it.
        token_ = p.addAutomationObserver(
            [this](plat::ParameterAddress, plat::ParameterValue v, plat::ParameterAutomationEventType type, std::uint64_t) {
                // An event type other than Touch or Release is logged as "value".
                const char* kind = type == plat::ParameterAutomationEventType::Touch     ? "touch"
                                   : type == plat::ParameterAutomationEventType::Release ? "release"
                                                                                         : "value";
                char text[64];
                // %g drops trailing zeros: 1.0 is logged as "value 1" and 0.5 as "value 0.5".
                std::snprintf(text, sizeof text, "%s %g", kind, static_cast<double>(v));
                events.emplace_back(text);
            });
    }
    std::vector<std::string> events;

private:
    plat::ParameterObserverToken token_;
};

}  // namespace controls_test

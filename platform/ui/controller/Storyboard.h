// The interface registry: scenes that stand in for interface files, registered by storyboard
// name and scene identifier and built in code. A scene makes its controller (which builds its
// view, outlets, tags and actions when the view loads) and lists its segues by identifier:
// show, show detail, present modally, popover (anchored at an outlet of the source, or the
// sender) and embed (into a container outlet of the source, run while the source's view
// loads). Unknown storyboards, scenes and segues throw InterfaceError, which callers that probe
// for an optional scene catch. The registry lists its storyboards and their scenes; a scene's
// view checks, as it loads, every action and segue its controls send (ViewController::checkWiring).
#pragma once

#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

class InterfaceError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class SegueKind { show, showDetail, presentModally, popover, embed };

struct SegueDefinition {
    std::string identifier;
    SegueKind kind = SegueKind::show;
    std::string destination;            // scene identifier
    std::string destinationStoryboard;  // empty: the source's storyboard
    // Popover: the source's outlet the popover points at (empty: the sender's view, else the
    // source's view). Embed: the source's outlet of the container view (empty: its view).
    std::string anchorOutlet;
    std::uint32_t permittedArrowDirections = PopoverArrowDirection::any;
    ModalPresentationStyle presentationStyle = ModalPresentationStyle::automatic;  // present modally
    bool animated = true;
};

class Storyboard;

struct SceneDefinition {
    std::string identifier;
    // Makes the controller; the storyboard lets a container build the scenes it holds.
    std::function<std::shared_ptr<ViewController>(const Storyboard&)> make;
    std::vector<SegueDefinition> segues;
};

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    // Registers (or replaces) a scene; the initial scene is what instantiateInitialViewController makes.
    static void registerScene(const std::string& storyboard, SceneDefinition scene);
    // Registers a stand-in only when no scene of that identifier exists, so a real scene wins
    // whichever registers first; true when it was registered.
    static bool registerSceneIfAbsent(const std::string& storyboard, SceneDefinition scene);
    static void setInitialScene(const std::string& storyboard, const std::string& identifier);
    // Forgets every registration (tests).
    static void removeAll();
    // Throws InterfaceError when no scene is registered under the name.
    static std::shared_ptr<const Storyboard> named(const std::string& name);
    // The storyboards registered, by name.
    static std::vector<std::string> names();

    const std::string& name() const { return name_; }
    // Throws InterfaceError for an unknown identifier.
    std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier) const;
    // Null when the storyboard has no initial scene.
    std::shared_ptr<ViewController> instantiateInitialViewController() const;
    bool containsScene(const std::string& identifier) const;
    // The scene identifiers, in order; the initial scene's identifier (empty when none).
    std::vector<std::string> sceneIdentifiers() const;
    std::string initialSceneIdentifier() const;
    // Every segue of a scene, in the order registered.
    std::vector<SegueDefinition> segues(const std::string& scene) const;
    // The segue of a scene, or null.
    const SegueDefinition* segue(const std::string& scene, const std::string& identifier) const;
    std::vector<SegueDefinition> segues(const std::string& scene, SegueKind kind) const;

    explicit Storyboard(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// One run of a segue: source, destination and identifier, for prepareForSegue.
class StoryboardSegue {
public:
    StoryboardSegue(std::string identifier, SegueKind kind, std::shared_ptr<ViewController> source,
                    std::shared_ptr<ViewController> destination);
    const std::string& identifier() const { return identifier_; }
    SegueKind kind() const { return kind_; }
    ViewController& source() const { return *source_; }
    ViewController& destination() const { return *destination_; }
    std::shared_ptr<ViewController> sharedDestination() const { return destination_; }
    void setAnimated(bool animated) { animated_ = animated; }
    // Shows the destination as the kind says (embedding is done by the source's loading).
    virtual void perform(Sender sender);
    virtual ~StoryboardSegue() = default;

private:
    std::string identifier_;
    SegueKind kind_;
    std::shared_ptr<ViewController> source_;
    std::shared_ptr<ViewController> destination_;
    bool animated_ = true;
};

}  // namespace plat

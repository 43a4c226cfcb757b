/*
 * Keeps a process-wide table of scenes by storyboard name and identifier, and builds controllers
 * from it on request. A Storyboard object holds only its name and looks the table up on each call,
 * so objects of the same name see the same scenes, including ones registered later. Instantiating
 * runs the scene's maker and then tells the new controller which storyboard and identifier it came
 * from. StoryboardSegue is separate from the table: it carries one source and destination pair and
 * turns the segue kind into a call on the source.
 */
#include "platform/ui/controller/Storyboard.h"

#include "platform/ui/controller/SplitViewController.h"

namespace plat {

namespace {

struct StoryboardEntry {
    std::map<std::string, SceneDefinition> scenes;
    std::string initial;
};

// A function-local static is built on first use, so scenes can be registered during static
// initialisation whatever order the source files start in.
std::map<std::string, StoryboardEntry>& storyboardTable() {
    static std::map<std::string, StoryboardEntry> table;
    return table;
}

}  // namespace

// Replacing a scene also replaces its segue list, so pointers got earlier from segue() for that
// scene must not be used afterwards.
void Storyboard::registerScene(const std::string& storyboard, SceneDefinition scene) {
    auto& entry = storyboardTable()[storyboard];
    const std::string id = scene.identifier;
    entry.scenes[id] = std::move(scene);
}

bool Storyboard::registerSceneIfAbsent(const std::string& storyboard, SceneDefinition scene) {
    auto& entry = storyboardTable()[storyboard];
    if (entry.scenes.count(scene.identifier)) return false;
    const std::string id = scene.identifier;
    entry.scenes[id] = std::move(scene);
    return true;
}

// The identifier is not checked, so it may be set before its scene is registered. If the scene
// never arrives, instantiateInitialViewController() throws.
void Storyboard::setInitialScene(const std::string& storyboard, const std::string& identifier) {
    storyboardTable()[storyboard].initial = identifier;
}

void Storyboard::removeAll() { storyboardTable().clear(); }

std::shared_ptr<const Storyboard> Storyboard::named(const std::string& name) {
    // Uses count() rather than the subscript, which would create an empty entry for a misspelt
    // name.
    if (!storyboardTable().count(name))
        throw InterfaceError("Could not find a storyboard named '" + name + "' in bundle");
    return std::make_shared<const Storyboard>(name);
}

std::vector<std::string> Storyboard::names() {
    std::vector<std::string> out;
    // Skips an entry that has no scenes, such as one created by setInitialScene() alone. The map
    // keeps the names sorted.
    for (const auto& [name, entry] : storyboardTable())
        if (!entry.scenes.empty()) out.push_back(name);
    return out;
}

std::vector<std::string> Storyboard::sceneIdentifiers() const {
    std::vector<std::string> out;
    auto board = storyboardTable().find(name_);
    if (board == storyboardTable().end()) return out;
    for (const auto& [id, scene] : board->second.scenes) out.push_back(id);
    return out;
}

std::string Storyboard::initialSceneIdentifier() const {
    auto board = storyboardTable().find(name_);
    return board == storyboardTable().end() ? std::string() : board->second.initial;
}

// Returns copies, which stay valid if the scene is replaced. An unknown storyboard or scene gives
// an empty list, not an error.
std::vector<SegueDefinition> Storyboard::segues(const std::string& scene) const {
    auto board = storyboardTable().find(name_);
    if (board == storyboardTable().end()) return {};
    auto it = board->second.scenes.find(scene);
    return it == board->second.scenes.end() ? std::vector<SegueDefinition>{} : it->second.segues;
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(const std::string& identifier) const {
    auto board = storyboardTable().find(name_);
    const SceneDefinition* scene = nullptr;
    if (board != storyboardTable().end())
        if (auto it = board->second.scenes.find(identifier); it != board->second.scenes.end()) scene = &it->second;
    // A scene registered without a maker is treated like a missing one.
    if (!scene || !scene->make)
        throw InterfaceError("Storyboard (<Storyboard: " + name_ + ">) doesn't contain a view controller with identifier '" +
                             identifier + "'");
    // Copied because registering this same scene again from inside the maker would replace the
    // function while it runs; the scene pointer is not used after this.
    auto make = scene->make;  // the maker may register scenes
    std::shared_ptr<ViewController> controller = make(*this);
    if (!controller)
        throw InterfaceError("Storyboard (<Storyboard: " + name_ + ">) made no view controller for '" + identifier + "'");
    // Set only after the maker returns, so the maker must use its argument for the storyboard.
    // shared_from_this() needs this object to be held by a shared_ptr, as those from named() are;
    // otherwise it throws std::bad_weak_ptr.
    controller->setStoryboard(shared_from_this(), identifier);
    return controller;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() const {
    auto board = storyboardTable().find(name_);
    // Having no initial scene is a normal answer, null, unlike an initial identifier with no scene
    // behind it.
    if (board == storyboardTable().end() || board->second.initial.empty()) return nullptr;
    return instantiateViewController(board->second.initial);
}

bool Storyboard::containsScene(const std::string& identifier) const {
    auto board = storyboardTable().find(name_);
    return board != storyboardTable().end() && board->second.scenes.count(identifier) != 0;
}

// Points into the table itself, so it lasts only until the scene is replaced or removeAll() runs.
// The first match wins when identifiers repeat.
const SegueDefinition* Storyboard::segue(const std::string& scene, const std::string& identifier) const {
    auto board = storyboardTable().find(name_);
    if (board == storyboardTable().end()) return nullptr;
    auto it = board->second.scenes.find(scene);
    if (it == board->second.scenes.end()) return nullptr;
    for (const SegueDefinition& d : it->second.segues)
        if (d.identifier == identifier) return &d;
    return nullptr;
}

std::vector<SegueDefinition> Storyboard::segues(const std::string& scene, SegueKind kind) const {
    std::vector<SegueDefinition> out;
    auto board = storyboardTable().find(name_);
    if (board == storyboardTable().end()) return out;
    auto it = board->second.scenes.find(scene);
    if (it == board->second.scenes.end()) return out;
    for (const SegueDefinition& d : it->second.segues)
        if (d.kind == kind) out.push_back(d);
    return out;
}

// Shares ownership of both controllers, keeping them alive as long as the segue. Neither may be
// null, since the accessors and perform() dereference them.
StoryboardSegue::StoryboardSegue(std::string identifier, SegueKind kind, std::shared_ptr<ViewController> source,
                                 std::shared_ptr<ViewController> destination)
    : identifier_(std::move(identifier)), kind_(kind), source_(std::move(source)), destination_(std::move(destination)) {}

void StoryboardSegue::perform(Sender sender) {
    switch (kind_) {
        case SegueKind::show: source_->show(destination_, sender); break;
        case SegueKind::showDetail: source_->showDetail(destination_, sender); break;
        case SegueKind::presentModally:
        // A popover takes the same route as a modal presentation; its anchor and arrow directions
        // are not applied here. Only these two kinds use animated_.
        case SegueKind::popover: source_->present(destination_, animated_); break;
        case SegueKind::embed: source_->embedChild(destination_); break;
    }
}

}  // namespace plat

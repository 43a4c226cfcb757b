// Test helpers: a controller that logs its life cycle into a shared list, and a window scene
// on the virtual clock that a test taps and clicks.
#pragma once

#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"

#include <memory>
#include <string>
#include <vector>

namespace controller_test {

using Log = std::shared_ptr<std::vector<std::string>>;

class LoggingController : public plat::ViewController {
public:
    LoggingController(std::string name, Log log) : name_(std::move(name)), log_(std::move(log)) {}
    void viewDidLoad() override { note("load"); }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    void viewDidUnload() override { note("unload"); }
    void willMoveToParent(plat::ViewController* p) override { note(p ? "willMoveTo" : "willMoveFrom"); }
    void didMoveToParent(plat::ViewController* p) override { note(p ? "didMoveTo" : "didMoveFrom"); }
    void traitCollectionDidChange(const plat::TraitCollection&) override { ++traitChanges; }
    void viewWillLayoutSubviews() override { ++layouts; }
    int traitChanges = 0;
    int layouts = 0;

private:
    void note(const std::string& what) { log_->push_back(name_ + ":" + what); }
    std::string name_;
    Log log_;
};

struct SceneFixture {
    explicit SceneFixture(plat::Size size = {1024, 768}) {
        plat::MainQueue::main().useVirtualClock();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, size.width, size.height});
        scene = std::make_unique<plat::WindowScene>(window);
    }
    ~SceneFixture() {
        scene.reset();
        plat::MainQueue::main().useVirtualClock();
    }
    void render() { window->render(); }
    void advance(double seconds) {
        plat::MainQueue::main().advanceBy(seconds);
        window->render();
    }
    void tap(plat::Point p) {
        window->sendTouches({{1, plat::TouchPhase::began, p, 0, 0}}, time);
        window->sendTouches({{1, plat::TouchPhase::ended, p, 0, 0}}, time + 0.05);
        time += 1.0;
    }
    Log log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
    double time = 0.0;
};

}  // namespace controller_test

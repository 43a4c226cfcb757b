// Test helpers: a controller that logs its life cycle into a shared list, and a window scene
// on the virtual clock that a test taps and clicks.
#pragma once

#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace controller_test {

using Log = std::shared_ptr<std::vector<std::string>>;
// Logged life-cycle lines, "name:event".
using Lines = std::vector<std::string>;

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
    // The lines logged since the last call.
    Lines takeLog() {
        Lines lines = *log;
        log->clear();
        return lines;
    }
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

#include "platform/foundation/Paths.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace controller_test {

// A temporary folder set as the home root and scratch folder for one test, removed after it.
struct TempHome {
    TempHome() {
        std::string templ = (std::filesystem::temp_directory_path() / "tessaryn-controller-XXXXXX").string();
        root = ::mkdtemp(templ.data()) ? templ : std::string();
        plat::Paths::setHomeRoot(root);
        plat::Paths::setTemporaryDirectory(root + "/tmp");
        std::filesystem::create_directories(root + "/tmp");
    }
    ~TempHome() {
        plat::Paths::setHomeRoot(std::nullopt);
        plat::Paths::setTemporaryDirectory(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
};

// Runs the main queue (its virtual clock moving on in display-frame steps) until done() holds,
// for work finished on another thread (5 s of real time at most).
template <class Done>
bool runMainQueueUntil(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        plat::MainQueue::main().advanceBy(0.02);
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace controller_test

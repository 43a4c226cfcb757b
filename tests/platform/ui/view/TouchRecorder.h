// Test helpers: a view that logs the touches it gets, and a window driven by synthetic touches.
#pragma once

#include "platform/ui/view/Window.h"

#include <string>
#include <vector>

namespace view_test {

// Each callback appends one entry, so touches delivered together share it: "began 100 200".
class TouchLog : public plat::View {
public:
    using View::View;
    void touchesBegan(const plat::TouchSet& t, const plat::Event*) override { note("began", t); }
    void touchesMoved(const plat::TouchSet& t, const plat::Event*) override { note("moved", t); }
    void touchesEnded(const plat::TouchSet& t, const plat::Event*) override { note("ended", t); }
    void touchesCancelled(const plat::TouchSet& t, const plat::Event*) override { note("cancelled", t); }
    std::vector<std::string> log;
    std::vector<const plat::Touch*> identities;

private:
    // x is taken in this view's own coordinates and cut to a whole number, so 100.7 reads 100.
    // identities stores plain pointers, which do not keep the touches alive.
    void note(const char* what, const plat::TouchSet& touches) {
        std::string s = what;
        for (const auto& t : touches) {
            s += " " + std::to_string(static_cast<int>(t->locationIn(this).x));
            identities.push_back(t.get());
        }
        log.push_back(s);
    }
};

// Holds the window by reference, so the window must outlive it.
struct Fingers {
    plat::Window& window;
    double time = 0.0;
    // Sends one touch per call, stamped with time, which stays put until the test changes it. A
    // force above 0 also sets the touch's last field to 6.0.
    void send(std::int64_t id, plat::TouchPhase phase, plat::Point p, double force = 0.0) {
        window.sendTouches({{id, phase, p, force, force > 0 ? 6.0 : 0.0}}, time);
    }
    void down(std::int64_t id, plat::Point p, double force = 0.0) { send(id, plat::TouchPhase::began, p, force); }
    void move(std::int64_t id, plat::Point p, double force = 0.0) { send(id, plat::TouchPhase::moved, p, force); }
    void up(std::int64_t id, plat::Point p) { send(id, plat::TouchPhase::ended, p); }
    void cancel(std::int64_t id, plat::Point p) { send(id, plat::TouchPhase::cancelled, p); }
};

}  // namespace view_test

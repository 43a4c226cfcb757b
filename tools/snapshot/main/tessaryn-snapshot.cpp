// Renders a named screen offscreen into a PNG file:
//   tessaryn-snapshot SCREEN OUTPUT.png [--size WxH] [--scale S]
//   tessaryn-snapshot --list
#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/Image.h"
#include "tools/snapshot/SnapshotScreens.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kUsage = "usage: tessaryn-snapshot SCREEN OUTPUT.png [--size WxH] [--scale S]\n"
                               "       tessaryn-snapshot --list\n";

// Status 2 is for a wrong command line; an unknown screen or a file that cannot be written gives
// 1.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Writes out only on success, so a refused size leaves the caller's value as it was.
bool parseSize(const std::string& s, plat::Size& out) {
    double w = 0, h = 0;
    char x = 0, extra = 0;
    // The fourth conversion is there to catch trailing text: "760x520" converts three items,
    // "760x520px" four and "760" one, and only three is accepted.
    if (std::sscanf(s.c_str(), "%lf%c%lf%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(w >= 1 && w <= 8192 && h >= 1 && h <= 8192)) return false;
    // Whole points only: "800.7x600" becomes 800 by 600. The lower bound of 1 keeps the result
    // from reaching 0.
    out = {std::floor(w), std::floor(h)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& s : snapshot::SnapshotScreens::all()) std::printf("%-16s %s\n", s.name.c_str(), s.description.c_str());
        return 0;
    }
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        std::puts("Renders the named screen offscreen into OUTPUT.png (default size per screen, scale 1);\n"
                  "--list names every screen.");
        return 0;
    }
    if (argc < 3) return usage();
    const std::string name = argv[1], output = argv[2];
    const snapshot::Screen* screen = snapshot::SnapshotScreens::find(name);
    if (!screen) {
        std::fprintf(stderr, "tessaryn-snapshot: no screen named \"%s\" (--list shows them)\n", name.c_str());
        return 1;
    }
    plat::Size size = screen->defaultSize;
    double scale = 1.0;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option without a value after it fails this test and ends in the usage text.
        if (arg == "--size" && i + 1 < argc) {
            if (!parseSize(argv[++i], size)) {
                std::fprintf(stderr, "tessaryn-snapshot: --size wants WxH between 1 and 8192\n");
                return 2;
            }
        } else if (arg == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            scale = std::strtod(argv[++i], &end);
            // A character left over, as in "2x", is refused; an empty argument parses as 0 and
            // falls to the range test.
            if (!end || *end || !(scale >= 0.5 && scale <= 4.0)) {
                std::fprintf(stderr, "tessaryn-snapshot: --scale wants a number from 0.5 to 4\n");
                return 2;
            }
        } else {
            return usage();
        }
    }
    // The clock and the default image scale are set before the screen is built, so the views and
    // the images they load start out with both.
    plat::MainQueue::main().useVirtualClock();
    plat::Image::setDefaultScale(scale);
    plat::OffscreenWindow window(size, scale);
    window.window().addSubview(screen->build(size));
    // Runs the window's pending work with no time passing, so the picture shows the screen at its
    // starting moment.
    window.advance(0.0);
    if (!window.writePNG(output)) {
        std::fprintf(stderr, "tessaryn-snapshot: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("%s: %s (%gx%g points at scale %g)\n", name.c_str(), output.c_str(), size.width, size.height, scale);
    return 0;
}

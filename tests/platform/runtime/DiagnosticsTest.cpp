#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {
std::vector<std::string> capture() {
    std::vector<std::string> lines;
    auto previous = plat::Diagnostics::setSink([&](const std::string& s) { lines.push_back(s); });
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    return lines;
}
}  // namespace

TEST(DiagnosticsTest, KeepsTextsExactlyAndInOrder) {
    capture();
    plat::diag("Error: no parameter with address %i", 7);
    plat::diag("buffer too large\n");
    const auto lines = capture();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error: no parameter with address 7");
    EXPECT_EQ(lines[1], "buffer too large\n");
}

// On the console every message is a line of its own: one posted without a line feed does not
// run into the next ("...No Audio Devicetessaryn: what's new shown").
TEST(DiagnosticsTest, ConsoleEndsEveryMessageOnItsOwnLine) {
    capture();
    plat::diag("**** %s %s", "No Input", "No Audio Device");
    plat::diag("ended\n");
    plat::diag("%s", "");
    testing::internal::CaptureStderr();
    plat::Diagnostics::drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "**** No Input No Audio Device\nended\n\n");
}

// Trace lines are posted while enabled (the default) and dropped while not; plain lines always.
TEST(DiagnosticsTest, TraceLinesFollowTheirSwitch) {
    capture();
    ASSERT_TRUE(plat::diagDebugEnabled());
    plat::diagDebug("trace %i\n", 1);
    plat::diagDebugDeferred("deferred %i\n", 1);
    plat::setDiagDebugEnabled(false);
    plat::diagDebug("trace %i\n", 2);
    plat::diagDebugDeferred("deferred %i\n", 2);
    plat::diag("no audio device\n");
    plat::setDiagDebugEnabled(true);
    plat::diagDebug("trace %i\n", 3);
    EXPECT_EQ(capture(),
              (std::vector<std::string>{"trace 1\n", "deferred 1\n", "no audio device\n", "trace 3\n"}));
}

TEST(DiagnosticsTest, PostingAllocatesNothing) {
    capture();
    testing_alloc::AllocationScope scope;
    for (int i = 0; i < 100; ++i) plat::diag("voice#: %i channel:%i gate:%i note:%i\n", 0, 1, 1, 60);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(capture().size(), 100u);
}

TEST(DiagnosticsTest, FullRingDropsInsteadOfBlocking) {
    capture();
    plat::Diagnostics::takeDropped();
    const std::size_t extra = 10;
    for (std::size_t i = 0; i < plat::Diagnostics::kSlots + extra; ++i) plat::diag("%zu", i);
    EXPECT_EQ(plat::Diagnostics::takeDropped(), extra);
    const auto lines = capture();
    ASSERT_EQ(lines.size(), plat::Diagnostics::kSlots);
    EXPECT_EQ(lines.front(), "0");
}

TEST(DiagnosticsTest, ManyThreadsPostConcurrently) {
    capture();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) plat::diag("t%d %d", t, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(capture().size(), 400u);
}

// A line longer than a slot (a warning naming a long path) is kept whole with its line feed, among
// other threads' lines; past the longest message it is cut, still ending its line.
TEST(DiagnosticsTest, LongMessagesAreKeptWholeOrCutWithTheirLineFeed) {
    capture();
    const std::string path = "/" + std::string(1000, 'p');
    std::thread other([] {
        for (int i = 0; i < 50; ++i) plat::diag("other %d\n", i);
    });
    plat::diag("warning: cannot read %s; moved it aside\n", path.c_str());
    other.join();
    const std::string huge(2 * plat::Diagnostics::kLongestMessage, 'x');
    plat::diag("%s\n", huge.c_str());
    testing_alloc::AllocationScope scope;
    plat::diag("%s", huge.c_str());
    EXPECT_EQ(scope.count(), 0u);
    const auto lines = capture();
    ASSERT_EQ(lines.size(), 53u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "warning: cannot read " + path + "; moved it aside\n"), 1);
    EXPECT_EQ(lines[51].size(), plat::Diagnostics::kLongestMessage - 1);
    EXPECT_EQ(lines[51].back(), '\n');
    EXPECT_EQ(lines[52].size(), plat::Diagnostics::kLongestMessage - 1);
    EXPECT_EQ(lines[52].back(), 'x');
}

namespace {
// Posts one deferred message and the same through vsnprintf; the drained texts must be equal.
template <class... Args>
void diagnosticsExpectDeferredAsFormatted(const char* format, Args... args) {
    capture();
    plat::diagDeferred(format, args...);
    plat::diag(format, args...);
    const auto lines = capture();
    ASSERT_EQ(lines.size(), 2u) << format;
    EXPECT_EQ(lines[0], lines[1]) << format;
}
}  // namespace

TEST(DiagnosticsTest, DeferredMessagesDrainAsVsnprintfFormatsThem) {
    diagnosticsExpectDeferredAsFormatted("voice#: %i channel:%i gate:%i note:%i\n", 3, -1, 0, 127);
    diagnosticsExpectDeferredAsFormatted("%d|%5d|%-5d|%+d|% d|%05d|%.3d", -7, 42, 42, 9, 9, -3, 5);
    diagnosticsExpectDeferredAsFormatted("%u %x %X %o %#x", -1, -1, 255u, 8u, 255u);
    diagnosticsExpectDeferredAsFormatted("%hhd %hd %hhu", 300, 70000, 511);
    diagnosticsExpectDeferredAsFormatted("%ld %lu %lld %llu", -5L, ~0UL, -9223372036854775807LL - 1, ~0ULL);
    diagnosticsExpectDeferredAsFormatted("%zu %zx %td %jd", static_cast<std::size_t>(-1), std::size_t{4096},
                                         std::ptrdiff_t{-12}, std::intmax_t{-3});
    diagnosticsExpectDeferredAsFormatted("%f %.3f %10.2f %e %g %G %a %lf", 0.5, -1.0 / 3.0, 3.14159, 6.02e23, 1e-9,
                                         1e300, 1.0, 2.5);
    diagnosticsExpectDeferredAsFormatted("%f %f %f", std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN());
    diagnosticsExpectDeferredAsFormatted("%c%c 100%% done %d%%", 'o', 'k', 99);
    // Formatted at once: strings, '*' widths, positional arguments, too many arguments.
    diagnosticsExpectDeferredAsFormatted("[ARP] %i tick note: %i - Direction: %s\n", 2, 64, "Up");
    diagnosticsExpectDeferredAsFormatted("%*d|%.*f", 6, 42, 2, 3.14159);
    diagnosticsExpectDeferredAsFormatted("%2$d %1$d", 1, 2);
    diagnosticsExpectDeferredAsFormatted("%d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9);
    // A text longer than a slot is cut where a slot cuts it.
    diagnosticsExpectDeferredAsFormatted("%400d|", 1);
}

TEST(DiagnosticsTest, DeferredPostingAllocatesNothingAndKeepsOrderWithOtherMessages) {
    capture();
    {
        testing_alloc::AllocationScope scope;
        for (int i = 0; i < 50; ++i) {
            plat::diagDeferred("voice#: %i channel:%i gate:%i note:%i\n", i, 1, 1, 60);
            plat::diag("n%d", i);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    const auto lines = capture();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0], "voice#: 0 channel:1 gate:1 note:60\n");
    EXPECT_EQ(lines[1], "n0");
    EXPECT_EQ(lines[98], "voice#: 49 channel:1 gate:1 note:60\n");
}

// Kept values (the render thread's note traces) drain to the text the format gives them, in
// order with the other messages, and trace lines among them follow their switch.
TEST(DiagnosticsTest, KeptValuesDrainAsTheFormatGivesThem) {
    capture();
    plat::diagKept("voice#: %i channel:%i gate:%i note:%i\n", 1, 9, 0, -3);
    plat::diag("between\n");
    plat::diagKept("%i %f 100%% %d\n", 2, -0.25, 7);
    plat::diagKept("no values\n");
    plat::setDiagDebugEnabled(false);
    plat::diagDebugKept("trace %i\n", 1);
    plat::setDiagDebugEnabled(true);
    plat::diagDebugKept("trace %i\n", 2);
    EXPECT_EQ(capture(), (std::vector<std::string>{"voice#: 1 channel:9 gate:0 note:-3\n", "between\n",
                                                   "2 -0.250000 100% 7\n", "no values\n", "trace 2\n"}));
    testing_alloc::AllocationScope scope;
    for (int i = 0; i < 100; ++i) plat::diagDebugKept("voice#: %i channel:%i gate:%i note:%i\n", 0, 1, 1, 60);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(capture().size(), 100u);
}

// A slot that held part of a long message, taken again by a short deferred one, holds that one
// whole: every message of the next rounds of the ring comes out.
TEST(DiagnosticsTest, SlotsOfALongMessageCarryShortOnesAfterIt) {
    capture();
    plat::diag("%s\n", std::string(3 * plat::Diagnostics::kSlotBytes, 'x').c_str());
    ASSERT_EQ(capture().size(), 1u);
    std::size_t drained = 0;
    for (std::size_t round = 0; round < 2 * plat::Diagnostics::kSlots; round += 64) {
        for (int i = 0; i < 64; ++i) plat::diagDeferred("deferred %i\n", i);
        drained += capture().size();
    }
    EXPECT_EQ(drained, 2 * plat::Diagnostics::kSlots);
}

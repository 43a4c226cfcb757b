#include "platform/runtime/Diagnostics.h"

#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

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

TEST(DiagnosticsTest, LongMessagesAreTruncatedNotOverrun) {
    capture();
    const std::string longText(1000, 'x');
    plat::diag("%s", longText.c_str());
    const auto lines = capture();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), plat::Diagnostics::kSlotBytes - 1);
}

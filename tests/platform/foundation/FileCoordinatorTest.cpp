/*
 * Tests coordinated file access: a caller passes a path or file URL and an accessor, which runs
 * under a lock for that item before the call returns. An error comes back as an optional string,
 * and then the accessor has not run. The last test starts several threads to show that writers
 * exclude each other and readers, even when the item is spelled in different ways. No file needs
 * to exist, as the accessors just record what happens.
 */
#include "platform/foundation/FileCoordinator.h"

#include "platform/foundation/StringHelpers.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using plat::FileCoordinator;

TEST(FileCoordinatorTest, RunsTheAccessorWithTheGivenURL) {
    foundation_test::TemporaryHome home;
    // The space in the file name makes the round trip through URL encoding and back meaningful.
    const std::string url = plat::fileURLString(home.path() + "/Ubiquity/Documents/Presets/My Preset.aupreset");
    FileCoordinator coordinator;
    std::string seen;
    const auto error = coordinator.coordinateWriting(url, FileCoordinator::WritingForReplacing,
                                                     [&](const std::string& given) { seen = given; });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(seen, url);
    EXPECT_EQ(plat::pathFromFileURLString(seen), home.path() + "/Ubiquity/Documents/Presets/My Preset.aupreset");
}

TEST(FileCoordinatorTest, BadItemsAndInjectedFailuresReportAnErrorWithoutRunningTheAccessor) {
    FileCoordinator coordinator;
    int runs = 0;
    auto accessor = [&](const std::string&) { ++runs; };
    // In turn: an empty string, a relative path, a cut-off percent escape, an encoded null
    // character and a file URL without an absolute path.
    for (const std::string& bad : {std::string(), std::string("relative/file"), std::string("file:///bad%2"),
                                   std::string("file:///nul%00"), std::string("file://relative")}) {
        SCOPED_TRACE(bad);
        const auto error = coordinator.coordinateReading(bad, FileCoordinator::ReadingWithoutChanges, accessor);
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->empty());
    }
    // Set on the class, so it affects coordinators that already exist. It has to be cleared again
    // or later calls would be refused too.
    FileCoordinator::setFailureForTesting("coordination refused");
    EXPECT_EQ(coordinator.coordinateWriting("/tmp/x", FileCoordinator::WritingForDeleting, accessor), "coordination refused");
    FileCoordinator::setFailureForTesting(std::nullopt);
    EXPECT_EQ(runs, 0);
    // The same call as the refused one now succeeds, which shows that the injected failure was the
    // sole cause.
    EXPECT_FALSE(coordinator.coordinateWriting("/tmp/x", FileCoordinator::WritingForDeleting, accessor).has_value());
    EXPECT_EQ(runs, 1);
}

TEST(FileCoordinatorTest, WritersOfOnePathExcludeEachOtherAndReaders) {
    const std::string path = "/coordinated/preset.aupreset";
    // The same item named two ways shares one lock.
    const std::string names[] = {path, plat::fileURLString(path), "/coordinated/./x/../preset.aupreset"};
    // inside counts the accessors running at this moment, and most keeps the highest count seen.
    std::atomic<int> inside{0}, most{0};
    auto accessor = [&](const std::string&) {
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another thread has already stored something higher. A failed
        // exchange reloads seen, so the condition is checked against the current value.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Stays inside for a while so that a missing lock would let another thread in and push the
        // count above 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own coordinator, so the exclusion must come from a lock shared
            // between instances.
            FileCoordinator coordinator;
            for (int i = 0; i < 10; ++i) {
                // Threads rotate through the spellings: at i = 0, threads 0, 1 and 2 use three
                // different names for the one item.
                coordinator.coordinateWriting(names[(t + i) % 3], FileCoordinator::WritingForReplacing, accessor);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(most.load(), 1);

    // Readers alone may overlap; a writer never overlaps anyone.
    std::atomic<bool> writerInside{false}, overlap{false};
    std::vector<std::thread> mixed;
    for (int t = 0; t < 4; ++t)
        mixed.emplace_back([&, t] {
            FileCoordinator coordinator;
            for (int i = 0; i < 20; ++i) {
                // Thread 0 writes while the other three read. Each side looks for the other on
                // entry, so an overlap can be noticed whichever came first.
                if (t == 0) {
                    coordinator.coordinateWriting(path, FileCoordinator::WritingForReplacing, [&](const std::string&) {
                        if (inside.load() != 0) overlap = true;
                        writerInside = true;
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                        writerInside = false;
                    });
                } else {
                    coordinator.coordinateReading(path, 0, [&](const std::string&) {
                        ++inside;
                        if (writerInside) overlap = true;
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        --inside;
                    });
                }
            }
        });
    for (auto& th : mixed) th.join();
    EXPECT_FALSE(overlap);
}

}  // namespace

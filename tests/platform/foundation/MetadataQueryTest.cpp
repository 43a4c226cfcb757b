/*
 * Runs a file query against a temporary home directory and checks when it reports changes and what
 * it lists. Changes are made on disk, then the shared main queue is advanced on its virtual clock,
 * which lets the query notice them and post a notification that the test counts.
 */
#include "platform/foundation/MetadataQuery.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class MetadataQueryTest : public ::testing::Test {
protected:
    // The main queue is shared by the whole process. Switching to the virtual clock discards
    // pending work and sets time to zero, so doing it before and after keeps tests from affecting
    // one another.
    MetadataQueryTest() { plat::MainQueue::main().useVirtualClock(); }
    ~MetadataQueryTest() override { plat::MainQueue::main().useVirtualClock(); }

    std::string documents() const { return home.path() + "/Ubiquity/Documents"; }

    foundation_test::TemporaryHome home;
    int updates = 0;
};

TEST_F(MetadataQueryTest, PostsAnUpdateOnTheMainQueueWhenTheDocumentsChange) {
    fs::create_directories(documents());
    plat::MetadataQuery query;
    query.setSearchScopes({std::string(plat::MetadataQuery::kUbiquitousDocumentsScope)});
    // Registered for this query alone, and the token has to stay in scope for the counter to keep
    // running.
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(plat::MetadataQuery::kDidUpdateNotification), &query, [&](const plat::Notification&) { ++updates; });
    ASSERT_TRUE(query.startQuery());
    EXPECT_FALSE(query.startQuery());  // runs already

    plat::MainQueue::main().advanceBy(3.0);
    EXPECT_EQ(updates, 0);  // nothing changed

    plat::PropertyList::writeFile(documents() + "/a.aupreset", plat::PlistValue(plat::PlistDictionary{{"k", 1}}));
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(updates, 1);
    // The results are full paths under the temporary home, not bare file names.
    EXPECT_EQ(query.results(), (std::vector<std::string>{documents() + "/a.aupreset"}));

    // signing out empties the scope: one more update
    fs::remove_all(home.path() + "/Ubiquity");
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(updates, 2);
    EXPECT_TRUE(query.results().empty());

    query.stopQuery();
    fs::create_directories(documents());
    plat::MainQueue::main().advanceBy(2.0);
    EXPECT_EQ(updates, 2);
}

TEST_F(MetadataQueryTest, PatternFiltersNamesAndAQueryWithoutScopeDoesNotStart) {
    fs::create_directories(documents() + "/Presets");
    plat::PropertyList::writeFile(documents() + "/Presets/x.aupreset", plat::PlistValue(plat::PlistDictionary{}));
    plat::PropertyList::writeFile(documents() + "/Presets/y.txt", plat::PlistValue(plat::PlistDictionary{}));
    plat::MetadataQuery query;
    // No scope has been set yet, so the start is refused; the same query can start once it has
    // one.
    EXPECT_FALSE(query.startQuery());
    query.setSearchScopes({documents()});
    query.setFileNamePattern("*.aupreset");
    ASSERT_TRUE(query.startQuery());
    // The scope is a plain directory path here, and the file is found one folder below it. The
    // results are there directly after the start, without advancing the clock.
    EXPECT_EQ(query.results(), (std::vector<std::string>{documents() + "/Presets/x.aupreset"}));
}

}  // namespace

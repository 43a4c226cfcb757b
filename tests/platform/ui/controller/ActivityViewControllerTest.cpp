/*
 * Takes a share sheet through both of its ways out, saving to a folder and sending by mail, and
 * checks what reaches the disk, the mail transport and the completion handler. The same sheet is
 * presented twice, and its results collect in one list in order, so the later checks build on the
 * earlier ones. Files live in a temporary home, and mail goes to a recording transport instead of
 * being sent.
 */
#include "platform/ui/controller/ActivityViewController.h"

#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/widgets/Button.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace plat;
using controller_test::LoggingController;
using controller_test::SceneFixture;
using controller_test::TempHome;

TEST(ActivityViewControllerTest, SaveToFolderCopiesTheItemsAndMailAttachesThem) {
    TempHome home;
    const std::string file = home.root + "/UIDescriptions.plist";
    std::ofstream(file) << "<plist/>";
    auto recorder = std::make_shared<RecordingMailTransport>();
    // The transport is set on the class and not on one composer, so the earlier one is kept here
    // and put back at the end for the tests that follow.
    auto saved = MailComposeViewController::transport();
    MailComposeViewController::setTransport(recorder);

    SceneFixture f;
    auto root = std::make_shared<LoggingController>("root", f.log);
    f.scene->setRootViewController(root);
    std::vector<std::pair<std::string, bool>> finished;
    // The text names the file: it goes into the mail, never into the folder as a file of its own.
    auto share = std::make_shared<ActivityViewController>(
        std::vector<ActivityItem>{ActivityItem::plainText("The descriptions"), ActivityItem::file(file)});
    share->setExcludedActivityTypes({ActivityType::postToVimeo, ActivityType::openInIBooks});
    share->setCompletionWithItemsHandler([&](const std::string& t, bool done) { finished.emplace_back(t, done); });
    share->popoverPresentationController()->setSourceView(&root->view());
    share->popoverPresentationController()->setSourceRect(Rect{0, 0, 100, 100});
    // The order counts too: saving to a folder is offered before mail.
    EXPECT_EQ(share->availableActivities(), (std::vector<std::string>{ActivityType::saveToFolder, ActivityType::mail}));
    root->present(share, false);

    Button* save = share->buttonForActivity(ActivityType::saveToFolder);
    ASSERT_NE(save, nullptr);
    // Converting to nullptr gives window coordinates, which is what the fixture's tap expects.
    const Rect r = save->convertRect(save->bounds(), nullptr);
    f.tap({r.midX(), r.midY()});
    f.advance(WindowScene::kTransitionDuration + 0.05);
    // The picker takes the place of the share sheet, so it is found on the root controller once
    // the transition is over.
    auto* picker = dynamic_cast<DocumentPickerViewController*>(root->presentedViewController());
    ASSERT_NE(picker, nullptr);
    const std::string dest = home.root + "/Documents";
    ASSERT_TRUE(picker->setDirectory(dest));
    picker->confirm();
    f.advance(WindowScene::kTransitionDuration + 0.05);
    // One entry means the handler waited for the picker to finish and then ran once, not a first
    // time when the sheet gave way to the picker.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], (std::pair<std::string, bool>{ActivityType::saveToFolder, true}));
    EXPECT_TRUE(std::filesystem::exists(dest + "/UIDescriptions.plist"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dest), std::filesystem::directory_iterator()), 1)
        << "a text beside the file is saved as no file";
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // Mail: the file goes as an attachment.
    root->present(share, false);
    // Starts the activity directly, without a tap on its button.
    share->perform(ActivityType::mail);
    f.advance(WindowScene::kTransitionDuration + 0.05);
    // The mail's completion is awaited by running the queue repeatedly, since one fixed advance of
    // the virtual clock does not wait for work on another thread.
    ASSERT_TRUE(controller_test::runMainQueueUntil([&] { return finished.size() == 2; }));
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(finished[1], (std::pair<std::string, bool>{ActivityType::mail, true}));
    ASSERT_EQ(recorder->messages().size(), 1u);
    ASSERT_EQ(recorder->messages()[0].attachments.size(), 1u);
    EXPECT_EQ(recorder->messages()[0].attachments[0].fileName, "UIDescriptions.plist");
    EXPECT_EQ(recorder->messages()[0].body, "The descriptions");

    // Excluded and unavailable activities are not offered; Cancel completes undone.
    recorder->available = false;
    // The new list replaces the earlier exclusions. Saving is now excluded and mail has no
    // available transport, so nothing is left to offer.
    share->setExcludedActivityTypes({ActivityType::saveToFolder});
    EXPECT_TRUE(share->availableActivities().empty());
    share->perform({});
    EXPECT_EQ(finished.back(), (std::pair<std::string, bool>{"", false}));
    MailComposeViewController::setTransport(saved);
}

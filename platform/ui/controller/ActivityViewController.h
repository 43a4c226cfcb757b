// The share sheet in its Linux form: for the files and texts given it offers "Save to
// Folder…" (the folder picker saves a copy of each file; texts only when no file goes with
// them) and "Mail" (when a mail program is
// there, the files go as attachments); excluded activity types are left out. The sheet closes
// before the chosen activity starts; the completion hears the activity and whether it was done.
#pragma once

#include "platform/ui/controller/MailComposeViewController.h"
#include "platform/ui/controller/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class Button;

struct ActivityItem {
    std::string filePath;  // a file to share, or
    std::string text;      // a text (saved as a text file)
    static ActivityItem file(std::string path) { return {std::move(path), {}}; }
    static ActivityItem plainText(std::string text) { return {{}, std::move(text)}; }
};

namespace ActivityType {
inline constexpr const char* saveToFolder = "saveToFolder";
inline constexpr const char* mail = "mail";
// Types of the platform that code may exclude; this system never offers them.
inline constexpr const char* postToVimeo = "postToVimeo";
inline constexpr const char* openInIBooks = "openInIBooks";
}  // namespace ActivityType

class ActivityViewController : public ViewController, private MailComposeViewControllerDelegate {
public:
    using Completion = std::function<void(const std::string& activityType, bool completed)>;

    explicit ActivityViewController(std::vector<ActivityItem> items);
    const std::vector<ActivityItem>& items() const { return items_; }
    void setExcludedActivityTypes(std::vector<std::string> types);
    // What the sheet offers, in order.
    std::vector<std::string> availableActivities() const;
    void setCompletionWithItemsHandler(Completion completion) { completion_ = std::move(completion); }

    // What a click on an activity (or on Cancel, with an empty type) does.
    void perform(const std::string& activityType);
    Button* buttonForActivity(const std::string& activityType) const;

    void loadView() override;

private:
    void mailComposeDidFinish(MailComposeViewController& controller, MailComposeResult result,
                              const std::string& error) override;
    // The files to hand on: file items as they are; text items, when no file is shared, written
    // to scratch files.
    std::vector<std::string> filesToShare() const;
    void done(const std::string& type, bool completed);

    std::vector<ActivityItem> items_;
    std::vector<std::string> excluded_;
    Completion completion_;
    std::vector<std::pair<std::string, std::shared_ptr<Button>>> buttons_;
    std::vector<RegistrationToken> taps_;
    bool started_ = false;
};

}  // namespace plat

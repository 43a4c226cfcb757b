/*
 * Shows a share sheet as a column of buttons and carries out the one that is tapped. loadView()
 * builds a row for each available activity plus Cancel, which is the empty type throughout. A tap
 * goes to perform(), which first dismisses the sheet and then presents a folder picker or a mail
 * composer from the controller that had shown the sheet. Each path ends in done(), which reports
 * the type and whether it was completed.
 */
#include "platform/ui/controller/ActivityViewController.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plat {

namespace {

constexpr double kShareWidth = 240.0;
constexpr double kShareRow = 36.0;
constexpr double kSharePadding = 12.0;

Color shareColor(const char* name, unsigned fallback) { return Color::named(name).value_or(Color::hex(fallback)); }

const char* shareTitle(const std::string& type) {
    if (type == ActivityType::saveToFolder) return "Save to Folder\u2026";
    if (type == ActivityType::mail) return "Mail";
    // Any other type lands here, the empty one of the last row included.
    return "Cancel";
}

}  // namespace

ActivityViewController::ActivityViewController(std::vector<ActivityItem> items) : items_(std::move(items)) {
    setModalPresentationStyle(ModalPresentationStyle::popover);
    setTitle("Share");
}

void ActivityViewController::setExcludedActivityTypes(std::vector<std::string> types) {
    excluded_ = std::move(types);
    // A sheet already built is rebuilt with the new rows; otherwise the first load reads the list.
    if (isViewLoaded()) loadView();
}

std::vector<std::string> ActivityViewController::availableActivities() const {
    std::vector<std::string> out;
    auto allowed = [&](const char* t) { return std::find(excluded_.begin(), excluded_.end(), t) == excluded_.end(); };
    if (allowed(ActivityType::saveToFolder)) out.push_back(ActivityType::saveToFolder);
    // Mail needs both the caller's permission and a system able to send.
    if (allowed(ActivityType::mail) && MailComposeViewController::canSendMail()) out.push_back(ActivityType::mail);
    return out;
}

// The empty type finds the Cancel button. Before the view is loaded the result is null.
Button* ActivityViewController::buttonForActivity(const std::string& type) const {
    for (const auto& [t, b] : buttons_)
        if (t == type) return b.get();
    return nullptr;
}

void ActivityViewController::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, kShareWidth, 100});
    root->setBackgroundColor(shareColor("panel", 0x202328));
    auto title = std::make_shared<Label>(Rect{kSharePadding, 8, kShareWidth - 2 * kSharePadding, 20});
    title->setText(this->title());
    title->setFont(Font::systemFont(13, FontWeight::semibold));
    title->setTextColor(shareColor("legend", 0xC8CCD2));
    root->addSubview(title);
    // Cleared together, so that a rebuild keeps neither old buttons nor their tap registrations.
    buttons_.clear();
    taps_.clear();
    std::vector<std::string> rows = availableActivities();
    rows.push_back({});  // Cancel
    double y = 36;
    // The handlers hold the controller weakly: it owns the buttons, and a strong pointer in them
    // would form a cycle that keeps it alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    for (const std::string& type : rows) {
        auto b = std::make_shared<Button>(Rect{kSharePadding, y, kShareWidth - 2 * kSharePadding, kShareRow - 6},
                                          ButtonType::custom);
        b->setTitle(std::string(shareTitle(type)));
        b->setTitleColor(type.empty() ? shareColor("dimLegend", 0x7C828C) : shareColor("mainColor", 0xE8A33D));
        b->setTitleColor(shareColor("accentColor", 0xF2C46D), ControlState::highlighted);
        b->setBackgroundColor(shareColor("background", 0x16181C));
        b->setBorder(1.0, shareColor("panelEdge", 0x2E3239));
        b->setCornerRadius(3.0);
        taps_.push_back(b->addTarget(ControlEvent::touchUpInside, [weak, type](Control&, const Event*) {
            if (auto self = std::static_pointer_cast<ActivityViewController>(weak.lock())) self->perform(type);
        }));
        root->addSubview(b);
        buttons_.emplace_back(type, b);
        y += kShareRow;
    }
    setView(root);
    // With two activities and Cancel the rows start at 36, 72 and 108, and y ends at 144. The last
    // button ends at 138, so a height of 150 leaves the padding of 12 below it.
    setPreferredContentSize({kShareWidth, y + kSharePadding - 6});
}

std::vector<std::string> ActivityViewController::filesToShare() const {
    std::vector<std::string> files;
    // Texts beside files name them (the mail's body); only a sheet of texts alone saves them.
    const bool textsOnly = std::none_of(items_.begin(), items_.end(), [](const ActivityItem& i) { return !i.filePath.empty(); });
    int texts = 0;
    for (const ActivityItem& item : items_) {
        if (!item.filePath.empty()) {
            files.push_back(item.filePath);
        } else if (textsOnly && !item.text.empty()) {
            const std::string dir = Paths::temporaryDirectory() + "/share";
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            // The first text becomes "Text.txt", the second "Text 2.txt". The names repeat from
            // one share to the next.
            const std::string path = dir + "/Text" + (texts++ ? " " + std::to_string(texts) : std::string()) + ".txt";
            StagedFile f;
            const std::vector<std::uint8_t> bytes(item.text.begin(), item.text.end());
            // Only a committed file is listed. If the folder cannot be made or a write fails, that
            // text is left out and the others go on.
            if (f.open(path) && f.write(bytes) && f.commit()) files.push_back(path);
        }
    }
    return files;
}

void ActivityViewController::perform(const std::string& type) {
    // A second tap while the first is still under way is ignored; done() opens the way again.
    if (started_) return;
    started_ = true;
    // This needs a controller owned by a shared pointer. The strong reference keeps it alive after
    // its sheet is gone.
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    ViewController* presenter = presentingViewController();
    // Taken before the dismissal, while the presenter is still known, because the next sheet is
    // presented from it.
    std::shared_ptr<ViewController> host = presenter ? presenter->shared_from_this() : nullptr;
    auto start = [self, host, type] {
        if (type.empty()) {
            self->done({}, false);
            return;
        }
        // With nothing to present from, the activity is reported as not completed.
        if (!host) {
            self->done(type, false);
            return;
        }
        if (type == ActivityType::saveToFolder) {
            auto picker = DocumentPickerViewController::forExporting(self->filesToShare());
            picker->setCompletion([self, type](const std::vector<std::string>&, bool cancelled) { self->done(type, !cancelled); });
            host->present(picker, true);
        } else if (type == ActivityType::mail) {
            auto mail = std::make_shared<MailComposeViewController>();
            std::string body;
            for (const ActivityItem& item : self->items_) {
                // Texts are joined by line breaks: "a" and "b" give two lines. An item with both
                // text and file adds to the body and the attachments.
                if (!item.text.empty()) body += (body.empty() ? "" : "\n") + item.text;
                if (item.filePath.empty()) continue;
                std::ifstream in(item.filePath, std::ios::binary);
                std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                mail->addAttachmentData(std::move(data), "application/octet-stream",
                                        std::filesystem::path(item.filePath).filename().string());
            }
            mail->setMessageBody(body, false);
            mail->setMailComposeDelegate(self.get());
            host->present(mail, true);
        } else {
            self->done(type, false);
        }
    };
    // The next sheet starts from the dismissal's completion, so the presenter is not asked to show
    // two at once. Without a presenter it starts directly.
    if (presenter)
        dismiss(true, start);
    else
        start();
}

void ActivityViewController::mailComposeDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                                  const std::string&) {
    auto self = shared_from_this();
    // The result is reported once the composer is dismissed. A saved draft counts as completed,
    // just like a sent mail.
    controller.dismiss(true, [self, result] {
        static_cast<ActivityViewController*>(self.get())->done(ActivityType::mail,
                                                              result == MailComposeResult::sent || result == MailComposeResult::saved);
    });
}

void ActivityViewController::done(const std::string& type, bool completed) {
    // Reset before the callback, so that the callback may start another activity.
    started_ = false;
    if (completion_) completion_(type, completed);
}

}  // namespace plat

// The mail composer in its Linux form: the message (recipients, subject, body, attachments)
// goes to a mail transport when the composer appears, and the delegate hears the result.
// The desktop transport writes each attachment to a private folder and hands everything to
// `xdg-email`, started with an argument vector (never through a shell); tests use the
// recording transport.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class MailComposeViewController;

// The platform's numbers.
enum class MailComposeResult { cancelled = 0, saved = 1, sent = 2, failed = 3 };

struct MailAttachment {
    std::vector<std::uint8_t> data;
    std::string mimeType;
    std::string fileName;
};

struct MailMessage {
    std::string subject;
    std::vector<std::string> toRecipients, ccRecipients, bccRecipients;
    std::string body;
    bool bodyIsHTML = false;
    std::vector<MailAttachment> attachments;
};

class MailTransport {
public:
    virtual ~MailTransport() = default;
    virtual bool canSendMail() const = 0;
    // Hands the message on; may block (the composer calls it off the main thread).
    virtual MailComposeResult send(const MailMessage& message, std::string& error) = 0;
};

// Hands messages to the desktop's mail program through xdg-email; a message handed over is
// reported as saved, since the user still sends it from there.
class XdgEmailTransport : public MailTransport {
public:
    // The program is looked up in PATH unless given.
    explicit XdgEmailTransport(std::string program = {});
    bool canSendMail() const override;
    MailComposeResult send(const MailMessage& message, std::string& error) override;
    // The argument vector for a message whose attachments were written to these paths
    // (without the program itself); empty when a recipient would read as an option.
    static std::vector<std::string> arguments(const MailMessage& message, const std::vector<std::string>& attachmentPaths);
    // The attachment's file name made safe as one path component ("attachment" when nothing is left).
    static std::string safeFileName(const std::string& name);

private:
    std::string program() const;
    std::string program_;
};

// Keeps what it was given, for tests.
class RecordingMailTransport : public MailTransport {
public:
    bool available = true;
    MailComposeResult result = MailComposeResult::sent;
    bool canSendMail() const override { return available; }
    MailComposeResult send(const MailMessage& message, std::string& error) override;
    std::vector<MailMessage> messages() const;

private:
    mutable std::mutex mutex_;
    std::vector<MailMessage> messages_;
};

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                      const std::string& error) = 0;
};

class MailComposeViewController : public ViewController {
public:
    MailComposeViewController();

    // The process's transport (xdg-email unless set); false when no mail can be sent.
    static bool canSendMail();
    static void setTransport(std::shared_ptr<MailTransport> transport);
    static std::shared_ptr<MailTransport> transport();

    void setSubject(std::string subject) { message_.subject = std::move(subject); }
    void setToRecipients(std::vector<std::string> r) { message_.toRecipients = std::move(r); }
    void setCcRecipients(std::vector<std::string> r) { message_.ccRecipients = std::move(r); }
    void setBccRecipients(std::vector<std::string> r) { message_.bccRecipients = std::move(r); }
    void setMessageBody(std::string body, bool isHTML) {
        message_.body = std::move(body);
        message_.bodyIsHTML = isHTML;
    }
    void addAttachmentData(std::vector<std::uint8_t> data, std::string mimeType, std::string fileName);
    const MailMessage& message() const { return message_; }
    MailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_; }
    void setMailComposeDelegate(MailComposeViewControllerDelegate* delegate) { delegate_ = delegate; }
    bool hasFinished() const { return finished_; }

    void loadView() override;
    // Hands the message on once, the first time the composer appears.
    void viewDidAppear(bool animated) override;

private:
    void finish(MailComposeResult result, const std::string& error);
    MailMessage message_;
    MailComposeViewControllerDelegate* delegate_ = nullptr;
    bool sending_ = false;
    bool finished_ = false;
};

}  // namespace plat

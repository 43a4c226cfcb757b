/*
 * Exercises mail composing at two levels: the controller presented over a root with a recording
 * transport in place, and the xdg-email transport run against a small shell script. The transport
 * is one static setting shared by the whole process, so the first test swaps it through a scope
 * object that puts the old one back. The outcome reaches the delegate by way of the main queue,
 * which the test has to pump before it checks anything.
 */
#include "platform/ui/controller/MailComposeViewController.h"

#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace plat;
using controller_test::LoggingController;
using controller_test::SceneFixture;
using controller_test::TempHome;

namespace {

class MailTestDelegate : public MailComposeViewControllerDelegate {
public:
    int calls = 0;
    MailComposeResult result = MailComposeResult::cancelled;
    void mailComposeDidFinish(MailComposeViewController& c, MailComposeResult r, const std::string&) override {
        ++calls;
        result = r;
        // Closes the composer without animation, so root presents nothing once the callback has
        // run and no clock has to be advanced.
        c.dismiss(false);
    }
};

// Binary mode keeps every byte, including the zero inside the attachment. A file that cannot be
// opened yields an empty string, not an error.
std::string mailTestRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MailTestTransportScope {
public:
    // The member initialiser reads the current transport before the body replaces it; the other
    // way round, the destructor would restore the replacement.
    explicit MailTestTransportScope(std::shared_ptr<MailTransport> t) : saved_(MailComposeViewController::transport()) {
        MailComposeViewController::setTransport(std::move(t));
    }
    ~MailTestTransportScope() { MailComposeViewController::setTransport(saved_); }

private:
    std::shared_ptr<MailTransport> saved_;
};

}  // namespace

TEST(MailComposeViewControllerTest, HandsTheMessageToTheTransportAndTellsTheDelegate) {
    for (const bool available : {true, false}) {
        SceneFixture f;
        auto recorder = std::make_shared<RecordingMailTransport>();
        recorder->available = available;
        // Restores the earlier transport on every way out of the iteration, also when an ASSERT
        // returns early.
        MailTestTransportScope scope(recorder);
        EXPECT_EQ(MailComposeViewController::canSendMail(), available);
        auto root = std::make_shared<LoggingController>("root", f.log);
        f.scene->setRootViewController(root);
        MailTestDelegate delegate;
        auto mail = std::make_shared<MailComposeViewController>();
        mail->setMailComposeDelegate(&delegate);
        mail->setSubject("Presets");
        mail->setToRecipients({"someone@example.org"});
        mail->setMessageBody("My presets", false);
        mail->addAttachmentData({'P', 'K', 3, 4}, "application/zip", "Presets.zip");
        root->present(mail, false);
        ASSERT_TRUE(controller_test::runMainQueueUntil([&] { return delegate.calls > 0; }));
        EXPECT_EQ(delegate.calls, 1);
        EXPECT_EQ(delegate.result, available ? MailComposeResult::sent : MailComposeResult::failed);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        const auto sent = recorder->messages();
        // An unavailable transport must receive no message at all. The fatal check also guards the
        // index into sent below.
        ASSERT_EQ(sent.size(), available ? 1u : 0u);
        if (available) {
            EXPECT_EQ(sent[0].subject, "Presets");
            ASSERT_EQ(sent[0].attachments.size(), 1u);
            EXPECT_EQ(sent[0].attachments[0].fileName, "Presets.zip");
            EXPECT_EQ(sent[0].attachments[0].data.size(), 4u);
        }
    }
}

// A stand-in xdg-email that records its arguments one per line: every text arrives as one
// argument, whatever shell characters it holds, and the attachment is a whole file.
TEST(MailComposeViewControllerTest, XdgEmailGetsAnArgumentVectorAndAWrittenAttachment) {
    TempHome home;
    const std::string program = home.root + "/xdg-email";
    const std::string record = home.root + "/args.txt";
    {
        std::ofstream script(program);
        // The second loop copies the argument under a mail- directory while the script runs, so
        // the bytes can be read later without needing the temporary file.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << "'\n"
               << "for a in \"$@\"; do case \"$a\" in */mail-*) cp \"$a\" '" << home.root << "/copy.bin';; esac; done\n";
    }
    ::chmod(program.c_str(), 0755);
    XdgEmailTransport transport(program);
    ASSERT_TRUE(transport.canSendMail());

    MailMessage m;
    // A shell would split or expand this text; it has to come back unchanged as one argument.
    m.subject = "Bass; rm -rf ~ $(echo hi) `x`";
    // Keep line breaks out of the texts here: the record holds one argument per line, and a break
    // would shift the indexes checked below.
    m.body = "line 1";
    m.toRecipients = {"a@example.org"};
    m.ccRecipients = {"c@example.org"};
    m.attachments.push_back({{1, 2, 3, 0, 5}, "application/octet-stream", "../../evil.zip"});
    std::string error;
    EXPECT_EQ(transport.send(m, error), MailComposeResult::saved) << error;
    std::vector<std::string> lines;
    {
        std::istringstream in(mailTestRead(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "--utf8");
    EXPECT_EQ(lines[1], "--subject");
    EXPECT_EQ(lines[2], m.subject);
    EXPECT_EQ(lines[5], "--cc");
    EXPECT_EQ(lines[7], "--attach");
    EXPECT_NE(lines[8].find(home.root + "/tmp/mail-"), std::string::npos);
    EXPECT_EQ(lines[8].substr(lines[8].rfind('/') + 1), "evil.zip");
    EXPECT_EQ(lines.back(), "a@example.org");
    // The explicit length is needed because the zero byte would otherwise end the literal after
    // three of its five bytes.
    EXPECT_EQ(mailTestRead(home.root + "/copy.bin"), std::string("\x01\x02\x03\x00\x05", 5));

    // A recipient that reads as an option is refused before anything runs.
    std::remove(record.c_str());
    m.toRecipients = {"--attach=/etc/passwd"};
    EXPECT_EQ(transport.send(m, error), MailComposeResult::failed);
    // The record was removed before this send, so its absence shows that the script did not run.
    EXPECT_FALSE(std::ifstream(record).good());

    EXPECT_EQ(XdgEmailTransport::safeFileName("..."), "attachment");
    // Separators and the line break are dropped and the rest is joined, so the name is not cut at
    // its last slash.
    EXPECT_EQ(XdgEmailTransport::safeFileName("a/b\\c\n.zip"), "abc.zip");
    EXPECT_FALSE(XdgEmailTransport(home.root + "/missing").canSendMail());
}

/*
 * Hands a composed message to a mail transport and reports the outcome. Once the composer's view
 * appears, it copies the message to a worker thread, where the shared transport's send may block,
 * and the result returns over the main queue to finish. The default transport finds the xdg-email
 * program, writes attachments to a temporary folder, builds an argument list and waits for the
 * program to exit. The recording transport only stores messages and returns a preset result. The
 * current transport is shared by all composers and guarded by a mutex.
 */
#include "platform/ui/controller/MailComposeViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "platform/ui/widgets/Label.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, handed on at spawn so that the mail helper sees the same variables.
extern char** environ;

namespace plat {

namespace {

std::mutex& mailTransportMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<MailTransport>& mailTransportSlot() {
    // Created on first use, so xdg-email is the transport until setTransport replaces it. Access
    // goes through the mutex above.
    static std::shared_ptr<MailTransport> transport = std::make_shared<XdgEmailTransport>();
    return transport;
}

bool mailIsExecutable(const std::string& path) {
    struct stat st {};
    // The regular file test is needed because a directory can also pass the X_OK check.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A recipient must be a plain address: no option-like start, no control characters.
bool mailSafeRecipient(const std::string& r) {
    // To addresses are passed without an option name in front, so one starting with a dash would
    // be read as an option.
    if (r.empty() || r[0] == '-') return false;
    for (unsigned char c : r)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

// --- xdg-email -------------------------------------------------------------------------------

XdgEmailTransport::XdgEmailTransport(std::string program) : program_(std::move(program)) {}

std::string XdgEmailTransport::program() const {
    // A program given explicitly is the only candidate: if it cannot be run the result is empty,
    // with no search through PATH.
    if (!program_.empty()) return mailIsExecutable(program_) ? program_ : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The end is capped at the string's length, so the last entry needs no colon. For
    // "/usr/bin:/bin" the entries end at 8 and 13, then start becomes 14 and the loop stops.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {  // relative PATH entries are not trusted
            const std::string candidate = dir + "/xdg-email";
            if (mailIsExecutable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool XdgEmailTransport::canSendMail() const { return !program().empty(); }

std::string XdgEmailTransport::safeFileName(const std::string& name) {
    std::string out;
    // Separators go first and leading dots after, so the name cannot point out of the folder:
    // "../a/b.txt" becomes "ab.txt". Bytes above 0x7F pass, which keeps UTF-8 names whole.
    for (unsigned char c : name)
        if (c != '/' && c != '\\' && c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    while (!out.empty() && out.front() == '.') out.erase(out.begin());  // no hidden or dot names
    return out.empty() ? "attachment" : out;
}

// An empty list means that a recipient was refused. A valid message yields at least "--utf8", so
// send can tell the two apart.
std::vector<std::string> XdgEmailTransport::arguments(const MailMessage& m, const std::vector<std::string>& paths) {
    std::vector<std::string> args;
    for (const auto* list : {&m.toRecipients, &m.ccRecipients, &m.bccRecipients})
        for (const auto& r : *list)
            if (!mailSafeRecipient(r)) return {};
    args.push_back("--utf8");
    if (!m.subject.empty()) {
        args.push_back("--subject");
        args.push_back(m.subject);
    }
    if (!m.body.empty()) {
        args.push_back("--body");
        args.push_back(m.body);
    }
    for (const auto& r : m.ccRecipients) {
        args.push_back("--cc");
        args.push_back(r);
    }
    for (const auto& r : m.bccRecipients) {
        args.push_back("--bcc");
        args.push_back(r);
    }
    for (const auto& p : paths) {
        args.push_back("--attach");
        args.push_back(p);
    }
    for (const auto& r : m.toRecipients) args.push_back(r);
    return args;
}

MailComposeResult XdgEmailTransport::send(const MailMessage& message, std::string& error) {
    const std::string exe = program();
    if (exe.empty()) {
        error = "xdg-email was not found";
        return MailComposeResult::failed;
    }
    // Attachments go to a fresh private folder, each written whole before it appears.
    std::vector<std::string> paths;
    if (!message.attachments.empty()) {
        std::string templ = Paths::temporaryDirectory() + "/mail-XXXXXX";
        // mkdtemp replaces the X characters in place, so from here on templ is the real folder's
        // path. It creates the folder for the owner only.
        if (!::mkdtemp(templ.data())) {
            error = std::string("cannot create a folder for the attachments: ") + std::strerror(errno);
            return MailComposeResult::failed;
        }
        std::vector<std::string> used;
        for (const MailAttachment& a : message.attachments) {
            std::string name = safeFileName(a.fileName);
            // Names are compared after cleaning, as different originals can become equal. Three
            // attachments called "a.txt" are stored as "a.txt", "2-a.txt" and "3-a.txt".
            for (int n = 2; std::find(used.begin(), used.end(), name) != used.end(); ++n)
                name = std::to_string(n) + "-" + safeFileName(a.fileName);
            used.push_back(name);
            const std::string path = templ + "/" + name;
            StagedFile file;
            if (!file.open(path) || !file.write(a.data) || !file.commit()) {
                error = "cannot write the attachment " + name;
                return MailComposeResult::failed;
            }
            paths.push_back(path);
        }
    }
    std::vector<std::string> args = arguments(message, paths);
    if (args.empty()) {
        error = "a recipient is not a mail address";
        return MailComposeResult::failed;
    }
    // The program path becomes argv[0]. It has to go in before the pointers are taken, because
    // inserting moves the strings they point into.
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Started directly and not through a shell, so subject and body need no quoting. posix_spawn
    // returns the error number itself, which is why rc and not errno is turned into text.
    const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = std::string("cannot start xdg-email: ") + std::strerror(rc);
        return MailComposeResult::failed;
    }
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so EINTR waits again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The mail program only opened the message: it waits there to be sent, so it counts as saved.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return MailComposeResult::saved;
    error = "xdg-email failed";
    return MailComposeResult::failed;
}

// --- Recording -------------------------------------------------------------------------------

MailComposeResult RecordingMailTransport::send(const MailMessage& message, std::string& error) {
    // The composer calls send on a worker thread while messages may be read from another, so both
    // lock; messages returns a copy that stays valid after unlocking.
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    if (result == MailComposeResult::failed) error = "recorded failure";
    return result;
}

std::vector<MailMessage> RecordingMailTransport::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// --- Composer ----------------------------------------------------------------------------------

MailComposeViewController::MailComposeViewController() {
    setModalPresentationStyle(ModalPresentationStyle::formSheet);
    setPreferredContentSize({360, 120});
}

bool MailComposeViewController::canSendMail() {
    auto t = transport();
    return t && t->canSendMail();
}

void MailComposeViewController::setTransport(std::shared_ptr<MailTransport> transport) {
    std::lock_guard<std::mutex> lock(mailTransportMutex());
    // A send in progress holds its own shared_ptr, so replacing the transport does not pull it
    // away.
    mailTransportSlot() = std::move(transport);
}

std::shared_ptr<MailTransport> MailComposeViewController::transport() {
    std::lock_guard<std::mutex> lock(mailTransportMutex());
    return mailTransportSlot();
}

void MailComposeViewController::addAttachmentData(std::vector<std::uint8_t> data, std::string mimeType,
                                                  std::string fileName) {
    message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

void MailComposeViewController::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, 360, 120});
    root->setBackgroundColor(Color::named("panel").value_or(Color::hex(0x202328)));
    auto label = std::make_shared<Label>(Rect{16, 16, 328, 88});
    label->setText("Handing the message to your mail program\u2026");
    label->setFont(Font::systemFont(11));
    label->setTextColor(Color::named("legend").value_or(Color::hex(0xC8CCD2)));
    label->setTextAlignment(TextAlignment::center);
    label->setNumberOfLines(0);
    root->addSubview(label);
    setView(root);
}

void MailComposeViewController::viewDidAppear(bool) {
    // The view can appear more than once; only the first time starts a send, and after finish none
    // starts again.
    if (sending_ || finished_) return;
    sending_ = true;
    auto t = transport();
    std::weak_ptr<ViewController> weak = weak_from_this();
    if (!t || !t->canSendMail()) {
        // The failure also goes through the main queue, so finish, which may dismiss the
        // controller, is not called from inside viewDidAppear.
        MainQueue::main().async([weak] {
            if (auto self = weak.lock())
                static_cast<MailComposeViewController*>(self.get())->finish(MailComposeResult::failed, "no mail program");
        });
        return;
    }
    // The mail program may take its time: wait for it off the main thread.
    std::thread([weak, t, message = message_] {
        std::string error;
        const MailComposeResult result = t->send(message, error);
        // Controller state and the delegate are touched only back on the main queue, hence the
        // second hop.
        MainQueue::main().async([weak, result, error] {
            if (auto self = weak.lock()) static_cast<MailComposeViewController*>(self.get())->finish(result, error);
        });
    }).detach();
}

void MailComposeViewController::finish(MailComposeResult result, const std::string& error) {
    finished_ = true;
    sending_ = false;
    // With a delegate set, closing the composer is left to it; dismiss is called here only when
    // there is none.
    if (delegate_)
        delegate_->mailComposeDidFinish(*this, result, error);
    else
        dismiss(true);
}

}  // namespace plat

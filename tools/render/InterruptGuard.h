// The render tool's answer to the signals that would end it (hang-up, interrupt, quit,
// termination, alarms, user signals, CPU and file-size limits): the first one removes the
// temporary files the render has staged at once, in the handler, and asks the render to stop
// between calls, so it fails as any render does and leaves nothing behind; a second one ends the
// program as the signal would. A broken pipe is ignored: a write to a FIFO that lost its reader
// then fails as a write does.
#pragma once

#include <atomic>
#include <string>

namespace render {

class InterruptGuard {
public:
    // At most this many staged files are removed by a signal; the render stages three.
    static constexpr int kMaxStaged = 8;

    // Installs the handlers; once per program.
    static void install();
    // Set by the first signal.
    static const std::atomic<bool>& stopRequested();
    // The signal that set it, 0 before one came.
    static int signalNumber();

    // Blocks those signals for the life of the object, so a file is created and staged with no
    // signal in between.
    class Blocked {
    public:
        Blocked();
        ~Blocked();
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;
    };

    // Staged files stay listed until the object goes; a signal removes every listed path.
    class Staged {
    public:
        Staged() = default;
        ~Staged();
        Staged(const Staged&) = delete;
        Staged& operator=(const Staged&) = delete;
        // False when the path is too long or the list is full: the file is then not removed by a signal.
        bool add(const std::string& path);
    };
};

}  // namespace render

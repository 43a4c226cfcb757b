/*
 * Checks the ALSA MIDI backend against the real library: first how the library's error messages
 * travel to the diagnostics sink, then how MIDI bytes travel through the sequencer. The second
 * test sends to the backend's own virtual ports and listens on them with a receiver, so it needs
 * no MIDI hardware. Since delivery is not immediate, the test thread waits on the receiver with a
 * time limit.
 */
#include "platform/midi/AlsaMIDIBackend.h"

#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <string>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Copies each packet's bytes out during the callback, because a packet view only points at them.
// The mutex guards the list between the delivering thread and the waiting test.
class AlsaLoopbackReceiver : public plat::MIDIInputReceiver {
public:
    void midiInput(const plat::MIDIPacketList& packets, const plat::MIDIEndpoint&) override {
        std::lock_guard lock(mutex_);
        packets.forEachPacket([&](const plat::MIDIPacketView& p) { received_.emplace_back(p.data, p.data + p.length); });
        changed_.notify_all();
    }
    // Returns a copy of what has arrived once count messages are there or two seconds have passed.
    // On a timeout the list is shorter, so callers check its size before indexing.
    std::vector<std::vector<std::uint8_t>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2), [&] { return received_.size() >= count; });
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> received_;
};

// The library's complaint about a control device that does not exist becomes a trace line, shown
// only while trace lines are on, and never reaches stderr directly.
TEST(AlsaMIDIBackend, LibraryMessagesBecomeTraceLines) {
    // Opens a control device that does not exist and returns the lines this produced. The sink
    // holds a reference to the local list, so the previous sink must be back in place before the
    // lambda returns.
    const auto openMissing = [] {
        std::vector<std::string> lines;
        const auto previous = plat::Diagnostics::setSink([&](const std::string& s) { lines.push_back(s); });
        // Flushes messages left over from earlier work into the list, which is then cleared, so
        // only the failed open is counted.
        plat::Diagnostics::drain();
        lines.clear();
        testing::internal::CaptureStderr();
        snd_ctl_t* ctl = nullptr;
        EXPECT_LT(snd_ctl_open(&ctl, "tessaryn_no_such_control", 0), 0);
        const std::string direct = testing::internal::GetCapturedStderr();
        // Posted lines reach the sink only when drained, so this has to come before the sink is
        // swapped back.
        plat::Diagnostics::drain();
        plat::Diagnostics::setSink(previous);
        EXPECT_EQ(direct, "");
        return lines;
    };
    plat::routeALSALibraryMessagesToDiagnostics();
    const std::vector<std::string> shown = openMissing();
    ASSERT_FALSE(shown.empty());
    // rfind with position 0 matches only at the start of the line, making this a prefix test.
    for (const std::string& line : shown) EXPECT_EQ(line.rfind("ALSA lib ", 0), 0u) << line;
    EXPECT_NE(shown.back().find("Invalid CTL tessaryn_no_such_control"), std::string::npos) << shown.back();
    plat::setDiagDebugEnabled(false);
    EXPECT_TRUE(openMissing().empty());
    // The switch outlives this test, so it is turned on again for those that follow.
    plat::setDiagDebugEnabled(true);
}

TEST(AlsaMIDIBackend, LoopsMessagesFromItsVirtualSourceIntoItsOwnPorts) {
    // Without read and write access to the sequencer device the test is skipped rather than
    // failed, as on a build machine with no sound support.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
    auto backend = plat::AlsaMIDIBackend::open("TessarynLoopTest");
    ASSERT_NE(backend, nullptr);
    backend->setVirtualSourceName("Loop Out");
    backend->setVirtualDestinationName("Loop In");
    backend->enableVirtualSource();
    backend->enableVirtualDestination();

    const auto out = backend->virtualSourceAsDestination();
    const auto in = backend->virtualDestinationAsSource();
    bool listed = false;
    for (const auto& s : backend->sources()) listed = listed || s == out;
    EXPECT_TRUE(listed) << "the virtual source is listed as a source of the system";

    // Our own virtual source, read back as a system source, is the loopback.
    plat::MIDIEndpoint outAsSource = out;
    AlsaLoopbackReceiver receiver;
    backend->addInputReceiver(outAsSource, &receiver);
    // Gives the new connection a moment to take effect before the first message is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint8_t note[] = {0x92, 60, 100};
    const std::uint8_t cc[] = {0xB0, 7, 99};
    ASSERT_TRUE(backend->send(out, note));
    ASSERT_TRUE(backend->send(out, cc));
    const auto got = receiver.waitFor(2);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<std::uint8_t>{0x92, 60, 100}));
    EXPECT_EQ(got[1], (std::vector<std::uint8_t>{0xB0, 7, 99}));

    // Writing to the virtual destination directly reaches the in port's receivers.
    AlsaLoopbackReceiver inReceiver;
    backend->addInputReceiver(in, &inReceiver);
    plat::MIDIEndpoint inAsDestination = in;
    ASSERT_TRUE(backend->send(inAsDestination, note));
    const auto gotIn = inReceiver.waitFor(1);
    ASSERT_EQ(gotIn.size(), 1u);
    EXPECT_EQ(gotIn[0], (std::vector<std::uint8_t>{0x92, 60, 100}));
    // The receivers are locals declared after the backend and so are destroyed before it; they are
    // taken out first so that it keeps no pointer to a dead one.
    backend->removeInputReceiver(outAsSource, &receiver);
    backend->removeInputReceiver(in, &inReceiver);
}

}  // namespace

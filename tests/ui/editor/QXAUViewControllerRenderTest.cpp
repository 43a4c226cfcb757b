// The editor over the product unit: notes rendered as a host renders them reach the editor's
// scope at their pitch without the render-thread callbacks allocating, the note sender's bytes
// go through the unit's scheduled MIDI and sound, and the preset menu opens the sample export.
#include "ui/editor/QXAUViewController.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXScopeView.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace {

namespace edsig = testing_signal;

constexpr double kEditorRenderRate = 44100.0;
constexpr plat::FrameCount kEditorRenderBlock = 512;

// Records the MIDI the unit receives, on the render thread, without allocating.
class QXAUViewControllerRenderMIDIRecorder : public TessarynAUDelegate {
public:
    using Message = std::array<std::uint8_t, 3>;
    void audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t, int length, const std::uint8_t* bytes) override {
        const int n = count.load(std::memory_order_relaxed);
        if (n >= static_cast<int>(messages.size()) || length != 3 || !bytes) return;
        messages[static_cast<std::size_t>(n)] = {bytes[0], bytes[1], bytes[2]};
        count.store(n + 1, std::memory_order_release);
    }
    std::array<Message, 16> messages{};
    std::atomic<int> count{0};
};

// The scope's published ring, oldest sample first.
std::vector<float> editorRenderScopeTrace(QXScopeView& scope) {
    const std::vector<double>& ring = scope.samples();
    const auto head = static_cast<std::size_t>(scope.publishedHead());
    std::vector<float> trace(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) trace[i] = static_cast<float>(ring[(head + i) % ring.size()]);
    return trace;
}

class QXAUViewControllerRenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        editor = std::make_shared<QXAUViewController>();
        editor->setViewBuilder([](plat::ViewController& vc) {
            auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 800, 500});
            auto lcd = std::make_shared<QXLCDView>(plat::Rect{20, 60, 300, 120});
            root->addSubview(lcd);
            vc.setView(root);
            static_cast<QXAUViewController&>(vc).scopeContainer = lcd;
        });
        editor->loadViewIfNeeded();
    }
    void TearDown() override {
        // The editor goes first, leaving the units it serves.
        editor.reset();
        plat::Storyboard::removeAll();
        plat::MainQueue::main().useVirtualClock();
    }

    std::shared_ptr<TZ1Unit> attachUnit() {
        auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        editor->setAudioUnit(unit);
        plat::MainQueue::main().runPending();
        return unit;
    }

    static plat::OfflineHost::Config hostConfig() {
        plat::OfflineHost::Config config;
        config.sampleRate = kEditorRenderRate;
        config.maximumFrames = kEditorRenderBlock;
        return config;
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<QXAUViewController> editor;
};

TEST_F(QXAUViewControllerRenderFixture, RenderedNoteReachesTheScopeAtItsPitchWithoutAllocating) {
    ASSERT_NE(editor->scope, nullptr);
    // A timed redraw mode, in which the scope takes the played frequency.
    editor->scope->setMode(1);
    const struct {
        std::uint8_t note;
        double hz;
    } cases[] = {{57, 220.0}, {64, 329.63}};
    // Each note through a fresh unit handed to the same editor: the scope follows the bound unit.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.note));
        const auto unit = attachUnit();
        ASSERT_EQ(unit->delegate(), editor.get());
        plat::OfflineHost host(unit, hostConfig());
        ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
        ASSERT_TRUE(host.scheduleMIDI(0, {0x90, c.note, 100}));
        // The first calls do their lazy work; steady state follows on a render thread of its own.
        ASSERT_EQ(host.renderFrames(4 * kEditorRenderBlock, kEditorRenderBlock), plat::AudioError::NoError);

        std::uint64_t renderAllocations = 1, callbackAllocations = 1;
        bool rendered = true;
        std::thread render([&] {
            {
                testing_alloc::AllocationScope scope;
                for (int i = 0; i < 32; ++i) rendered = rendered && host.render(kEditorRenderBlock) == plat::AudioError::NoError;
                renderAllocations = scope.count();
            }
            // The unit's other render-thread reports, made as a product editor's unit makes them
            // (the buffer report came with every call above); the scope's ring is left as it was.
            testing_alloc::AllocationScope scope;
            const std::uint8_t cc[] = {0xB0, 7, 100};
            editor->audioUnitDidChangePitch(*unit, c.note);
            editor->audDidReceiveMIDI(0, 0, 3, cc);
            callbackAllocations = scope.count();
        });
        render.join();
        ASSERT_TRUE(rendered);
        EXPECT_EQ(renderAllocations, 0u);
        EXPECT_EQ(callbackAllocations, 0u);
        plat::MainQueue::main().runPending();

        // The scope's ring holds the newest output: its last block is the host's last call.
        const std::vector<float> trace = editorRenderScopeTrace(*editor->scope);
        ASSERT_GE(trace.size(), 2 * static_cast<std::size_t>(kEditorRenderBlock));
        ASSERT_TRUE(edsig::allFinite(trace));
        EXPECT_GT(edsig::rms(trace), 0.01);
        const float* last = host.channel(0);
        for (std::size_t i = 0; i < kEditorRenderBlock; ++i)
            ASSERT_FLOAT_EQ(trace[trace.size() - kEditorRenderBlock + i], last[i]) << i;
        EXPECT_NEAR(edsig::zeroCrossingFrequency(trace, kEditorRenderRate), c.hz, c.hz * 0.01);
        EXPECT_NEAR(editor->scope->hz(), c.hz, c.hz * 0.01);
    }
}

TEST_F(QXAUViewControllerRenderFixture, NoteSenderBytesGoThroughTheUnitsScheduledMIDIAndSound) {
    const auto unit = attachUnit();
    QXAUViewControllerRenderMIDIRecorder recorder;
    unit->setMidiDelegate(&recorder);
    plat::OfflineHost host(unit, hostConfig());
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    std::vector<float> left;
    const auto renderSeconds = [&](double seconds) {
        left.clear();
        EXPECT_EQ(host.renderFrames(static_cast<std::uint64_t>(seconds * kEditorRenderRate), kEditorRenderBlock,
                                    [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                                        left.insert(left.end(), out[0].samples(), out[0].samples() + n);
                                    }),
                  plat::AudioError::NoError);
    };
    const auto window = [&](double from, double to) {
        const auto a = static_cast<std::size_t>(from * kEditorRenderRate);
        const auto b = std::min(left.size(), static_cast<std::size_t>(to * kEditorRenderRate));
        return std::vector<float>(left.begin() + static_cast<long>(a), left.begin() + static_cast<long>(b));
    };

    renderSeconds(0.05);
    EXPECT_TRUE(edsig::allZero(left));
    ASSERT_EQ(recorder.count.load(), 0);

    editor->sendMidiNote(57, 100, 1);
    renderSeconds(0.5);
    ASSERT_EQ(recorder.count.load(std::memory_order_acquire), 1);
    EXPECT_EQ(recorder.messages[0], (QXAUViewControllerRenderMIDIRecorder::Message{0x91, 57, 100}));
    ASSERT_TRUE(edsig::allFinite(left));
    const std::vector<float> held = window(0.1, 0.5);
    EXPECT_GT(edsig::rms(held), 0.01);
    EXPECT_NEAR(edsig::zeroCrossingFrequency(held, kEditorRenderRate), 220.0, 1.5);

    editor->sendMidiNote(57, 100, 0);
    renderSeconds(1.5);
    ASSERT_EQ(recorder.count.load(std::memory_order_acquire), 2);
    EXPECT_EQ(recorder.messages[1], (QXAUViewControllerRenderMIDIRecorder::Message{0x81, 57, 100}));
    EXPECT_LT(edsig::rms(window(1.3, 1.5)), 0.1 * edsig::rms(held));
    unit->setMidiDelegate(nullptr);
}

}  // namespace

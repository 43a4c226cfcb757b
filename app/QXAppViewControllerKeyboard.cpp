// The keyboard's toolbar on the main screen: the buttons beside the keys send the keyboard's own
// octave, playing-aid, expression and panic actions, and the screen answers the keyboard as its
// client: it presents the value lists the keyboard offers and plays note repeat, which the
// keyboard only records: a held note sounds at once and again at every step of the chosen rate,
// on the tempo of the strip.
#include "app/QXAppViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Control.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <array>
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Beats per step by repeat rate ("SLIDE", "1/1", "1/2", "1/4", "1/8", "1/8T", "1/16", "1/16T",
// "1/32"); "SLIDE" repeats in sixteenths.
constexpr std::array<double, 9> kKeyboardRepeatBeats{0.25, 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
// The player looks for due steps this often: a sixteenth at 250 BPM is 60 ms.
constexpr double kKeyboardRepeatPollRate = 200.0;

}  // namespace

// The keyboard's delegate: the screen presents what the keyboard asks it to, keeps the chosen
// repeat rate and sounds the notes note repeat records.
class QXAppViewController::KeyboardClient : public QXKeyboardViewDelegate {
public:
    KeyboardClient(QXAppViewController& screen, QXKeyboardView& keyboard)
        : screen_(screen), keyboard_(std::static_pointer_cast<QXKeyboardView>(keyboard.shared_from_this())) {}
    ~KeyboardClient() {
        if (auto kb = keyboard_.lock(); kb && kb->delegate == this) kb->delegate = nullptr;
    }
    KeyboardClient(const KeyboardClient&) = delete;
    KeyboardClient& operator=(const KeyboardClient&) = delete;

    void keyboardViewDidReceiveKeyDown(int) override {}
    void keyboardViewDidReceiveKeyDownFromKey(QXKeyboardKey& key) override {
        auto kb = keyboard_.lock();
        // Strum keys play on their own strip, the transposition display sends nothing.
        if (!kb || !kb->noteRepeatEnabled() || kb->transposeEnabled || key.activeTouches().empty()) return;
        // Every repeat of the note, or of each note of a chord key's chord, plays at the velocity
        // of its press, on the channel the keyboard records it with.
        const float velocity = kb->_noteVelocity(key);
        const int channel = key.activeTouches().back().second.channel;
        const std::vector<int> chord = key.isChord ? key.chordNotes() : std::vector<int>{key.note};
        for (std::size_t i = 0; i < chord.size(); ++i) {
            velocities_[chord[i]] = velocity;
            kb->sendMIDINote(chord[i], true, key.isChord ? kb->_chordNoteChannel(channel, i) : channel, velocity);
        }
    }
    void keyboardViewDidReceiveKeyUp(int) override {}
    void keyboardViewDidReceivePitchbend(float) override {}
    void keyboardViewDidReceiveModwheel(float) override {}
    void keyboardViewDidReceiveAftertouch(int, float) override {}
    void keyboardViewDidReceiveYSlide(int, float) override {}
    void keyboardViewRepeatRateChanged(int rate) override {
        if (auto kb = keyboard_.lock()) kb->repeatRate = rate;
    }
    void keyboardViewWantsToPresentViewController(std::shared_ptr<plat::ViewController> controller) override {
        if (controller && !screen_.presentedViewController()) screen_.present(std::move(controller), true);
    }

    // Runs the player while note repeat is on.
    void followNoteRepeat() {
        auto kb = keyboard_.lock();
        if (!kb || !kb->noteRepeatEnabled()) {
            player_.cancel();
            return;
        }
        if (player_.active()) return;
        nextStep_.reset();
        player_ = plat::MainQueue::main().addDisplayLinkAtRate(kKeyboardRepeatPollRate,
                                                              [this](const plat::MainQueue::DisplayFrame&) { step(); });
    }

private:
    // Every held note sounds again once a step has passed since the last.
    void step() {
        auto kb = keyboard_.lock();
        if (!kb) return;
        const double now = plat::MainQueue::main().now();
        const std::size_t rate = kb->repeatRate >= 0 && kb->repeatRate < 9 ? static_cast<std::size_t>(kb->repeatRate) : 0;
        const double bpm = screen_.bpmShown() > 0.0 ? screen_.bpmShown() : 120.0;
        const double interval = 60.0 / bpm * kKeyboardRepeatBeats[rate];
        if (kb->channelMap.empty()) {
            nextStep_.reset();
            return;
        }
        // The first held note sounded at its press: the next step is one interval on.
        if (!nextStep_) nextStep_ = now + interval;
        if (now + 1e-9 < *nextStep_) return;
        nextStep_ = std::max(*nextStep_ + interval, now);
        const std::vector<std::pair<int, int>> held(kb->channelMap.begin(), kb->channelMap.end());
        for (const auto& [note, channel] : held) {
            const auto velocity = velocities_.find(note);
            kb->sendMIDINote(note, false, channel, 0.0f);
            kb->sendMIDINote(note, true, channel, velocity != velocities_.end() ? velocity->second : 1.0f);
        }
    }

    QXAppViewController& screen_;
    std::weak_ptr<QXKeyboardView> keyboard_;
    plat::RegistrationToken player_;
    std::optional<double> nextStep_;
    std::map<int, float> velocities_;
};

void QXAppViewController::registerKeyboardActions() {
    using KeyboardAction = void (QXKeyboardView::*)(plat::Control&);
    registerActionTable<KeyboardAction>(
        {
            {"octaveDown:", &QXKeyboardView::octaveDown},
            {"octaveUp:", &QXKeyboardView::octaveUp},
            {"panic:", &QXKeyboardView::panic},
            {"toggleMPEMode:", &QXKeyboardView::toggleMPEMode},
            {"toggleGlide:", &QXKeyboardView::toggleGlide},
            {"toggleSlide:", &QXKeyboardView::toggleSlide},
            {"togglePressure:", &QXKeyboardView::togglePressure},
            {"toggleVelocity:", &QXKeyboardView::toggleVelocity},
            {"toggleLatch:", &QXKeyboardView::toggleLatch},
            {"toggleChordMemory:", &QXKeyboardView::toggleChordMemory},
            {"toggleNoteRepeat:", &QXKeyboardView::toggleNoteRepeat},
        },
        [this](KeyboardAction action) {
            return [this, action](plat::Sender sender) {
                auto* control = dynamic_cast<plat::Control*>(sender.view);
                QXKeyboardView* kb = keyboardView();
                if (!control || !kb) return;
                (kb->*action)(*control);
                if (KeyboardClient* client = keyboardClient()) client->followNoteRepeat();
                updateKeyboardState();
            };
        });
    registerActionTable(this, {
        {"toggleExclusiveLatch:", &QXAppViewController::toggleExclusiveLatch},
        {"toggleTranspose:", &QXAppViewController::toggleTranspose},
    });
}

QXAppViewController::KeyboardClient* QXAppViewController::keyboardClient() {
    QXKeyboardView* kb = keyboardView();
    if (!kb) return nullptr;
    if (!keyboardClient_) {
        keyboardClient_ = std::make_shared<KeyboardClient>(*this, *kb);
        kb->delegate = keyboardClient_.get();
    }
    return keyboardClient_.get();
}

void QXAppViewController::toggleExclusiveLatch(plat::Sender sender) {
    auto* control = dynamic_cast<plat::Control*>(sender.view);
    if (QXKeyboardView* kb = keyboardView(); kb && control) kb->exclusiveLatch = control->isSelected();
    updateKeyboardState();
}

void QXAppViewController::toggleTranspose(plat::Sender sender) {
    auto* control = dynamic_cast<plat::Control*>(sender.view);
    if (QXKeyboardView* kb = keyboardView(); kb && control) kb->transposeEnabled = control->isSelected();
    updateKeyboardState();
}

// Test helpers for the keyboard: a clean environment (temporary home root, virtual main-queue
// clock, texture reset), a recorder of the MIDI bytes a keyboard sends, a recorder of the
// delegate's reports, and a keyboard in an offscreen window.
#pragma once

#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/keyboard/KBMapping.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace keyboard_test {

class KeyboardEnvironment {
public:
    KeyboardEnvironment() {
        plat::MainQueue::main().useVirtualClock();
        UniqueMappingsCount = 0;
        QXKeyboardKey::setRedrawTexture();
        plat::Diagnostics::drain();
    }
    ~KeyboardEnvironment() {
        plat::MainQueue::main().useVirtualClock();
        QXKeyboardKey::setRedrawTexture();
        plat::Diagnostics::drain();
    }
    KeyboardEnvironment(const KeyboardEnvironment&) = delete;
    KeyboardEnvironment& operator=(const KeyboardEnvironment&) = delete;

    const std::string& home() const { return home_.path(); }

private:
    foundation_test::TemporaryHome home_;
};

inline std::string hexBytes(const std::uint8_t* bytes, std::int64_t length) {
    std::string text;
    char hex[4];
    for (std::int64_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// Every message of a block output as hex text ("90 3c 7f").
struct MIDILog {
    std::vector<std::string> messages;
    QXKeyboardView::MIDIBlock block() {
        return [this](plat::EventSampleTime time, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes) {
            EXPECT_EQ(time, plat::kEventSampleTimeImmediate);
            EXPECT_EQ(cable, 0);
            messages.push_back(hexBytes(bytes, length));
            return plat::AudioError::NoError;
        };
    }
    // Messages without the all-notes-off of rebuilds.
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (m != "b0 7b 00") out.push_back(m);
        return out;
    }
};

// Every report of the view, as text ("down 60", "downKey 60", "after 60 0", "yslide 60 0.5").
struct DelegateLog : QXKeyboardViewDelegate {
    std::vector<std::string> calls;
    void add(const char* format, double a, double b = 0.0) {
        char text[64];
        std::snprintf(text, sizeof text, format, a, b);
        calls.emplace_back(text);
    }
    void keyboardViewDidReceiveKeyDown(int note) override { add("down %g", note); }
    void keyboardViewDidReceiveKeyUp(int note) override { add("up %g", note); }
    void keyboardViewDidReceivePitchbend(float v) override { add("bend %g", v); }
    void keyboardViewDidReceiveModwheel(float v) override { add("mod %g", v); }
    void keyboardViewDidReceiveAftertouch(int note, float v) override { add("after %g %g", note, v); }
    void keyboardViewDidReceiveYSlide(int note, float v) override { add("yslide %g %g", note, v); }
    void keyboardViewDidReceiveKeyDownFromKey(QXKeyboardKey& key) override { add("downKey %g", key.note); }
    void keyboardViewDidReceiveKeyUpFromKey(QXKeyboardKey& key) override { add("upKey %g", key.note); }
};

// A keyboard as an interface file sets it up, full width (no controller strip), in an
// offscreen window, its MIDI recorded.
struct KeyboardWindow {
    explicit KeyboardWindow(plat::Size size = {700, 100}) : window(size) {
        keyboard = std::make_shared<QXKeyboardView>(plat::Rect{0, 0, size.width, size.height});
        window.window().addSubview(keyboard);
        keyboard->midiBlock = midi.block();
        keyboard->awakeFromNib();
        keyboard->setControllerType(0);
        midi.messages.clear();
    }
    // The key of a note among the keyboard's direct subviews.
    std::shared_ptr<QXKeyboardKey> key(int note) const {
        for (const auto& k : keyboard->keys())
            if (k->note == note) return k;
        return nullptr;
    }
    // A point inside a key, in window coordinates: fx, fy are fractions of its width and height.
    plat::Point at(int note, double fx = 0.5, double fy = 0.5) const {
        const plat::Rect f = key(note)->frame();
        return {f.origin.x + fx * f.size.width, f.origin.y + fy * f.size.height};
    }

    plat::OffscreenWindow window;
    MIDILog midi;
    std::shared_ptr<QXKeyboardView> keyboard;
};

}  // namespace keyboard_test

// The keyboard's outward highlight interface: flash, highlight and select keys by note or pitch
// class, press and release keys in code through the note engine, and end every held touch at once.
// Only the keys among the view's direct subviews take part.
#include "ui/keyboard/QXKeyboardView.h"

#include "ui/keyboard/QXKeyboardOverlayView.h"

#include <algorithm>

namespace {

// The key state of a press without a finger: no slide, glide centred, no pressure.
KeyState keyboardHighlightNeutralState(int channel) {
    KeyState s;
    s.channel = channel;
    s.ySlide = 0.0f;
    s.xSlide = 0.5f;
    s.xSlideFiltered = 0.5f;
    s.pressure = 0.0f;
    s.velocity = 0.0f;
    return s;
}

// Signed remainder, as integer division gives it: a negative note matches no class 0 to 11.
bool keyboardHighlightPitchClassMatches(int note, int pitchClass) { return note % 12 == pitchClass; }

}  // namespace

void QXKeyboardView::highlightActiveKeyWithNote(int note) {
    for (const auto& [touch, key] : activeKeys_)
        if (key->note == note) key->triggerHighlight();
}

void QXKeyboardView::triggerHighlightForActiveKeyWithNote(int note) {
    if (!latchEnabled_) {
        highlightActiveKeyWithNote(note);
        return;
    }
    for (const auto& key : keys())
        if (key->note == note) key->triggerHighlight();
}

void QXKeyboardView::highlightKeyWithNote(int pitchClass, bool highlight) {
    for (const auto& key : keys()) {
        if (!keyboardHighlightPitchClassMatches(key->note, pitchClass)) continue;
        key->setHighlighted(highlight);
        key->setNeedsDisplay();
    }
}

void QXKeyboardView::selectKeyWithNote(int pitchClass, bool selected) {
    for (const auto& key : keys()) {
        if (!keyboardHighlightPitchClassMatches(key->note, pitchClass)) continue;
        key->setSelected(selected);
        key->setNeedsDisplay();
    }
}

void QXKeyboardView::pressKeyWithNote(int note, bool pressed) {
    for (const auto& key : keys()) {
        if (key->note != note) continue;
        QXKeyboardKeyDelegate* d = key->delegate;
        // The note engine selects the key itself: selecting it first would read, in latch mode,
        // as a second press on a latched key and release it.
        if (!d) {
            key->setSelected(pressed);
            continue;
        }
        int c = d->nextAvailableMIDIChannelForKey(*key);
        // A release goes out on the channel its press got, not on a newly allocated one.
        if (!pressed) {
            if (auto it = channelMap.find(note); it != channelMap.end()) c = it->second;
        }
        const KeyState state = keyboardHighlightNeutralState(c);
        if (pressed) {
            d->keyboardKeyDown(*key, state);
        } else {
            d->keyboardKeyUp(*key, state);
        }
    }
}

void QXKeyboardView::cancelActiveTouches() {
    for (const auto& key : keys()) {
        if (key->activeTouches_.empty()) continue;
        const QXKeyboardKey::TouchStates held = std::move(key->activeTouches_);
        key->activeTouches_.clear();
        // One key-up per key, on the channel the key's first touch holds; a further touch that
        // sounds the note on another channel is turned off there too, so no note keeps sounding.
        const int first = held.front().second.channel;
        keyboardKeyUp(*key, keyboardHighlightNeutralState(first));
        if (latchEnabled_) continue;
        std::vector<int> done{first};
        for (const auto& [touch, state] : held) {
            if (std::find(done.begin(), done.end(), state.channel) != done.end()) continue;
            done.push_back(state.channel);
            sendMIDINote(key->note, false, state.channel, 0.0f);
            mpeChannels.release(state.channel);
        }
    }
    for (const auto& [touch, overlay] : overlays_) overlay->removeFromSuperview();
}

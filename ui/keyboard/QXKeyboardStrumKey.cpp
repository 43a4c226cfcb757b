/*
 * Maps a finger's height on the strip to one of the held notes and reports note starts and ends to
 * the delegate. setActiveNotes supplies the sorted list that the band arithmetic, the touch
 * handlers and the drawing all share, so it has to run before a touch can play. A touch updates
 * trackingPoint, which becomes a band index and then a note; lastNote and lastNoteIndex remember
 * the band entered last, so movement inside it does not start the note again.
 */
#include "ui/keyboard/QXKeyboardStrumKey.h"

#include "platform/runtime/Diagnostics.h"
#include "ui/keyboard/QXKeyboardKey.h"

#include <algorithm>
#include <cmath>
#include <functional>

QXKeyboardStrumKey::QXKeyboardStrumKey(plat::Rect frame) : plat::Control(frame) {
    horizontalLine_ = std::make_shared<plat::View>(plat::Rect{kInset, kInset, frame.size.width - kInset, 2.0});
    horizontalLine_->setBackgroundColor(tintColor());
    horizontalLine_->setShadow(tintColor(), 1.0, horizontalLine_->layer().shadowOffset, 10.0);
    horizontalLine_->setUserInteractionEnabled(false);
    addSubview(horizontalLine_);
    // The line starts out invisible and fades in when a touch starts a note.
    horizontalLine_->setAlpha(0.0);
    setOpaque(false);
}

void QXKeyboardStrumKey::setActiveNotes(const std::vector<std::shared_ptr<QXKeyboardKey>>& keys) {
    std::vector<int> notes;
    for (const auto& key : keys) {
        if (!key) continue;
        // Chord keys report their chord; plain keys report none and give their note.
        const std::vector<int> chord = key->isChord ? key->chordNotes() : std::vector<int>{};
        if (key->isChord) notes.insert(notes.end(), chord.begin(), chord.end());
        else notes.push_back(key->note);
    }
    // Bands are counted from the top, so the highest note must have index 0: 60, 67, 64 becomes
    // 67, 64, 60.
    std::sort(notes.begin(), notes.end(), std::greater<int>());
    activeNotes_ = std::move(notes);
    setNeedsDisplay();
}

void QXKeyboardStrumKey::tintColorDidChange() {
    plat::Control::tintColorDidChange();
    horizontalLine_->setBackgroundColor(tintColor());
    // Only the colour changes; opacity, offset and radius are passed back as the layer holds them.
    horizontalLine_->setShadow(tintColor(), horizontalLine_->layer().shadowOpacity,
                               horizontalLine_->layer().shadowOffset, horizontalLine_->layer().shadowRadius);
}

// --- Strumming ------------------------------------------------------------------------------------

int QXKeyboardStrumKey::bandHeight() const {
    const int n = static_cast<int>(activeNotes_.size());
    const double h = bounds().size.height;
    // Truncated to whole points, so 200 points over 3 notes gives bands of 66. No notes or a
    // non-finite height gives 0, which the return below raises to 1.
    const double s = n > 0 && std::isfinite(h) ? std::trunc(h / n) : 0.0;
    // A strip lower than its note count still gets one-point bands: never a zero divisor.
    return s < 1.0 ? 1 : s > 1e6 ? 1000000 : static_cast<int>(s);
}

int QXKeyboardStrumKey::bandIndex(plat::Point p) const {
    // Limited before the cast to int, because converting a double outside the int range is
    // undefined. A non-finite position counts as 0.
    const double y = std::isfinite(p.y) ? std::clamp(p.y, -1e9, 1e9) : 0.0;
    // Whole points are divided by the band height, and the result may lie outside the list. With
    // three bands of 66, y 100 gives 1 and y 199 gives 3, one past the last. Division truncates
    // toward zero, so a finger less than one band above the strip still gives 0.
    return static_cast<int>(std::trunc(y)) / bandHeight();
}

// Out-of-range indexes (negative ones too) take the lowest note's band.
int QXKeyboardStrumKey::clampedIndex(plat::Point p) const {
    const int n = static_cast<int>(activeNotes_.size());
    const int i = bandIndex(p);
    // With an empty list this returns -1, so callers check the note count before using the result
    // as an index.
    return i < 0 || i >= n ? n - 1 : i;
}

void QXKeyboardStrumKey::followTouch(const plat::Touch& touch) {
    trackingPoint = touch.locationIn(this);
    horizontalLine_->setFrame({kInset, trackingPoint.y + kInset, frame().size.width - 2.0 * kInset, 2.0});
}

void QXKeyboardStrumKey::startNote() {
    if (!delegate) return;
    // The channel is asked for once per note and kept, so the note-off can name the same one even
    // if the delegate would now answer differently.
    noteChannel_ = delegate->strumControllerNoteChannel();
    delegate->strumControllerDidGenerateNote(note, noteChannel_);
}

void QXKeyboardStrumKey::touchesBegan(const plat::TouchSet& touches, const plat::Event*) {
    for (const auto& touch : touches) followTouch(*touch);
    const int n = static_cast<int>(activeNotes_.size());
    // With fewer than two notes there is nothing to strum: the touch is followed, but no note
    // starts and the line stays hidden.
    if (n < 2) return;
    const int i = clampedIndex(trackingPoint);
    note = activeNotes_[static_cast<std::size_t>(i)];
    plat::View* line = horizontalLine_.get();
    plat::View::animate(kFadeIn, [line] { line->setAlpha(1.0); });
    startNote();
    lastNote = note;
    lastNoteIndex = i;
}

void QXKeyboardStrumKey::touchesMoved(const plat::TouchSet& touches, const plat::Event*) {
    const int n = static_cast<int>(activeNotes_.size());
    for (const auto& touch : touches) {
        followTouch(*touch);
        const int i = bandIndex(trackingPoint);
        // A finger outside the bands changes nothing here, so the note already started goes on.
        if (i >= 0 && i < n) {
            if (i != lastNoteIndex) {
                note = activeNotes_[static_cast<std::size_t>(i)];
                // The old note ends before startNote, which replaces noteChannel_; in the other
                // order the note-off could go out on the new note's channel.
                if (delegate) delegate->strumControllerShouldTurnOffNote(lastNote, noteChannel_);
                startNote();
                lastNote = note;
            }
            lastNoteIndex = i;
        }
        plat::diag("ntoe index:%i\n", i);
    }
}

void QXKeyboardStrumKey::finish(const plat::Event* event) {
    if (activeNotes_.size() > 1) {
        const int i = clampedIndex(trackingPoint);
        note = activeNotes_[static_cast<std::size_t>(i)];
        lastNoteIndex = i;
        plat::View* line = horizontalLine_.get();
        plat::View::animate(kFadeOut, [line] { line->setAlpha(0.0); });
    }
    if (delegate) delegate->strumControllerShouldTurnOffNote(note, noteChannel_);
    // Ended and cancelled touches send the same control event, so a listener hears of both in one
    // way.
    sendActionsForControlEvents(plat::ControlEvent::touchUpOutside, event);
}

void QXKeyboardStrumKey::touchesEnded(const plat::TouchSet&, const plat::Event* event) { finish(event); }

void QXKeyboardStrumKey::touchesCancelled(const plat::TouchSet&, const plat::Event* event) { finish(event); }

// --- Drawing -----------------------------------------------------------------------------------------

void QXKeyboardStrumKey::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    ctx.beginPath();
    ctx.addRoundedRect(r, 10.0);
    ctx.setFillColor(plat::Color::white(0.15));
    ctx.setStrokeColor(plat::Color::black());
    ctx.setLineWidth(10.0);
    ctx.drawPath();
    const int n = static_cast<int>(activeNotes_.size());
    if (n <= 1) return;
    // Truncates as bandHeight does, so for a rect as high as the view the lines fall where the
    // notes change: 200 points and 3 notes put them at 66 and 132.
    const double s = std::max(1.0, std::trunc(r.size.height / n));
    ctx.beginPath();
    for (int k = 1; k < n; ++k) {
        ctx.moveTo({5.0, k * s});
        ctx.addLineTo({r.size.width - 5.0, k * s});
    }
    ctx.setLineWidth(1.0);
    ctx.setStrokeColor(tintColor().withAlpha(0.6));
    ctx.strokePath();
}

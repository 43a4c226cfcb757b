// The strum strip beside the keys: while keys are held it plays their notes one at a time as a
// finger runs across it. Each note owns a horizontal band, the highest at the top; entering a
// band ends the previous note and starts the band's note, through the strum delegate, on the
// channel the delegate names when the note starts. A glowing line follows the finger. Main thread
// only.
#pragma once

#include "platform/ui/view/Control.h"

#include <memory>
#include <vector>

class QXKeyboardKey;

class QXKeyboardStrumDelegate {
public:
    virtual void strumControllerDidGenerateNote(int note, int channel) = 0;
    virtual void strumControllerShouldTurnOffNote(int note, int channel) = 0;
    // The channel a note starting now goes out on; its note-off follows on the same one.
    virtual int strumControllerNoteChannel() { return 0; }

protected:
    ~QXKeyboardStrumDelegate() = default;
};

class QXKeyboardStrumKey : public plat::Control {
public:
    explicit QXKeyboardStrumKey(plat::Rect frame = {});

    // The notes to strum, highest first (duplicates kept).
    const std::vector<int>& activeNotes() const { return activeNotes_; }
    // A chord key gives all its chord notes, any other key its note.
    void setActiveNotes(const std::vector<std::shared_ptr<QXKeyboardKey>>& keys);

    int note = 0;
    int lastNote = 0;
    int lastNoteIndex = 0;
    plat::Point trackingPoint{0.0, -5.0};
    // Non-owning; null for none.
    QXKeyboardStrumDelegate* delegate = nullptr;

    plat::View* horizontalLine() const { return horizontalLine_.get(); }
    // The band height in points: height / notes, truncated, and at least 1.
    int bandHeight() const;

    void tintColorDidChange() override;
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;

    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    static constexpr double kInset = 5.0;
    static constexpr double kFadeIn = 0.15;
    static constexpr double kFadeOut = 0.5;

private:
    int bandIndex(plat::Point p) const;
    int clampedIndex(plat::Point p) const;
    void followTouch(const plat::Touch& touch);
    void finish(const plat::Event* event);
    void startNote();

    std::vector<int> activeNotes_;
    // The channel of the note last started.
    int noteChannel_ = 0;
    std::shared_ptr<plat::View> horizontalLine_;
};

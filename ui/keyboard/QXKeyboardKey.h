// One playable key of the on-screen keyboard. For each touch the keyboard view hands it, the key
// measures a velocity from where the finger lands, a vertical slide, a horizontal glide (as a
// pitch-bend position against its bend range) and a pressure from the touch force, keeps them
// per touch in a KeyState and reports key-down, movement and key-up to its delegate. The key
// sends no MIDI. It draws a face with rounded bottom corners, a shading texture shared by all
// keys, an MPE marker on black keys and an optional note label. Main thread only.
#pragma once

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/view/Control.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Per-touch record of a key, passed by value from key to keyboard view.
struct KeyState {
    std::int32_t channel = 0;
    float ySlide = 0.0f;
    float xSlide = 0.5f;
    float xSlideFiltered = 0.5f;
    float pressure = 0.0f;
    float velocity = 0.0f;
};

class QXKeyboardKey;

// What a key reports to the keyboard view; every method is required.
class QXKeyboardKeyDelegate {
public:
    virtual int nextAvailableMIDIChannelForKey(QXKeyboardKey& key) = 0;
    virtual void keyboardKeyDown(QXKeyboardKey& key, KeyState state) = 0;
    virtual void keyboardKeyDidRegisterMovement(QXKeyboardKey& key, KeyState state) = 0;
    virtual void keyboardKeyUp(QXKeyboardKey& key, KeyState state) = 0;

protected:
    ~QXKeyboardKeyDelegate() = default;
};

class QXKeyboardKey : public plat::Control {
public:
    using TouchStates = std::vector<std::pair<std::shared_ptr<plat::Touch>, KeyState>>;

    explicit QXKeyboardKey(plat::Rect frame = {});

    // --- Settings (set by the keyboard view's layouts) --------------------------------------
    int note = 0;
    bool isBlackKey = false;
    bool mpeEnabled = false;
    bool displayNoteName = false;
    bool isChord = false;
    std::int64_t chordType = 0;
    std::int64_t chordVoicing = 0;
    // 1: relative slide; any other value: absolute slide.
    int slideMode = 0;
    // Semitones either side of the note that the glide range 0..1 covers; 0 or less: no glide.
    int bendRange = 0;
    float glideSensitivity = 0.5f;
    float slideSensitivity = 1.0f;
    float pressureSensitivity = 1.0f;
    float velocitySensitivity = 1.0f;
    // Controller numbers of the two axes when the key serves as an XY pad.
    int xCC = 0;
    int yCC = 0;
    plat::Color titleColor = plat::Color::black();

    // Non-owning; the keyboard view, which owns its keys through its subviews.
    QXKeyboardKeyDelegate* delegate = nullptr;

    const plat::Color& keyColor() const { return keyColor_; }
    // Also derives the highlight colour: same hue, half the saturation, a quarter of the
    // brightness, alpha 0.5. A later setHighlightColor overrides it.
    void setKeyColor(const plat::Color& color);
    const plat::Color& highlightColor() const { return highlightColor_; }
    void setHighlightColor(const plat::Color& color);

    // --- What the touches measured (the touch processed last) ------------------------------
    float ySlide = 0.0f;
    float xSlide = 0.5f;
    float xSlideFiltered = 0.5f;
    float xSlideNormal = 0.0f;
    float pressure = 0.0f;
    float velocity = 0.0f;
    plat::Point trackingPoint;
    bool isTrackingTouches = false;
    bool isInitialTouch = false;
    int touchEventCounter = 0;
    const TouchStates& activeTouches() const { return activeTouches_; }
    // The notes a chord key plays, root first; none for a plain key.
    virtual std::vector<int> chordNotes() const { return {}; }

    // --- Touches (forwarded by the keyboard view, one touch per set) -------------------------
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;

    // Sets the glide of the key and of its last active touch and reports the movement; with no
    // active touch only the key's value changes.
    void _resetPitchbendTo(float value);

    // A tint-coloured glow that goes 0.1 s later.
    virtual void triggerHighlight();
    virtual void resetHighlight();

    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    // --- Shared by all keys ------------------------------------------------------------------
    static const std::array<const char*, 12>& noteNames();
    static plat::Gradient horizontalGradient();
    static plat::Gradient makeVerticalGradientWithSize(plat::Size size);
    // Drops the shared texture; the next key drawn renders it again.
    static void setRedrawTexture();
    static bool hasTexture();
    // The label text: note name, chord suffix, octave ("C4" for 60, "C-1" for 0).
    std::string labelText() const;

    static constexpr double kCornerRadius = 7.5;
    // The note name: 12 pt centred, smaller on a key too narrow for it, never under 6 pt.
    static constexpr double kLabelFontSize = 12.0, kMinLabelFontSize = 6.0, kLabelInset = 1.5;
    // Room kept free at each side of a note name, so the names of neighbouring keys stay apart.
    static constexpr double kLabelSideRoom = 3.0;
    // A line of the note name as drawn: its text, size and place in the key's bounds.
    struct LabelLine {
        std::string text;
        double fontSize = kLabelFontSize;
        plat::Rect rect;
    };
    // The note name's lines: one ("E2") where it fits the key at full size, else the name over
    // its octave, each as large as the key's width allows; none when the key shows no name.
    std::vector<LabelLine> labelLines() const;
    static constexpr double kHighlightDuration = 0.1;

protected:
    // Calls resetHighlight after delay seconds on the main queue, replacing a reset still pending;
    // a key lifting its touch cancels it.
    void resetHighlightAfter(double delay);
    // Adds to the current path the outline from (x0, y0) to (x1, y1) with square top corners
    // and bottom corners rounded by rad, open at the top-left corner (the caller closes it).
    static void addBottomRoundedOutline(plat::DrawingContext& context, double x0, double y0, double x1, double y1,
                                        double rad);
    // The face in the key or highlight colour (selected or highlighted), outlined in black:
    // square top corners, bottom corners rounded by cornerRadius (at most half the width or height).
    void drawFace(plat::DrawingContext& context, const plat::Rect& rect, double cornerRadius, double lineWidth = 1.0);
    // Draws the texture shared by all keys over rect, rendering it first when none exists.
    void drawSharedTexture(plat::DrawingContext& context, const plat::Rect& rect);
    // For subclasses that track touches their own way (the XY pad).
    TouchStates& touchStates() { return activeTouches_; }
    void moveStep(const plat::TouchSet& touches, const plat::Event* event);

private:
    friend class QXKeyboardView;
    void _drawTextureWithColor(const plat::Color& color);
    KeyState* stateFor(const plat::Touch* touch);

    plat::Color keyColor_ = plat::Color::white(0.8);
    plat::Color highlightColor_ = plat::Color::white(0.2, 0.5);
    TouchStates activeTouches_;
    plat::Point initialTouchLocation_;
    float minValue_ = 0.0f;
    float maxValue_ = 1.0f;
};

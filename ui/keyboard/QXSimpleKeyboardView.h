// A display-and-select keyboard: the full keyboard view (settings, touch routing, note engine) over
// a plain keybed of its own, a piano of whole octaves or two bands of pads, in latch mode so each
// tap toggles a key between picked and not. Picked notes survive a rebuild and read back with
// getLatchedKeys; pitch classes can be latched, highlighted and marked with an indicator. It reads
// the shared keyboard preferences but never stores them, so a picker leaves the main keyboard's
// settings alone. Main thread only.
#pragma once

#include "ui/keyboard/QXKeyboardView.h"

#include <optional>
#include <vector>

class QXSimpleKeyboardKey;

class QXSimpleKeyboardView : public QXKeyboardView {
public:
    explicit QXSimpleKeyboardView(plat::Rect frame = {});

    void awakeFromNib() override;

    // Stored only: set before a rebuild (the colour setters rebuild).
    int lineWidth = 0;
    // 0: keys side by side, low notes at the left; 1: stacked, low notes at the top.
    int orientation = 0;
    // 1: pads; any other value: piano keys.
    int style = 0;
    std::optional<plat::Color> keyColorMain;

    const std::optional<plat::Color>& highlightColor() const { return highlightColor_; }
    void setHighlightColor(std::optional<plat::Color> color);
    const std::optional<plat::Color>& indicatorColor() const { return indicatorColor_; }
    void setIndicatorColor(std::optional<plat::Color> color);

    void _reload() override;
    // The piano's keys take the new tint at once (a picked key fills with it).
    void tintColorDidChange() override;
    void _loadPadLayout() override;

    // Notes of the selected (picked) keys, in subview order.
    std::vector<int> getLatchedKeys() const override;
    std::vector<int> getHighlightedKeys() const;

    // Pitch class 0 to 11; another number matches no key. None sends MIDI.
    void latchKeyWithNote(int pitchClass, bool latched);
    void highlightKeyWithNote(int pitchClass, bool highlight) override;
    void setIndicatorForNote(int pitchClass, bool highlight);
    void clearIndicators();

    // The simple keyboard never writes the shared preferences.
    void _storePrefs() override {}

private:
    std::vector<std::shared_ptr<QXSimpleKeyboardKey>> simpleKeys() const;
    void _buildPiano(const std::vector<int>& latched);
    void _buildPads(const std::vector<int>& latched);

    std::optional<plat::Color> highlightColor_;
    std::optional<plat::Color> indicatorColor_;
};

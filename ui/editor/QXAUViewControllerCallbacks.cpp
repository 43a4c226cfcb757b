// The unit's reports to the editor: preset changes, tempo, the scope feed, pitch and incoming
// control changes.
#include "ui/editor/QXAUViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLabel.h"
#include "ui/editor/QXAUViewControllerScope.h"
#include "ui/panels/QXModMatrixViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void QXAUViewController::audioUnitWillChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>&) {
    soundWithoutPresetName_.reset();
    _disconnectDisplayLabel();
}

void QXAUViewController::audioUnitDidChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>& preset) {
    // A change without a preset reads as a nameless one: "(null)", as the label has always shown.
    setStatusText(shortPresetName(preset ? std::optional<std::string>(preset->name) : std::nullopt));
    scheduleDisplayLabelReconnect();
    if (auto matrix = modMatrixViewController.lock()) matrix->reload();
}

void QXAUViewController::scheduleDisplayLabelReconnect() {
    auto& queue = plat::MainQueue::main();
    queue.cancelPerforms(this, "_reconnectDisplayLabel");
    std::weak_ptr<bool> alive = alive_;
    queue.performAfter(kDisplayLabelReconnectDelay, this, "_reconnectDisplayLabel", [this, alive] {
        if (alive.lock()) _reconnectDisplayLabel();
    });
}

void QXAUViewController::setStatusText(const std::string& text) {
    if (!presetLabel) return;
    if (auto* timed = dynamic_cast<QXLabel*>(presetLabel.get()))
        timed->setText(text);
    else
        presetLabel->setText(text);
}

namespace {

// Room added between the last segment digit and the unit, which would otherwise touch.
constexpr double kTempoUnitGap = 2.0;
// Room between the reading and its label's ends, and between the tempo's box and the status line.
constexpr double kTempoTextMargin = 2.0;
constexpr double kTempoBoxGap = 4.0;
constexpr double kTempoGrid = 4.0;

// The reading shows whole with room round it: a tempo label too narrow for it widens to the left
// on the grid, with the badge it sits on, and the status line beside it gives way. It never
// narrows again, so the bar keeps still while the tempo moves.
void fitTempoReading(plat::Label& tempo, plat::View* status) {
    const double needed = std::ceil(tempo.sizeThatFits({1e6, tempo.bounds().height()}).width) + 2.0 * kTempoTextMargin;
    const double missing = needed - tempo.bounds().width();
    if (!(missing > 0.0)) return;
    const double grow = std::ceil(missing / kTempoGrid) * kTempoGrid;
    plat::View* box = &tempo;
    if (auto* badge = dynamic_cast<TessarynLCDView*>(tempo.superview())) {
        const plat::Rect own = tempo.frame();
        tempo.setFrame({own.minX(), own.minY(), own.width() + grow, own.height()});
        box = badge;
    }
    const plat::Rect old = box->frame();
    const plat::Rect grown{old.minX() - grow, old.minY(), old.width() + grow, old.height()};
    box->setFrame(grown);
    if (!status || status->superview() != box->superview()) return;
    const plat::Rect line = status->frame();
    if (line.minX() < grown.minX() && line.maxX() > grown.minX() - kTempoBoxGap)
        status->setFrame({line.minX(), line.minY(), std::max(0.0, grown.minX() - kTempoBoxGap - line.minX()), line.height()});
}

}  // namespace

// The segment faces draw "B" as a "3": on a segment face the unit after the number reads in the
// system face, a little apart from the last digit (the label's text stays as written).
void QXAUViewController::styleTempoText(plat::Label& label) {
    const std::string text = label.text();
    const std::string unit = "BPM";
    if (label.font().family().rfind("DSEG", 0) != 0 || text.size() < unit.size() ||
        text.compare(text.size() - unit.size(), unit.size(), unit) != 0)
        return;
    plat::TextAttributes lcd;
    lcd.font = label.font();
    lcd.color = label.textColor();
    lcd.paragraph = plat::ParagraphStyle{label.textAlignment()};
    plat::TextAttributes word = lcd;
    word.font = plat::Font::systemFont(label.font().size() + 2, plat::FontWeight::semibold);
    plat::AttributedString styled(text.substr(0, text.size() - unit.size()), lcd);
    // Letter spacing falls half before and half after each letter of its run: the unit's first
    // letter takes twice the room, and each next letter the opposite, so only the gap before the
    // unit opens.
    double spacing = 2.0 * kTempoUnitGap;
    for (const char letter : unit) {
        word.kern = spacing;
        styled.append(std::string(1, letter), word);
        spacing = -spacing;
    }
    label.setAttributedText(styled);
}

void QXAUViewController::audioUnitDidChangeTempo(QXAudioUnit&, float bpm) {
    std::weak_ptr<bool> alive = alive_;
    plat::MainQueue::main().async([this, alive, bpm] {
        if (!alive.lock()) return;
        if (auto label = tempoLabel.lock()) {
            char text[64];
            // A tempo between whole beats shows its tenth, as the tempo display does (97.5, not 98).
            const double shown = std::round(static_cast<double>(bpm) * 10.0) / 10.0;
            std::snprintf(text, sizeof text, shown == std::round(shown) ? "TEMPO: %.0fBPM" : "TEMPO: %.1fBPM", shown);
            label->setText(text);
            styleTempoText(*label);
            fitTempoReading(*label, presetLabel.get());
        }
    });
}

void QXAUViewController::audioUnitDidProcessBuffer(QXAudioUnit&, const plat::BufferList& buffers, int frames) {
    QXAUViewControllerScope::feed(scopeForRender_.load(std::memory_order_acquire), buffers, frames);
}

double QXAUViewController::frequencyForNote(float note) {
    return 220.0 * std::pow(2.0, 3.0 / 12.0) * std::pow(2.0, -5.0) * std::pow(2.0, static_cast<double>(note) / 12.0);
}

void QXAUViewController::audioUnitDidChangePitch(QXAudioUnit&, float note) {
    QXAUViewControllerScope::setHz(scopeForRender_.load(std::memory_order_acquire), static_cast<float>(frequencyForNote(note)));
}

// Only whole control changes (three bytes, data below 0x80) count; the mapper's learn writes a
// file and posts a notification, so the bytes go to the main queue through the render-safe path.
void QXAUViewController::audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t, int length, const std::uint8_t* bytes) {
    if (!bytes || length < 3) return;
    const std::uint8_t status = bytes[0];
    if (status > 0xF0 || (status & 0xF0) != 0xB0) return;
    if (bytes[1] >= 0x80 || bytes[2] >= 0x80) return;
    const int controller = bytes[1], value = bytes[2], channel = status & 0x0F;
    plat::MainQueue::main().asyncFromRender([controller, value, channel] {
        QXMidiMapper::sharedObject().handleMidiCC(controller, value, channel);
    });
}

void QXAUViewController::_disconnectDisplayLabel() {
    for (const auto& c : controls)
        if (auto* knob = dynamic_cast<QXKnob*>(c.get())) knob->setDisplayLabel(nullptr);
}

void QXAUViewController::_reconnectDisplayLabel() {
    for (const auto& c : controls)
        if (auto* knob = dynamic_cast<QXKnob*>(c.get())) knob->setDisplayLabel(presetLabel);
}

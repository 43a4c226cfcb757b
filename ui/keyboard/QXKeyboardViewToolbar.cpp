// The actions the keyboard's wheels and toolbar buttons send: pitch bend and modulation from the
// wheels, octave shifts, the playing-aid switches (stored in the preferences where they survive a
// restart), showing and hiding the keyboard with its performance height, panic, and the routine
// that releases every key and sounding note.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/view/Window.h"
#include "ui/keyboard/QXKeyboardOverlayView.h"
#include "ui/keyboard/QXKeyboardWheel.h"

#include <algorithm>
#include <cmath>

// --- Wheels --------------------------------------------------------------------------------------

void QXKeyboardView::pitchWheelAction(QXKeyboardWheel& sender) {
    if (delegate) delegate->keyboardViewDidReceivePitchbend(sender.value);
    const int channel = midiOutputChannel > 0 ? midiOutputChannel - 1 : 0;
    sendMIDIPitchbend(sender.value, channel);
}

void QXKeyboardView::modWheelAction(QXKeyboardWheel& sender) {
    const int channel = midiOutputChannel > 0 ? midiOutputChannel - 1 : 0;
    if (delegate) delegate->keyboardViewDidReceiveModwheel(sender.value);
    sendMIDIModWheel(sender.value, channel);
}

// --- Octave --------------------------------------------------------------------------------------

void QXKeyboardView::octaveUp(plat::Control&) {
    // Stops where the lowest key (12 * octave + root) would pass the highest note the unit plays.
    if (12 * (octave + 1) + rootNote_ <= kHighestNote) ++octave;
    _reload();
}

void QXKeyboardView::octaveDown(plat::Control&) {
    octave = std::max(octave - 1, 0);
    _reload();
}

// --- Switches ------------------------------------------------------------------------------------

void QXKeyboardView::toggleGlide(plat::Control& sender) {
    glideEnabled = sender.isSelected();
    _storePrefs();
}

void QXKeyboardView::toggleSlide(plat::Control& sender) {
    slideEnabled = sender.isSelected();
    _storePrefs();
}

void QXKeyboardView::togglePressure(plat::Control& sender) {
    pressureEnabled = sender.isSelected();
    _storePrefs();
}

void QXKeyboardView::toggleVelocity(plat::Control& sender) {
    velocityEnabled = sender.isSelected();
    _storePrefs();
}

void QXKeyboardView::toggleMPEMode(plat::Control& sender) {
    mpeEnabled = sender.isSelected();
    // The switch is what the musician hears: per-note channels on, one channel off. A host whose
    // synthesizer listens either way switches it, and the output follows.
    if (!mpeModeHandler || !mpeModeHandler(mpeEnabled)) midiOutputMode = mpeEnabled ? 1 : 0;
    _reload();
    _storePrefs();
}

void QXKeyboardView::toggleLatch(plat::Control& sender) {
    latchEnabled_ = sender.isSelected();
    if (!latchEnabled_) _unlatchAllKeys();
}

void QXKeyboardView::toggleNoteRepeat(plat::Control&) { setNoteRepeatEnabled(!noteRepeatEnabled_); }

void QXKeyboardView::toggleChordMemory(plat::Control&) { setChordMemoryEnabled(!chordMemoryEnabled_); }

// --- Showing, hiding and performance mode ------------------------------------------------------------

void QXKeyboardView::toggleSettings(plat::Control& sender) {
    setHidden(!isHidden());
    plat::View* parent = superview();
    if (isHidden()) {
        if (parent) parent->sendSubviewToBack(this);
        if (plat::TraitCollection::deviceIdiom() != plat::InterfaceIdiom::pad && !isPerformanceMode)
            togglePerformanceMode(sender);
        return;
    }
    if (isPerformanceMode) togglePerformanceMode(sender);
    if (parent) {
        parent->bringSubviewToFront(this);
        if (toolbarView && toolbarView->superview() == parent) parent->bringSubviewToFront(toolbarView);
    }
}

void QXKeyboardView::togglePerformanceMode(plat::Control& sender) {
    if (!supportsPerformanceMode) return;
    isPerformanceMode = !isPerformanceMode;
    if (isHidden() && !isPerformanceMode) toggleSettings(sender);
    plat::Size screen = screenSize.value_or(plat::Size{});
    if (!screenSize && window()) screen = window()->bounds().size;
    const double W = std::trunc(screen.width);
    const double H = screen.height;
    const plat::InterfaceIdiom idiom = plat::TraitCollection::deviceIdiom();
    const bool pad = idiom == plat::InterfaceIdiom::pad;
    double height = 0.0;
    if (isPerformanceMode) {
        height = pad ? H - 100.0 : H;
    } else if (pad) {
        height = W > 1200.0 ? 325.0 : W > 1050.0 ? 270.0 : 200.0;
    } else {
        const plat::SizeClass horizontal = plat::TraitCollection::forWindow(screen, 1.0).horizontalSizeClass;
        height = horizontal == plat::SizeClass::regular ? 170.0 : 110.0;
    }
    heightConstraint = height;
}

// --- Panic and release ---------------------------------------------------------------------------------

// Latched keys are let go as well: note repeat finds nothing held to start again.
void QXKeyboardView::panic(plat::Control&) { latchEnabled_ ? _unlatchAllKeys() : _sendAllNotesOff(); }

void QXKeyboardView::_unlatchAllKeys() {
    _sendAllNotesOff();
    for (const auto& key : keys()) {
        key->setSelected(false);
        key->setHighlighted(false);
        if (delegate) delegate->keyboardViewDidReceiveKeyUpFromKey(*key);
    }
    for (const auto& [note, channel] : channelMap) {
        sendMIDINote(note, false, channel, 0.0f);
        if (delegate) delegate->keyboardViewDidReceiveKeyUp(note);
    }
    channelMap.clear();
    activeKeys_.clear();
    mpeChannels.active.clear();
    numKeysDown_ = 0;
    for (const auto& [touch, overlay] : overlays_) overlay->removeFromSuperview();
    // The strum key keeps no released note.
    if (controllerType_ == 3 && strumController) strumController->setActiveNotes(getActiveKeys());
}

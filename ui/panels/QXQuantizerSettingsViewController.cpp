/*
 * Connects a one-octave keyboard to the quantizer's root and scale parameters and to the unit's
 * stored custom scale. Setting the unit looks up both parameters; that step and the loading of the
 * view each run the binding, which also latches the stored notes. While the panel is open, key
 * presses write the parameters and the root control moves the keyboard's root. The latched notes
 * go back to the unit only when done is called.
 */
#include "ui/panels/QXQuantizerSettingsViewController.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/panels/QXPanelControlBinding.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kQuantizerGroup = "tessaryn";
constexpr int kQuantizerLowestKey = 12;  // octave 1: keys C..B carry notes 12..23

// The control's value as the root note asks it: an LCD's value, a bound parameter's value otherwise.
double quantizerControlValue(plat::Control& control) {
    // An LCD is asked first, so its own value wins over that of a bound parameter. A control that
    // is neither an LCD nor bound gives 0, which puts the root at C.
    if (auto* lcd = dynamic_cast<QXLCDControl*>(&control)) return lcd->value();
    if (auto* bound = dynamic_cast<QXParameterControl*>(&control); bound && bound->auParameter()) return bound->auParameter()->value();
    return 0.0;
}

}  // namespace

QXQuantizerSettingsViewController::QXQuantizerSettingsViewController() = default;

QXQuantizerSettingsViewController::~QXQuantizerSettingsViewController() {
    // The keyboard is shared and may outlive this controller, while its delegate is a raw pointer.
    // It is cleared only if it still points here, so a delegate set later by someone else stays.
    if (keyboardView && keyboardView->delegate == this) keyboardView->delegate = nullptr;
}

void QXQuantizerSettingsViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    if (keyboardView) {
        keyboardView->delegate = this;
        keyboardView->setNumRows(1);
        keyboardView->setOctaveRange(1);
        // Must agree with kQuantizerLowestKey: octave 1 starts at note 12, the lowest note that is
        // latched from the stored scale.
        keyboardView->octave = 1;
        keyboardView->setRootNote(0);
        keyboardView->setLayout(0);
        keyboardView->slideEnabled = false;
        keyboardView->glideEnabled = false;
        keyboardView->mpeEnabled = false;
        keyboardView->pressureEnabled = false;
        keyboardView->velocityDefault = 0.0f;
    }
    actions_.clear();
    if (doneButton) {
        actions_.push_back(doneButton->addTarget(plat::ControlEvent::touchUpInside,
                                                 [this](plat::Control& c, const plat::Event*) { done(&c); }));
    }
    if (rootControl) {
        actions_.push_back(rootControl->addTarget(plat::ControlEvent::valueChanged,
                                                  [this](plat::Control& c, const plat::Event*) { rootNoteChanged(c); }));
    }
    // The unit may have been set before the outlets existed. Binding again here covers that order;
    // without a unit the call does nothing.
    connectAUParameters();
}

void QXQuantizerSettingsViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    // Both pointers are reset first, so none from the previous unit remains when the new one has
    // no tree or no such group.
    rootParameter_ = scaleParameter_ = nullptr;
    if (audioUnit_ && audioUnit_->parameterTree()) {
        if (plat::ParameterGroup* group = audioUnit_->parameterTree()->group(kQuantizerGroup)) {
            rootParameter_ = group->parameter("quantizerRoot");
            scaleParameter_ = group->parameter("quantizerScale");
        }
    }
    connectAUParameters();
}

void QXQuantizerSettingsViewController::connectAUParameters() {
    if (!audioUnit_ || !audioUnit_->parameterTree()) return;
    QXPanelControlBinding::bind(controls, audioUnit_.get());
    valueLists_.attach(controls);
    auto* product = dynamic_cast<TZ1Unit*>(audioUnit_.get());
    // Any other kind of unit still gets its controls bound, but no notes are latched.
    if (!product || !keyboardView) return;
    std::vector<int> notes;
    for (std::int32_t n : product->getQuantizerCustomScale()) {
        // Notes under the keyboard's first key are dropped: a stored 0, 12, 16, 19 latches 12, 16
        // and 19.
        if (n >= kQuantizerLowestKey) notes.push_back(n);
    }
    keyboardView->setLatchedKeys(notes);
}

std::vector<plat::Control*> QXQuantizerSettingsViewController::controlsForIdentifier(const std::string& identifier) const {
    return QXPanelControlBinding::controlsForIdentifier(controls, identifier);
}

// Which key was pressed makes no difference: both parameters go to 0.
void QXQuantizerSettingsViewController::keyboardViewDidReceiveKeyDown(int) {
    if (scaleParameter_) scaleParameter_->setValue(0.0f);
    if (rootParameter_) rootParameter_->setValue(0.0f);
}

void QXQuantizerSettingsViewController::rootNoteChanged(plat::Control& sender) {
    // The fraction is cut off, so 4.9 shows root 4. Only the keyboard changes here; no parameter
    // is written.
    if (keyboardView) keyboardView->setRootNote(static_cast<std::int32_t>(std::trunc(quantizerControlValue(sender))));
}

void QXQuantizerSettingsViewController::done(plat::Sender) {
    std::vector<int> latched = keyboardView ? keyboardView->getLatchedKeys() : std::vector<int>{};
    // The log and the unit both get the notes in ascending order, whatever order the keyboard
    // returns.
    std::sort(latched.begin(), latched.end());
    std::string listed = "(";
    for (std::size_t i = 0; i < latched.size(); ++i) listed += (i ? ",\n    " : "\n    ") + std::to_string(latched[i]);
    listed += latched.empty() ? ")" : "\n)";
    plat::diag("%s", listed.c_str());
    // With nothing latched, the unit keeps the custom scale it had, and the panel still closes.
    if (!latched.empty()) {
        if (auto* product = dynamic_cast<TZ1Unit*>(audioUnit_.get())) {
            product->setQuantizerCustomScale(std::vector<std::int32_t>(latched.begin(), latched.end()));
        }
    }
    dismiss(true);
}

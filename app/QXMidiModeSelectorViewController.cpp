/*
 * Shows the page that asks for regular MIDI or MPE and carries the answer to the hosted audio
 * unit. Loading builds the page, and appearing fetches the unit, which a button press then relies
 * on. Each press stores and applies its mode first, then performs the continue segue.
 */
#include "app/QXMidiModeSelectorViewController.h"

#include "app/QXAppViewController.h"
#include "app/QXAudioEngine.h"
#include "app/QXSetUpPage.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXSceneColors.h"

#include <memory>

QXMidiModeSelectorViewController::QXMidiModeSelectorViewController() {
    // These selector strings must match the ones loadView gives to its two buttons, since a press
    // is looked up by name.
    registerActionTable(this, {
        {"selectMPE:", &QXMidiModeSelectorViewController::selectMPE},
        {"selectRegular:", &QXMidiModeSelectorViewController::selectRegular},
    });
    declareSegue(kContinueSegue);
}

void QXMidiModeSelectorViewController::loadView() {
    const QXSetUpPage page = makeSetUpPage(
        *this, "How do you play?",
        "Regular MIDI suits keyboards and sequencers. MPE gives every note its own channel, "
        "for controllers with per-note bend, slide and pressure. SETTINGS changes it later.",
        {{"regularButton", "REGULAR MIDI", "selectRegular:"}, {"mpeButton", "MPE", "selectMPE:"}});
    setPreferredContentSize({QXSetUpPage::kWidth, QXSetUpPage::kHeight});
    setView(page.root);
}

void QXMidiModeSelectorViewController::viewDidAppear(bool) {
    // The cast gives null when the engine holds no unit or one of another type; the choice is then
    // not recorded, yet the screen still moves on.
    audioUnit = std::dynamic_pointer_cast<QXAudioUnit>(QXAppViewController::engineToUse().auUnit());
}

void QXMidiModeSelectorViewController::selectMPE(plat::Sender) {
    _setMIDIMode(1);
    // A segue that cannot be performed is logged here, so the exception does not leave the
    // button's action.
    try {
        performSegue(kContinueSegue, this);
    } catch (const plat::InterfaceError& e) {
        plat::diag("%s", e.what());
    }
}

void QXMidiModeSelectorViewController::selectRegular(plat::Sender) {
    _setMIDIMode(0);
    try {
        performSegue(kContinueSegue, this);
    } catch (const plat::InterfaceError& e) {
        plat::diag("%s", e.what());
    }
}

// Searches the tree for the parameter by identifier and stops at the first match. Without a unit,
// a tree or that parameter, neither the defaults nor the unit change. For MPE, mode 1 is stored as
// true and set as the value 1; regular MIDI gives false and 0.
void QXMidiModeSelectorViewController::_setMIDIMode(int mode) {
    if (!audioUnit || !audioUnit->parameterTree()) return;
    for (plat::Parameter* p : audioUnit->parameterTree()->allParameters()) {
        if (p->identifier() != "midiMode") continue;
        plat::UserDefaults& defaults = plat::UserDefaults::standard();
        defaults.setBool("midiMode", mode != 0);
        defaults.synchronize();
        // Applied when chosen, not at the next preset load: the editor's toggle, SETTINGS and the
        // keyboard's output all show the choice at once.
        p->setValue(static_cast<plat::ParameterValue>(mode));
        return;
    }
}

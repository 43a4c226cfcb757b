/*
 * Adds one stored on/off preference to the inherited settings page. The button and the user
 * defaults mirror each other: refreshing the page copies the stored value to the button, and a
 * touch copies the button's state back.
 */
#include "ui/panels/TSSettingsViewController.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXLEDButton.h"

namespace {
constexpr const char* kTSSettingsLongPressKey = "UILongPressEnabled";
}  // namespace

void TSSettingsViewController::updateUI() {
    QXInstrumentSettingsViewController::updateUI();
    _updateLongPress();
}

void TSSettingsViewController::_updateLongPress() {
    if (longPressButton && sharedUserDefaults()) {
        // A preference that was never stored reads as off.
        longPressButton->setSelected(sharedUserDefaults()->boolForKey(kTSSettingsLongPressKey).value_or(false));
    }
}

void TSSettingsViewController::connectActions() {
    QXInstrumentSettingsViewController::connectActions();
    if (longPressButton) {
        // The cast relies on this handler being registered on longPressButton alone.
        actions_.push_back(longPressButton->addTarget(plat::ControlEvent::touchUpInside,
                                                      [this](plat::Control& c, const plat::Event*) { toggleLongPressEnabled(static_cast<QXButton&>(c)); }));
    }
}

void TSSettingsViewController::toggleLongPressEnabled(QXButton& sender) {
    if (!sharedUserDefaults()) return;
    // Stores the selection as it stands when the handler runs; nothing is flipped here.
    sharedUserDefaults()->setBool(kTSSettingsLongPressKey, sender.isSelected());
    sharedUserDefaults()->synchronize();
}

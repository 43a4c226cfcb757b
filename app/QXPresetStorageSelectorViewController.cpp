/*
 * Shows the page that asks where presets are kept and passes the answer to the hosted audio unit.
 * Loading builds the page with a skip button, and each appearance fetches the unit again and
 * checks whether the cloud can be chosen. The two storage buttons share one path that sets the
 * location and continues, while skipping ends the set-up without setting one.
 */
#include "app/QXPresetStorageSelectorViewController.h"

#include "app/QXAppViewController.h"
#include "app/QXAudioEngine.h"
#include "app/QXSetUpPage.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXSceneColors.h"

QXPresetStorageSelectorViewController::QXPresetStorageSelectorViewController() {
    registerActionTable(this, {
        {"selectiCloudStorage:", &QXPresetStorageSelectorViewController::selectiCloudStorage},
        {"selectLocalStorage:", &QXPresetStorageSelectorViewController::selectLocalStorage},
        {"done:", &QXPresetStorageSelectorViewController::done},
    });
    declareSegue(kContinueSegue);
}

void QXPresetStorageSelectorViewController::loadView() {
    const QXSetUpPage page = makeSetUpPage(
        *this, "Your presets",
        "Where should your presets be stored? Kept on this computer, or in the cloud folder, "
        "where your other devices find them too. SETTINGS changes it later.",
        {{"iCloudButton", "CLOUD", "selectiCloudStorage:"}, {"localButton", "THIS COMPUTER", "selectLocalStorage:"}});
    // Registered by name so that textLabel() can find it when viewWillAppear replaces the wording.
    setOutlet("textLabel", page.text);
    // Leaves the choice as it is and closes the set-up.
    auto skip = std::make_shared<QXButton>(plat::Rect{QXSetUpPage::kWidth - 76, 12, 60, 26});
    // The button is 60 wide and starts 76 before the page's right edge, which leaves a margin of
    // 16.
    skip->setTitle(std::string("SKIP"));
    connectAction(*skip, plat::ControlEvent::touchUpInside, "done:");
    page.root->addSubview(skip);
    setView(page.root);
}

plat::Label* QXPresetStorageSelectorViewController::textLabel() const { return outlet<plat::Label>("textLabel"); }

void QXPresetStorageSelectorViewController::viewWillAppear(bool) {
    audioUnit = std::dynamic_pointer_cast<QXAudioUnit>(QXAppViewController::engineToUse().auUnit());
    // Without a unit there is nothing to switch to the cloud, so that case is treated like a
    // missing container. The local button is left as it is, so the page can still be answered.
    if (!audioUnit || !QXAudioUnit::iCloudIsAvailable()) {
        if (plat::Button* b = iCloudButton()) b->setEnabled(false);
        if (plat::Label* l = textLabel()) l->setText(kNoCloudText);
    }
}

// Takes 1 for the cloud and 0 for this computer. The result of setting the location is discarded
// and a null unit is skipped, so the segue is attempted in either case.
void QXPresetStorageSelectorViewController::choose(std::int32_t location) {
    if (audioUnit) (void)audioUnit->setStorageLocation(location);
    try {
        performSegue(kContinueSegue, this);
    } catch (const plat::InterfaceError& e) {
        plat::diag("%s", e.what());
    }
}

void QXPresetStorageSelectorViewController::selectiCloudStorage(plat::Sender) { choose(1); }
void QXPresetStorageSelectorViewController::selectLocalStorage(plat::Sender) { choose(0); }
// Reached from SKIP: marks the set-up as done before closing, and performs no segue.
void QXPresetStorageSelectorViewController::done(plat::Sender) {
    QXAppViewController::setUpDone();
    dismiss(true);
}

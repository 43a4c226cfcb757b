#include "app/QXPresetStorageSelectorViewController.h"

#include "app/QXAppViewController.h"
#include "app/QXAudioEngine.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/interface/QXSceneColors.h"

QXPresetStorageSelectorViewController::QXPresetStorageSelectorViewController() {
    registerAction("selectiCloudStorage:", [this](plat::Sender s) { selectiCloudStorage(s); });
    registerAction("selectLocalStorage:", [this](plat::Sender s) { selectLocalStorage(s); });
    registerAction("done:", [this](plat::Sender s) { done(s); });
    declareSegue(kContinueSegue);
}

void QXPresetStorageSelectorViewController::loadView() {
    constexpr double width = 420, height = 220;
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, width, height});
    root->setBackgroundColor(QXSceneColors::kPanel);
    auto title = std::make_shared<plat::Label>(plat::Rect{16, 16, width - 32, 22});
    title->setText("Your presets");
    title->setFont(plat::Font::systemFont(15, plat::FontWeight::semibold));
    title->setTextColor(QXSceneColors::kMain);
    root->addSubview(title);
    // Leaves the choice as it is and closes the set-up.
    auto skip = std::make_shared<QXButton>(plat::Rect{width - 76, 12, 60, 26});
    skip->setTitle(std::string("SKIP"));
    connectAction(*skip, plat::ControlEvent::touchUpInside, "done:");
    root->addSubview(skip);
    auto text = std::make_shared<plat::Label>(plat::Rect{16, 44, width - 32, 88});
    text->setText("Where should your presets be stored? Kept on this computer, or in the cloud folder, "
                  "where your other devices find them too. SETTINGS changes it later.");
    text->setNumberOfLines(0);
    text->setFont(plat::Font::systemFont(12));
    text->setTextColor(QXSceneColors::kLegend);
    root->addSubview(text);
    setOutlet("textLabel", text);
    const struct {
        const char* outlet;
        const char* title;
        const char* action;
        double x;
    } choices[] = {{"iCloudButton", "CLOUD", "selectiCloudStorage:", 16}, {"localButton", "THIS COMPUTER", "selectLocalStorage:", 216}};
    for (const auto& c : choices) {
        auto b = std::make_shared<QXButton>(plat::Rect{c.x, 156, 188, 40});
        b->setTitle(std::string(c.title));
        connectAction(*b, plat::ControlEvent::touchUpInside, c.action);
        root->addSubview(b);
        setOutlet(c.outlet, b);
    }
    setView(root);
}

plat::Label* QXPresetStorageSelectorViewController::textLabel() const { return outlet<plat::Label>("textLabel"); }

void QXPresetStorageSelectorViewController::viewWillAppear(bool) {
    audioUnit = std::dynamic_pointer_cast<QXAudioUnit>(QXAppViewController::engineToUse().auUnit());
    if (!audioUnit || !QXAudioUnit::iCloudIsAvailable()) {
        if (plat::Button* b = iCloudButton()) b->setEnabled(false);
        if (plat::Label* l = textLabel()) l->setText(kNoCloudText);
    }
}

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
void QXPresetStorageSelectorViewController::done(plat::Sender) { dismiss(true); }

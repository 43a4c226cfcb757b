#include "app/QXMidiModeSelectorViewController.h"

#include "app/QXAppViewController.h"
#include "app/QXAudioEngine.h"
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
    registerAction("selectMPE:", [this](plat::Sender s) { selectMPE(s); });
    registerAction("selectRegular:", [this](plat::Sender s) { selectRegular(s); });
    declareSegue(kContinueSegue);
}

void QXMidiModeSelectorViewController::loadView() {
    constexpr double width = 420, height = 220;
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, width, height});
    root->setBackgroundColor(QXSceneColors::kPanel);
    auto title = std::make_shared<plat::Label>(plat::Rect{16, 16, width - 32, 22});
    title->setText("How do you play?");
    title->setFont(plat::Font::systemFont(15, plat::FontWeight::semibold));
    title->setTextColor(QXSceneColors::kMain);
    root->addSubview(title);
    auto text = std::make_shared<plat::Label>(plat::Rect{16, 44, width - 32, 88});
    text->setText("Regular MIDI suits keyboards and sequencers. MPE gives every note its own channel, "
                  "for controllers with per-note bend, slide and pressure. SETTINGS changes it later.");
    text->setNumberOfLines(0);
    text->setFont(plat::Font::systemFont(12));
    text->setTextColor(QXSceneColors::kLegend);
    root->addSubview(text);
    const struct {
        const char* outlet;
        const char* title;
        const char* action;
        double x;
    } choices[] = {{"regularButton", "REGULAR MIDI", "selectRegular:", 16}, {"mpeButton", "MPE", "selectMPE:", 216}};
    for (const auto& c : choices) {
        auto b = std::make_shared<QXButton>(plat::Rect{c.x, 156, 188, 40});
        b->setTitle(std::string(c.title));
        connectAction(*b, plat::ControlEvent::touchUpInside, c.action);
        root->addSubview(b);
        setOutlet(c.outlet, b);
    }
    setPreferredContentSize({width, height});
    setView(root);
}

void QXMidiModeSelectorViewController::viewDidAppear(bool) {
    audioUnit = std::dynamic_pointer_cast<QXAudioUnit>(QXAppViewController::engineToUse().auUnit());
}

void QXMidiModeSelectorViewController::selectMPE(plat::Sender) {
    _setMIDIMode(1);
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

void QXMidiModeSelectorViewController::_setMIDIMode(int mode) {
    if (!audioUnit || !audioUnit->parameterTree()) return;
    for (plat::Parameter* p : audioUnit->parameterTree()->allParameters()) {
        if (p->identifier() != "midiMode") continue;
        plat::UserDefaults& defaults = plat::UserDefaults::standard();
        defaults.setBool("midiMode", mode != 0);
        defaults.synchronize();
        return;
    }
}

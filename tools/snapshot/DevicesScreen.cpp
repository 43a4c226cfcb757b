#include "tools/snapshot/DevicesScreen.h"

#include "app/QXAudioDeviceListViewController.h"
#include "app/QXAudioEngine.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "tools/snapshot/GalleryHelpers.h"

#include <string>

namespace snapshot {

namespace {

plat::Color devicesColor(const char* name) { return plat::Color::named(name).value_or(plat::Color::black()); }

// The engine of the screen, on a manual device, no MIDI system and no unit; made once.
struct DevicesEngine {
    plat::AudioSession session;
    plat::ComponentRegistry registry;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    std::unique_ptr<QXAudioEngine> engine;

    DevicesEngine() {
        galleryUseScratchHome();
        plat::linkUseLocalSessions(true);
        session.setDeviceFactory([] { return std::make_unique<plat::ManualAudioDevice>("Studio Interface", 6, 2); });
        midi = std::make_unique<QXMidiEngine>(std::make_unique<plat::InMemoryMIDIBackend>());
        mapper = std::make_unique<QXMidiMapper>();
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        engine->configureWithDelegate(nullptr);
        engine->setActiveOutputChannel(2, 0);
        engine->setActiveOutputChannel(3, 1);
    }
    static DevicesEngine& shared() {
        static DevicesEngine made;
        return made;
    }
};

class DevicesStageController : public plat::ViewController {
public:
    void loadView() override {
        auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 640, 420});
        root->setBackgroundColor(devicesColor("background"));
        root->setTintColor(devicesColor("mainColor"));
        auto caption = std::make_shared<plat::Label>(plat::Rect{16, 14, 400, 20});
        caption->setText("Audio devices");
        caption->setFont(plat::Font::systemFont(13, plat::FontWeight::semibold));
        caption->setTextColor(devicesColor("legend"));
        root->addSubview(caption);
        input_ = devicesButton("INPUT");
        input_->setFrame({16, 48, 96, 32});
        root->addSubview(input_);
        output_ = devicesButton("OUTPUT");
        output_->setFrame({124, 48, 96, 32});
        output_->setSelected(true);
        root->addSubview(output_);
        setView(root);
    }
    plat::Button* outputButton() const { return output_.get(); }

private:
    static std::shared_ptr<plat::Button> devicesButton(const std::string& title) {
        auto b = std::make_shared<plat::Button>(plat::Rect{0, 0, 96, 32}, plat::ButtonType::system);
        b->setTitle(title);
        return b;
    }
    std::shared_ptr<plat::Button> input_, output_;
};

class DevicesStageView : public GalleryStage {
public:
    explicit DevicesStageView(plat::Size size) : GalleryStage({0, 0, size.width, size.height}) {}

protected:
    void fillScene(plat::WindowScene& scene) override {
        auto stage = std::make_shared<DevicesStageController>();
        scene.setRootViewController(stage);
        window()->layoutIfNeeded();

        auto list = std::make_shared<QXAudioDeviceListViewController>(*DevicesEngine::shared().engine);
        list->setType(1);
        auto nav = std::make_shared<plat::NavigationController>(list);
        nav->navigationBar().setBarStyle(1);
        nav->setPreferredContentSize({300, 240});
        nav->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
        auto* pop = nav->popoverPresentationController();
        pop->setSourceView(stage->outputButton());
        pop->setPermittedArrowDirections(plat::PopoverArrowDirection::up);
        stage->present(nav, false);
        list->tableView()->setTintColor(stage->view().tintColor());
        list->tableView()->setBackgroundColor(devicesColor("panel"));
        list->tableView()->reloadData();
        window()->layoutIfNeeded();
    }
};

}  // namespace

std::shared_ptr<plat::View> DevicesScreen::build(plat::Size size) { return std::make_shared<DevicesStageView>(size); }

}  // namespace snapshot

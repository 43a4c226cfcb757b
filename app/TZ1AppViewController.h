// The product's main screen: on top of the generic main screen it embeds the plug-in editor,
// registers the product unit in process, configures and starts the audio engine (Link callbacks
// and settings included), gives the keyboard its product defaults and, in the desktop form,
// fixes the window size.
#pragma once

#include "app/QXAppViewController.h"
#include "platform/audio/ComponentDescription.h"

#include <functional>
#include <optional>

class TZ1AppViewController : public QXAppViewController {
public:
    static constexpr const char* kStandaloneEditorStoryboard = "MainInterface_standalone";
    static constexpr const char* kInitialEditorStoryboard = "InitialInterface";
    static constexpr plat::Size kDesktopWindowSize{1100, 900};
    static constexpr double kDesktopKeyboardHeight = 125.0;
    static constexpr double kDesktopRootContentScale = 0.2;
    // The inter-app routing key: kept by the engine, used by nothing.
    static constexpr const char* kRoutingServiceKey = "tessaryn-standalone";

    // Hears the fixed window size of the desktop form (the window layer makes it the minimum
    // and maximum size).
    static void setWindowSizeRestrictionHandler(std::function<void(plat::Size)> handler);

    void viewDidLoad() override;
    // In the desktop form the window is held at its fixed size once the view is in it.
    void viewDidLayoutSubviews() override;
    double defaultKeyboardContainerHeight(const plat::TraitCollection& traits) const override;
    void embedPluginView();
    void engineDidStart(QXAudioEngine& engine) override;
    void initAudioEngineWithDelegate(QXAudioEngineDelegate* delegate, const plat::ComponentDescription& description,
                                     const std::string& key);
    void initAudioEngineWithDelegate(QXAudioEngineDelegate* delegate);

    // The storyboard the editor comes from for an idiom.
    static const char* editorStoryboardName(plat::InterfaceIdiom idiom);
    // The fixed size given to the window (desktop form only).
    const std::optional<plat::Size>& windowSizeRestriction() const { return windowSizeRestriction_; }

private:
    void installLinkCallbacks();
    std::optional<plat::Size> windowSizeRestriction_;
};

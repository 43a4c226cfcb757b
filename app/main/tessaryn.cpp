// The standalone application: the main screen in an SDL2 window, playing through the audio
// engine, with files named on the command line (or dropped on the window) imported as presets.
#include "app/AppDelegate.h"
#include "app/AppMainScene.h"
#include "app/QXAudioSettingsViewController.h"
#include "platform/audioengine/AudioSession.h"
#include "app/QXDevice.h"
#include "app/TZ1AppViewController.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/midi/AlsaMIDIBackend.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"
#include "platform/ui/app/Application.h"
#include "platform/ui/app/SDLWindow.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/WindowScene.h"
#include "ui/interface/QXPresetBrowserScenes.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

void printUsage() {
    std::printf("usage: tessaryn [--developer-tools] [--verbose] [PRESET.aupreset ...]\n"
                "Opens the Tessaryn window; preset files named here are imported into the preset library.\n"
                "--developer-tools adds New Factory (a numbered factory preset) and Dump Parameters (every\n"
                "preset's parameter values as XML under Documents/export) to the LIBRARY's Factory tab.\n"
                "--verbose prints trace lines as well (audio and MIDI set-up, device probing, keys and touches);\n"
                "without it only what needs attention is printed.\n"
                "TESSARYN_LOG_UI=1 prints the trace lines, a line when the what's-new sheet shows and each time\n"
                "the output meter rises out of silence.\n");
}

// A file URL passes unchanged. A path is made absolute from the current directory and tidied, so
// "a/../b.aupreset" given in /tmp becomes /tmp/b.aupreset before it is turned into a URL. If the
// absolute path cannot be had, the argument is used as given.
std::string fileURLForArgument(const std::string& argument) {
    if (argument.rfind("file://", 0) == 0) return argument;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(argument, ec);
    return plat::fileURLString(ec ? argument : absolute.lexically_normal().string());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Answered before the display check, so the help can be read without a desktop
            // session.
            printUsage();
            return 0;
        }
        if (arg == "--verbose") {
            verbose = true;
            continue;
        }
        if (arg == "--developer-tools") {
            QXPresetBrowserScenes::setDeveloperTools(true);
            continue;
        }
        // Whatever matched no option above is taken as a preset file, so files and options may be
        // mixed in any order.
        files.push_back(arg);
    }
    // SDL would fall back to a window nobody sees.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) {
        std::fprintf(stderr, "tessaryn: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it in a desktop "
                             "session, or run scripts/run to render the demo phrase offline\n");
        return 1;
    }
    plat::Diagnostics::startDrainThread();
    // Any value but "0" turns the logging on, even an empty one, and it brings the verbose trace
    // lines with it.
    if (const char* log = std::getenv("TESSARYN_LOG_UI"); log && std::strcmp(log, "0") != 0) {
        QXAppViewController::setUILogging(true);
        verbose = true;
    }
    plat::setDiagDebugEnabled(verbose);
    // ALSA's library prints its errors to stderr by default; this sends them the same way as the
    // program's own messages.
    plat::routeALSALibraryMessagesToDiagnostics();

    std::shared_ptr<plat::SDLWindow> sdl;
    try {
        sdl = std::make_shared<plat::SDLWindow>("Tessaryn", AppMainScene::kDefaultSize);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaryn: cannot open a window (%s)\n", e.what());
        return 1;
    }

    // The screen saver stays off while the application asks for it (it always does).
    QXDevice::current().setIdleTimerHandler([](bool disabled) {
        if (disabled) SDL_DisableScreenSaver();
        else SDL_EnableScreenSaver();
    });
    // The handler below is kept in a static and can outlive the window, so it holds the window's
    // number and not a pointer. SDL finds no window for a number whose window is gone, and the
    // handler then does nothing.
    const std::uint32_t windowID = sdl->windowID();
    // Must be set before the main screen loads its view, because viewDidLoad reports the size once
    // and a handler set later would not hear it.
    TZ1AppViewController::setWindowSizeRestrictionHandler([windowID](plat::Size size) {
        if (SDL_Window* w = SDL_GetWindowFromID(windowID)) {
            const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
            // Equal minimum and maximum sizes pin the window at the one size, and the resize then
            // brings it there from the size it was opened with.
            SDL_SetWindowMinimumSize(w, width, height);
            SDL_SetWindowMaximumSize(w, width, height);
            SDL_SetWindowSize(w, width, height);
            SDL_SetWindowResizable(w, SDL_FALSE);
        }
    });

    auto& app = plat::Application::shared();
    app.addWindow(sdl);
    AppDelegate delegate;
    delegate.window = sdl->sharedWindow();
    delegate.applicationDidFinishLaunching();

    // Comes before the main screen is made, because loading that screen configures the engine,
    // which should find the stored audio settings in place.
    QXAudioSettingsViewController::applyStoredSettings(plat::AudioSession::shared());
    // Both registrations must come before the storyboard is looked up by name below.
    AppMainScene::registerScenes();
    AppMainScene::registerProductScenes();
    plat::WindowScene scene(sdl->sharedWindow());
    scene.setRootViewController(plat::Storyboard::named(QXAppViewController::kStoryboard)->instantiateInitialViewController());
    delegate.acceptFileDrops(sdl->window());

    // The files named are one import: their results show together.
    std::vector<std::string> urls;
    for (const std::string& file : files) urls.push_back(fileURLForArgument(file));
    // Queued and not called directly, so the import waits until the main queue is served, with the
    // screen already set up. Capturing delegate by reference holds because it lives in main until
    // after run() has returned; urls is copied into the block.
    if (!urls.empty()) plat::MainQueue::main().async([&delegate, urls] { delegate.applicationOpenURLs(urls); });

    app.run();
    // Runs after the event loop has ended but while the window, the scene and the delegate still
    // exist, since they are locals of main.
    delegate.applicationWillTerminate();
    // Comes last, so that messages logged during the shutdown are also written before the process
    // ends.
    plat::Diagnostics::drain();
    return 0;
}

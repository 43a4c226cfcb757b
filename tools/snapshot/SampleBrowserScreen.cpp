#include "tools/snapshot/SampleBrowserScreen.h"

#include "platform/audio/AudioFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "tools/snapshot/AppScreen.h"
#include "tools/snapshot/GalleryHelpers.h"

#include <cmath>
#include <string>
#include <vector>

namespace snapshot {
namespace {

// A few imported samples in the shared container: short tones of different formats.
void sampleScreenImports() {
    const auto container = plat::Paths::appGroupContainer(plat::Bundle::main().platformAppGroupIdentifier());
    if (!container) return;
    struct Tone {
        const char* name;
        int channels;
        double rate;
        double hz;
    };
    for (const Tone& t : {Tone{"Kick 808.wav", 1, 44100, 55}, Tone{"Field Recording.wav", 2, 48000, 220},
                          Tone{"Vox Chop.wav", 1, 22050, 440}}) {
        const int frames = static_cast<int>(t.rate / 10);
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
        for (int i = 0; i < frames; ++i) {
            left[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * M_PI * t.hz * i / t.rate));
            right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
        }
        const float* buffers[] = {left.data(), right.data()};
        plat::AudioFile::write16(*container + "/" + t.name, buffers, t.channels, frames, t.rate);
    }
}

}  // namespace

// The application's preset browser on its Samples tab, with three samples imported into the
// shared container; reached by taps.
std::shared_ptr<plat::View> SampleBrowserScreen::build(plat::Size size) {
    galleryUseScratchHome();
    sampleScreenImports();
    return AppScreen::buildSamples(size, {"Field Recording.wav", "Vox Chop.wav"}, "Kick 808.wav");
}

// Both opened in the application's preset browser by taps.
std::shared_ptr<plat::View> SampleBrowserScreen::buildRandomizer(plat::Size size) {
    return AppScreen::buildPanel(size, AppScreen::Panel::randomizer);
}

std::shared_ptr<plat::View> SampleBrowserScreen::buildExport(plat::Size size) {
    return AppScreen::buildPanel(size, AppScreen::Panel::presetExport);
}

}  // namespace snapshot

// The product editor over a real product unit that it makes through the extension's principal
// controller as a plug-in host asks for it, after a short rendered sequence: its first page, its
// second page, the monochrome theme, an LFO in note divisions with a tune knob in its
// free-running range, the mod section as step knobs, MIDI mapping mode, x-ray rings and the
// matrix overlay, each reached by taps on the editor's controls.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class EditorScreen {
public:
    enum class Variant { main, page2, mono, sync, seq, mapping, modmatrix, xray };
    static constexpr plat::Size kDefaultSize{1280, 800};
    static std::shared_ptr<plat::View> build(plat::Size size, Variant variant);
};

}  // namespace snapshot

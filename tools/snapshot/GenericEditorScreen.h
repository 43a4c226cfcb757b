// The generic editor's scene over a real product unit after a rendered note; optionally with the
// preset browser panel in front.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <functional>
#include <memory>

class QXAUViewController;
class TZ1Unit;

namespace snapshot {

// The generic editor bound to a fresh product unit, after a note rendered for `frames` through an
// offline host (`beforeNote` may set parameters first) and the host's tempo, pitch and preset told.
struct GenericEditorPlayed {
    std::shared_ptr<TZ1Unit> unit;
    std::shared_ptr<QXAUViewController> editor;
};
GenericEditorPlayed genericEditorPlayed(std::uint64_t frames, const std::function<void(TZ1Unit&)>& beforeNote = {});

class GenericEditorScreen {
public:
    static constexpr plat::Size kDefaultSize{960, 600};
    static std::shared_ptr<plat::View> build(plat::Size size, bool presetsInFront);
};

}  // namespace snapshot

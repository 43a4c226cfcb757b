// Pieces the snapshot screens share: the gallery panel palette, titled panels, captions, text in a
// rectangle, parameter look-up by identifier, a scratch home root so a screen's unit or engine
// never writes into the user's files, and a stage that shows controllers through a window scene.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/view/View.h"

#include <memory>
#include <string>
#include <vector>

class TZ1Unit;

namespace plat {
class Parameter;
class WindowScene;
}  // namespace plat

namespace snapshot {

extern const plat::Color kGalleryPanel;   // panel fill
extern const plat::Color kGalleryEdge;    // panel and screen border
extern const plat::Color kGalleryLegend;  // titles and legends
extern const plat::Color kGalleryDim;     // captions
extern const plat::Color kGalleryBody;    // control bodies
extern const plat::Color kGalleryDark;    // text on an accent fill, dark wells
extern const plat::Color kGalleryLCD;     // recessed screens

// The look's named colours, the legend colour where the look has none.
plat::Color galleryMainColor();
plat::Color galleryAccentColor();

void galleryText(plat::DrawingContext& ctx, const std::string& s, const plat::Rect& r, const plat::Font& font,
                 const plat::Color& color, plat::TextAlignment alignment = plat::TextAlignment::left);

// A rounded, bordered panel with its title at the top left, added to root.
std::shared_ptr<plat::View> galleryPanel(plat::View& root, const plat::Rect& frame, const std::string& title);

// A small dim caption added to box.
void galleryCaption(plat::View& box, const plat::Rect& r, const std::string& s,
                    plat::TextAlignment alignment = plat::TextAlignment::center);

// The unit's parameter with that identifier, or null.
plat::Parameter* galleryParameter(TZ1Unit& unit, const std::string& identifier);

// Points $TESSARYN_HOME at a temporary folder of its own when it is unset (the first free
// $TMPDIR/tessaryn-snapshot-N); the folder is removed at exit.
void galleryUseScratchHome();

// A screen's root that keeps what its views use (the unit, controllers) alive until the views are
// gone: on destruction its subviews leave first, then the kept objects go, the last kept first.
class GalleryOwningRoot : public plat::View {
public:
    using View::View;
    ~GalleryOwningRoot() override;
    template <class T>
    T& keep(std::shared_ptr<T> object) {
        T& kept = *object;
        kept_.push_back(std::move(object));
        return kept;
    }

private:
    std::vector<std::shared_ptr<void>> kept_;
};

// A transparent root that, the first time it is in a window, opens a window scene on that window
// and has the screen fill it. When the window goes it lets go of the scene without drawing.
class GalleryStage : public plat::View {
public:
    explicit GalleryStage(const plat::Rect& frame);
    ~GalleryStage() override;
    void didMoveToWindow() override;
    void willMoveToWindow(plat::Window* window) override;

protected:
    virtual void fillScene(plat::WindowScene& scene) = 0;
    // Drops the scene now, for a screen that must close it before its own members go.
    void releaseScene();

private:
    std::unique_ptr<plat::WindowScene> scene_;
};

}  // namespace snapshot

// Pieces the snapshot screens share: the gallery panel palette, titled panels, captions, text in a
// rectangle, parameter look-up by identifier, and a scratch home root so a screen's unit or
// engine never writes into the user's files.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/view/View.h"

#include <memory>
#include <string>

class TZ1Unit;

namespace plat {
class Parameter;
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

// Points $TESSARYN_HOME at a temporary folder when it is unset; the folder is removed at exit.
void galleryUseScratchHome();

}  // namespace snapshot

/*
 * Gives the gallery screens a common palette, text and panel drawing, parameter lookup, a private
 * home folder and root views that manage lifetimes. Panels and captions are small sketch views
 * whose closures draw later, so they carry copies of their text. GalleryOwningRoot takes its views
 * down before the objects they use, and GalleryStage ties a window scene to the time its view
 * spends in a window.
 */
#include "tools/snapshot/GalleryHelpers.h"

#include "audiounit/TZ1Unit.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/SketchView.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace snapshot {

const plat::Color kGalleryPanel = plat::Color::hex(0x202328);
const plat::Color kGalleryEdge = plat::Color::hex(0x2E3239);
const plat::Color kGalleryLegend = plat::Color::hex(0xC8CCD2);
const plat::Color kGalleryDim = plat::Color::hex(0x7C828C);
const plat::Color kGalleryBody = plat::Color::hex(0x2A2D33);
const plat::Color kGalleryDark = plat::Color::hex(0x16181C);
const plat::Color kGalleryLCD = plat::Color::hex(0x0E1012);

// Looks the name up on each call and falls back to the legend colour when no such colour is found.
plat::Color galleryMainColor() { return plat::Color::named("mainColor").value_or(kGalleryLegend); }
plat::Color galleryAccentColor() { return plat::Color::named("accentColor").value_or(kGalleryLegend); }

void galleryText(plat::DrawingContext& ctx, const std::string& s, const plat::Rect& r, const plat::Font& font,
                 const plat::Color& color, plat::TextAlignment alignment) {
    plat::TextAttributes a;
    a.font = font;
    a.color = color;
    a.paragraph = plat::ParagraphStyle{alignment};
    plat::AttributedString(s, a).drawInRect(ctx, r);
}

// The returned box has its own coordinates, and the title fills them down to 8 + 18 = 26, so
// callers place their content below that.
std::shared_ptr<plat::View> galleryPanel(plat::View& root, const plat::Rect& frame, const std::string& title) {
    auto box = std::make_shared<plat::View>(frame);
    box->setBackgroundColor(kGalleryPanel);
    box->setCornerRadius(6);
    box->setBorder(1, kGalleryEdge);
    root.addSubview(box);
    box->addSubview(std::make_shared<SketchView>(plat::Rect{12, 8, frame.width() - 24, 18},
                                                 [title](plat::DrawingContext& ctx, const plat::Rect& b) {
                                                     galleryText(ctx, title, b,
                                                                 plat::Font::systemFont(13, plat::FontWeight::semibold),
                                                                 kGalleryLegend);
                                                 }));
    return box;
}

void galleryCaption(plat::View& box, const plat::Rect& r, const std::string& s, plat::TextAlignment alignment) {
    box.addSubview(std::make_shared<SketchView>(r, [s, alignment](plat::DrawingContext& ctx, const plat::Rect& b) {
        galleryText(ctx, s, b, plat::Font::systemFont(9, plat::FontWeight::medium), kGalleryDim, alignment);
    }));
}

// Returns the first match, or null when there is none. The unit must already have its parameter
// tree.
plat::Parameter* galleryParameter(TZ1Unit& unit, const std::string& identifier) {
    for (plat::Parameter* p : unit.parameterTree()->allParameters())
        if (p->identifier() == identifier) return p;
    return nullptr;
}

// A TESSARYN_HOME that is already set wins, which also makes later calls return at once. When no
// folder can be made the variable is left unset.
void galleryUseScratchHome() {
    if (std::getenv("TESSARYN_HOME")) return;
    static std::string root;
    // The first free numbered folder rather than a random name: screens that show a path into the
    // home (the export sheet names its archive) come out the same on every run, while runs side by
    // side still get folders of their own (mkdir takes a name only once).
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    // If folders 1 and 2 are there, mkdir fails with EEXIST twice and 3 is taken. Another error
    // ends the search, since further numbers would most likely fail in the same way.
    for (int n = 1; n <= 1000 && root.empty(); ++n) {
        const std::string candidate = (tmp / ("tessaryn-snapshot-" + std::to_string(n))).string();
        if (::mkdir(candidate.c_str(), 0700) == 0) root = candidate;
        else if (errno != EEXIST) return;
    }
    if (root.empty()) return;
    setenv("TESSARYN_HOME", root.c_str(), 1);
    // root was constructed before this handler is registered, so it is destroyed after the handler
    // runs and can still be read there. The error code keeps remove_all from throwing during exit.
    // A crash skips the handler, and the next run then moves on to a higher number.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
}

// Views go first, newest to oldest, then the kept objects in reverse order of keeping, so a
// control never outlives the unit it is bound to through this root.
GalleryOwningRoot::~GalleryOwningRoot() {
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    while (!kept_.empty()) kept_.pop_back();
}

GalleryStage::GalleryStage(const plat::Rect& frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

GalleryStage::~GalleryStage() = default;

// Makes the scene once for each stay in a window. scene_ is assigned before fillScene runs, so a
// nested call finds it set and returns.
void GalleryStage::didMoveToWindow() {
    if (!window() || scene_) return;
    scene_ = std::make_unique<plat::WindowScene>(*window());
    fillScene(*scene_);
}

// Detaches while the old window is still there, then drops the scene, so that entering a window
// again builds a fresh one.
void GalleryStage::willMoveToWindow(plat::Window* window) {
    if (!window && scene_) {
        scene_->detachFromWindow();
        scene_.reset();
    }
}

// Drops the scene without the detachFromWindow call made above, and does nothing when there is
// none.
void GalleryStage::releaseScene() { scene_.reset(); }

}  // namespace snapshot

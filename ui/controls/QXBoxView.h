// The framed panel that groups controls: a filled or image background, an optional title bar
// with an upper-case title, a frame in one of four styles and connection lines between controls
// placed on it. In routing mode it becomes a modulation-source selector: washed in the routing
// colour, its controls deaf to touches, a touch anywhere reporting the box to its routing
// delegate. Main thread only.
#pragma once

#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/graphics/Path.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QXBoxView;

class QXBoxViewRoutingDelegate {
public:
    virtual ~QXBoxViewRoutingDelegate() = default;
    virtual void boxViewDidSelectModSource(QXBoxView&) {}
};

// The platform's rectangle-corner bits.
namespace QXRectCorner {
enum : std::uint64_t { topLeft = 1, topRight = 2, bottomLeft = 4, bottomRight = 8, allCorners = ~0ull };
}

class QXBoxView : public plat::View {
public:
    // A box shorter than this plus the title font size draws no title.
    static constexpr double kTitleRoom = 28.0;
    static constexpr double kOrientedTitleBarHeight = 16.0;

    explicit QXBoxView(plat::Rect frame = {});

    // --- Title --------------------------------------------------------------------------------
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::optional<plat::Color>& titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<plat::Color> color) { titleColor_ = std::move(color); }
    bool titleHidden() const { return titleHidden_; }
    void setTitleHidden(bool hidden) { titleHidden_ = hidden; }
    // 2: filled bar; 4: tab with a slanted right edge; any other value: text only.
    std::uint64_t titleStyle() const { return titleStyle_; }
    void setTitleStyle(std::uint64_t style) { titleStyle_ = style; }
    float titleBoxHeight() const { return titleBoxHeight_; }
    void setTitleBoxHeight(float height);
    std::int32_t titleBoxWidth() const { return titleBoxWidth_; }
    void setTitleBoxWidth(std::int32_t width) { titleBoxWidth_ = width; }
    float titleFontSize() const { return titleFontSize_; }
    void setTitleFontSize(float size);
    const std::optional<plat::Font>& titleFont() const { return titleFont_; }
    void setTitleFont(std::optional<plat::Font> font) { titleFont_ = std::move(font); }
    // 0: centred; 1: left; any other value: right.
    std::int32_t titleAlignment() const { return titleAlignment_; }
    void setTitleAlignment(std::int32_t alignment) { titleAlignment_ = alignment; }

    // --- Background and frame -------------------------------------------------------------------
    const std::optional<plat::Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<plat::Color> color) { fillColor_ = std::move(color); }
    // 0: fill the box shape; 1: fill the inner rectangle under a sheen; 2: the image; other: none.
    std::int64_t backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(std::int64_t style) { backgroundStyle_ = style; }
    const plat::Image& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(plat::Image image) { backgroundImage_ = std::move(image); }
    // 0: outline; 1: corner marks; 2: bevel; 3: engraved; other: no frame.
    std::int64_t style() const { return style_; }
    void setStyle(std::int64_t style);
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }
    float cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(float radius) { cornerRadius_ = radius; }
    std::uint64_t cornersRounded() const { return cornersRounded_; }
    void setCornersRounded(std::uint64_t corners) { cornersRounded_ = corners; }
    plat::Size insets() const { return insets_; }
    void setInsets(plat::Size insets) { insets_ = insets; }
    float highlightAlpha() const { return highlightAlpha_; }
    void setHighlightAlpha(float alpha) { highlightAlpha_ = alpha; }
    float shadowAlpha() const { return shadowAlpha_; }
    void setShadowAlpha(float alpha) { shadowAlpha_ = alpha; }
    bool supportsOrientation() const { return supportsOrientation_; }
    void setSupportsOrientation(bool on) { supportsOrientation_ = on; }
    bool adjustsTraitsOnOrientation() const { return adjustsTraitsOnOrientation_; }
    void setAdjustsTraitsOnOrientation(bool on) { adjustsTraitsOnOrientation_ = on; }

    // The view's layer shadow.
    void setShadowColor(const plat::Color& color);
    void setShadowOffset(plat::Size offset);
    void setShadowRadius(double radius);
    void setShadowOpacity(double opacity);

    // --- Connections -----------------------------------------------------------------------------
    const std::vector<std::weak_ptr<plat::View>>& connectedControls() const { return connectedControls_; }
    void setConnectedControls(std::vector<std::weak_ptr<plat::View>> controls);
    const std::optional<plat::Color>& connectionColor() const { return connectionColor_; }
    void setConnectionColor(std::optional<plat::Color> color) { connectionColor_ = std::move(color); }
    float connectionLineWidth() const { return connectionLineWidth_; }
    void setConnectionLineWidth(float width) { connectionLineWidth_ = width; }
    std::shared_ptr<plat::View> connectionTarget() const { return connectionTarget_.lock(); }
    void setConnectionTarget(const std::shared_ptr<plat::View>& target) { connectionTarget_ = target; }
    // The segments the connection lines of connectedControls draw now, in the box's coordinates.
    std::vector<std::pair<plat::Point, plat::Point>> connectionSegments() const;

    // --- Routing --------------------------------------------------------------------------------
    bool routingModeEnabled() const { return routingMode_; }
    // On, the box's direct subviews stop taking touches; off, they all take them again.
    void setRoutingModeEnabled(bool enabled);
    const std::string& routingSourceIdentifier() const { return routingSourceIdentifier_; }
    void setRoutingSourceIdentifier(std::string s) { routingSourceIdentifier_ = std::move(s); }
    QXBoxViewRoutingDelegate* routingDelegate() const { return routingDelegate_; }
    void setRoutingDelegate(QXBoxViewRoutingDelegate* d) { routingDelegate_ = d; }
    const std::optional<plat::Color>& routingModeColor() const { return routingModeColor_; }
    void setRoutingModeColor(std::optional<plat::Color> color) { routingModeColor_ = std::move(color); }

    // --- Geometry and traits -------------------------------------------------------------------
    void setFrame(const plat::Rect& frame);
    void setBounds(const plat::Rect& bounds);
    // The cached outline (none until the first drawing after creation or a resize).
    const std::optional<plat::Path>& boxPath() const { return boxPath_; }
    // Told by the owner's controller: a change into compact height halves the corner radius and
    // the title metrics, every time.
    void traitCollectionDidChange(const plat::TraitCollection& previous, const plat::TraitCollection& current);

    static const plat::Gradient& highlightGradient();
    static const plat::Gradient& highlightGradient2();

    // A tint set on the box redraws it; an inherited change alone does not.
    void setTintColor(std::optional<plat::Color> color);
    void tintColorDidChange() override {}
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;

protected:
    // The box is a blit of its cached picture wherever the picture lands on whole pixels.
    bool drawsInPlace(const plat::DrawingContext& ctx) const override;
    plat::Rect opaqueContentRect() const override;

private:
    void drawBox(plat::DrawingContext& ctx, const plat::Color& tint, const plat::Color& titleColor,
                 const std::vector<std::pair<plat::Point, plat::Point>>& segments);

    std::string title_;
    std::optional<plat::Color> titleColor_;
    bool titleHidden_ = false;
    std::uint64_t titleStyle_ = 0;
    float titleBoxHeight_ = 22.0f;
    std::int32_t titleBoxWidth_ = 0;
    float titleFontSize_ = 12.0f;
    std::optional<plat::Font> titleFont_;
    std::int32_t titleAlignment_ = 0;
    std::optional<plat::Color> fillColor_;
    std::int64_t backgroundStyle_ = 0;
    plat::Image backgroundImage_;
    std::int64_t style_ = 0;
    float lineWidth_ = 1.0f;
    float cornerRadius_ = 3.0f;
    std::uint64_t cornersRounded_ = 0;
    plat::Size insets_{};
    float highlightAlpha_ = 0.0f;
    float shadowAlpha_ = 0.0f;
    bool supportsOrientation_ = false;
    bool adjustsTraitsOnOrientation_ = false;
    std::vector<std::weak_ptr<plat::View>> connectedControls_;
    std::optional<plat::Color> connectionColor_;
    float connectionLineWidth_ = 0.0f;
    std::weak_ptr<plat::View> connectionTarget_;
    bool routingMode_ = false;
    std::string routingSourceIdentifier_;
    QXBoxViewRoutingDelegate* routingDelegate_ = nullptr;
    std::optional<plat::Color> routingModeColor_;
    std::optional<plat::Path> boxPath_;
    plat::Rect boxPathBounds_;
};

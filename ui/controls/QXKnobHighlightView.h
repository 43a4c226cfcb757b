// The top layer of the modern knob: the cap disc and rim, the cap mask and the pointer turned by
// the knob's angle, the colours of the editor modes and, in mapping mode, the mapped controller
// number. Only this layer redraws when the value changes; the knob's body is a cached picture.
// Setting a property does not redraw: the owner asks. Main thread only.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QXKnobHighlightView : public plat::View {
public:
    // setCapMask with this type stores the image for every knob type 0 to 7.
    static constexpr int kAllKnobTypes = 8;

    explicit QXKnobHighlightView(plat::Rect frame = {}) : plat::View(frame) {}

    double rotation() const { return rotation_; }
    void setRotation(double r) { rotation_ = r; }
    std::int64_t topStyle() const { return topStyle_; }
    void setTopStyle(std::int64_t s) { topStyle_ = s; }
    float topCapRadius() const { return topCapRadius_; }
    void setTopCapRadius(float r) { topCapRadius_ = r; }
    const std::optional<plat::Color>& baseColor() const { return baseColor_; }
    void setBaseColor(std::optional<plat::Color> c) { baseColor_ = c; }
    int type() const { return type_; }
    void setType(int t) { type_ = t; }
    double highlightAlpha() const { return highlightAlpha_; }
    void setHighlightAlpha(double a) { highlightAlpha_ = a; }
    bool infoModeEnabled() const { return infoMode_; }
    void setInfoModeEnabled(bool on) { infoMode_ = on; }
    bool routingModeEnabled() const { return routingMode_; }
    void setRoutingModeEnabled(bool on) { routingMode_ = on; }
    bool mappingModeEnabled() const { return mappingMode_; }
    void setMappingModeEnabled(bool on) { mappingMode_ = on; }
    const std::optional<plat::Color>& routingModeColor() const { return routingModeColor_; }
    void setRoutingModeColor(std::optional<plat::Color> c) { routingModeColor_ = c; }
    const std::optional<plat::Color>& mappingModeColor() const { return mappingModeColor_; }
    void setMappingModeColor(std::optional<plat::Color> c) { mappingModeColor_ = c; }
    std::int32_t mappingAddress() const { return mappingAddress_; }
    void setMappingAddress(std::int32_t a) { mappingAddress_ = a; }
    // A value name shown in the cap below its centre (nothing when empty, and not in mapping mode).
    const std::string& capText() const { return capText_; }
    void setCapText(std::string text) { capText_ = std::move(text); }
    static constexpr double kCapTextSize = 9.0;
    const plat::Image& knobMask() const { return knobMask_; }
    void setKnobMask(plat::Image image) { knobMask_ = std::move(image); }

    void setCapMask(const plat::Image& image, int type);
    // The mask stored for a type; the null image when none.
    plat::Image capMask(int type) const;
    bool hasCapImages() const { return capImages_.has_value(); }

    // The cap's radius R (before the rim) for a drawing width.
    double capRadius(double width) const;
    // The controller number text shown in mapping mode ("--" for none and for controller 0).
    std::string mappingText() const;

    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;
    bool drawsInPlace(const plat::DrawingContext& ctx) const override;

    static const plat::Gradient& mainGradient();
    static const plat::Gradient& detailGradient();
    static const plat::Gradient& highlightGradient();
    static plat::Gradient radialGradient();

private:
    const plat::Image& capMaskRef(int type) const;
    void drawLayers(plat::DrawingContext& ctx, const plat::Rect& rect);

    double rotation_ = 0.0;
    std::int64_t topStyle_ = 0;
    float topCapRadius_ = 0.0f;
    std::optional<plat::Color> baseColor_;
    int type_ = 0;
    double highlightAlpha_ = 0.0;
    bool infoMode_ = false, routingMode_ = false, mappingMode_ = false;
    std::optional<plat::Color> routingModeColor_, mappingModeColor_;
    std::int32_t mappingAddress_ = 0;
    std::string capText_;
    plat::Image knobMask_;
    std::optional<std::map<int, plat::Image>> capImages_;
    std::optional<double> drawnRotation_;
};

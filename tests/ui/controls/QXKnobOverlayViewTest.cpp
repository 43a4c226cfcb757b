// The drag overlay's level mark and text.
#include "ui/controls/QXKnobOverlayView.h"

#include "ui/controls/QXLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The contrast ratio of two colours as legibility guidelines reckon it: 1 (none) to 21.
double contrast(const plat::Color& a, const plat::Color& b) {
    const auto lum = [](const plat::Color& c) {
        const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(QXKnobOverlayViewTest, ValuePlacesTheMarkFromTheTopAndShowsThePercent) {
    QXKnobOverlayView overlay({0, 0, 25, 100});
    EXPECT_EQ(overlay.textLabel().text(), std::string("0"));
    EXPECT_EQ(overlay.indicator().frame().height(), 5);
    struct Case {
        float value;
        double y;
        const char* text;
    };
    for (const Case& c : {Case{0.25f, 75, "25%"}, Case{1.0f, 0, "100%"}, Case{0.0f, 100, "0%"}, Case{0.756f, 24.4, "76%"}}) {
        overlay.setValue(c.value);
        EXPECT_NEAR(overlay.indicator().center().y, c.y, 1e-4);
        EXPECT_EQ(overlay.textLabel().text(), std::string(c.text));
    }
    EXPECT_EQ(overlay.backgroundColor(), overlay.tintColor());
}

// The percent reads on the bar and where the mark passes under it.
TEST(QXKnobOverlayViewTest, ThePercentStandsOutFromTheBarAndTheMark) {
    QXKnobOverlayView overlay({0, 0, 25, 52});
    ASSERT_TRUE(overlay.backgroundColor());
    ASSERT_TRUE(overlay.indicator().backgroundColor());
    const plat::Color text = overlay.textLabel().textColor();
    EXPECT_GE(contrast(text, *overlay.backgroundColor()), 4.5);
    EXPECT_GE(contrast(text, *overlay.indicator().backgroundColor()), 4.5);
}

}  // namespace

// The drag overlay's level mark and text.
#include "ui/controls/QXKnobOverlayView.h"

#include "ui/controls/QXLabel.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace

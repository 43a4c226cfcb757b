// The drag overlay's level mark and text.
#include "ui/controls/QXKnobOverlayView.h"

#include "ui/controls/QXLabel.h"

#include <gtest/gtest.h>

namespace {

TEST(QXKnobOverlayViewTest, ValuePlacesTheMarkFromTheTopAndShowsTheNumber) {
    QXKnobOverlayView overlay({0, 0, 25, 100});
    EXPECT_EQ(overlay.textLabel().text(), std::string("0"));
    EXPECT_EQ(overlay.indicator().frame().height(), 5);
    struct Case {
        float value;
        double y;
        const char* text;
    };
    for (const Case& c : {Case{0.25f, 75, "0.250000"}, Case{1.0f, 0, "1.000000"}, Case{0.0f, 100, "0.000000"}}) {
        overlay.setValue(c.value);
        EXPECT_DOUBLE_EQ(overlay.indicator().center().y, c.y);
        EXPECT_EQ(overlay.textLabel().text(), std::string(c.text));
    }
    EXPECT_EQ(overlay.backgroundColor(), overlay.tintColor());
}

}  // namespace

// The product editor as the application shows it: scaled to the window, on the desktop.
#include "tests/app/AppTestSupport.h"

#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXModernKnob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class AppEditorScreens : public app_test::AppFixture {};

}  // namespace

// The wave selectors keep their wave pictures around the dial in the scaled editor: the pictures
// fit the scale, so none of them moves into the cap.
TEST_F(AppEditorScreens, WaveKnobsShowTheirPicturesAroundTheDial) {
    launchAndCloseWhatsNew();
    app.window->snapshot();
    int waves = 0;
    for (QXModernKnob* k : onScreen<QXModernKnob>()) {
        if (k->parameterIdentifier() != "oscWave" && k->parameterIdentifier() != "osc2Wave") continue;
        ++waves;
        ASSERT_NE(k->knobHighlightView(), nullptr);
        EXPECT_LT(k->contentScaleFactor(), app.window->window().scale()) << "the editor is scaled down";
        EXPECT_EQ(k->knobHighlightView()->capText(), "") << k->parameterIdentifier() << ": the pictures stand on the scale";
    }
    EXPECT_EQ(waves, 2);
}

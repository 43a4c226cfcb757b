// The value lists of the product editor's displays, as a musician opens them: a click on a display
// of a stepped parameter opens the list of its values beside it, and a chosen row sets the value.
#include "tests/app/AppTestSupport.h"

#include "ui/controls/QXLCDControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class AppValueLists : public app_test::AppFixture {
protected:
    // The editor's page button with the title (the highest on screen: the keyboard's range
    // buttons carry numbers too).
    plat::Button* pageButton(const std::string& title) const {
        plat::Button* highest = nullptr;
        for (plat::Button* b : onScreen<plat::Button>(
                 [&](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == title; }))
            if (!highest || centre(*b).y < centre(*highest).y) highest = b;
        return highest;
    }
    QXLCDControl* display(const std::string& identifier) const {
        const auto found =
            onScreen<QXLCDControl>([&](QXLCDControl& l) { return l.parameterIdentifier() == identifier; });
        return found.empty() ? nullptr : found.front();
    }
};

// Page 2, MIDI OUTPUT: NOTE SRC and a CC channel open their lists; choosing a row sets the unit's
// parameter and the display follows; the list closes.
TEST_F(AppValueLists, MIDIOutputDisplaysOpenTheirValueLists) {
    launchAndCloseWhatsNew();
    tap(pageButton("2"));
    const struct {
        const char* identifier;
        int row;
    } cases[] = {{"midiOutNoteSource", 2}, {"midiOutEnv1Channel", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        QXLCDControl* lcd = display(c.identifier);
        ASSERT_NE(lcd, nullptr);
        plat::Parameter* parameter = lcd->auParameter();
        ASSERT_NE(parameter, nullptr);
        const std::string text = parameter->hasValueStrings()
                                     ? parameter->valueStrings()[static_cast<std::size_t>(c.row)]
                                     : std::to_string(static_cast<int>(parameter->minValue()) + c.row);
        tap(lcd);
        shot(std::string("value_list_") + c.identifier);
        ASSERT_NE(cell(text), nullptr) << "the list shows " << text;
        tapCell(text);
        EXPECT_EQ(cell(text), nullptr) << "the list closed";
        EXPECT_EQ(parameter->value(), parameter->minValue() + c.row);
        EXPECT_EQ(lcd->value(), parameter->minValue() + c.row);
    }
}

}  // namespace

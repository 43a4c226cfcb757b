// The application's keyboard as its tests play it: what the keyboard hands the unit, heard as text,
// and the rows of KEYBOARD SETUP chosen by their buttons.
#pragma once

#include "tests/app/AppTestSupport.h"

#include "ui/controls/QXLCDControl.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace app_test {

class KeyboardFixture : public AppFixture {
protected:
    // Every message the keyboard hands the unit, as text ("91 3c 7f"), passed on unchanged.
    void listen(QXKeyboardView& kb) {
        QXKeyboardView::MIDIBlock unit = kb.midiBlock;
        ASSERT_TRUE(unit);
        kb.midiBlock = [this, unit](plat::EventSampleTime time, std::uint8_t cable, std::int64_t length,
                                    const std::uint8_t* bytes) {
            std::string text;
            for (std::int64_t i = 0; i < length; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
                text += byte;
            }
            heard.push_back(text);
            return unit(time, cable, length, bytes);
        };
    }
    static int channelOf(const std::string& m) { return std::stoi(m.substr(1, 1), nullptr, 16); }

    // The button of a KEYBOARD SETUP row ("LAYOUT", "ROWS", "STRIP") with the title.
    plat::Button* setupButton(const std::string& row, const std::string& title) const {
        // "OCTAVES" names the range beside the keys too, whose buttons sit below it.
        for (plat::Label* legend : onScreen<plat::Label>([&](plat::Label& l) { return l.text() == row; })) {
            const double y = centre(*legend).y;
            const auto found = onScreen<plat::Button>([&](plat::Button& b) {
                return b.titleForState(plat::ControlState::normal).value_or("") == title && std::fabs(centre(b).y - y) < 13;
            });
            if (!found.empty()) return found.front();
        }
        return nullptr;
    }
    plat::Button* highestButton(const std::string& title) const {
        const auto found = onScreen<plat::Button>(
            [&](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == title; });
        plat::Button* highest = nullptr;
        for (plat::Button* b : found)
            if (!highest || centre(*b).y < centre(*highest).y) highest = b;
        return highest;
    }
    // KEYBOARD SETUP opened, each (row, title) chosen, and closed again.
    void setUp(const std::vector<std::pair<std::string, std::string>>& choices) {
        tapButton("KEYBOARD SETUP");
        for (const auto& [row, title] : choices) {
            SCOPED_TRACE(row + " " + title);
            tap(setupButton(row, title));
        }
        tapButton("KEYBOARD SETUP");
    }
    // SETTINGS opened, DEFAULT chosen and its channel display dragged up until it reads the channel;
    // the settings are left open.
    void chooseDefaultChannel(const std::string& text) {
        tapButton("SETTINGS");
        tap(highestButton("DEFAULT"));
        const auto channel = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.minValue() == 0 && l.maxValue() == 16; });
        ASSERT_EQ(channel.size(), 1u);
        plat::Point p = centre(*channel.front());
        app.window->touchDown(5, p);
        for (int i = 0; i < 300 && channel.front()->valueText() != text; ++i) {
            p.y -= 1;
            app.window->touchMove(5, p);
        }
        app.window->touchUp(5, p);
        wait(0.3);
        ASSERT_EQ(channel.front()->valueText(), text);
    }
    // The keys a finger reaches, lowest note first.
    std::vector<QXKeyboardKey*> playableKeys(QXKeyboardView& kb) const {
        std::vector<QXKeyboardKey*> keys;
        for (const auto& k : kb.keys())
            if (!k->isHidden() && reachable(*k)) keys.push_back(k.get());
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->note < b->note; });
        return keys;
    }

    std::vector<std::string> heard;
};

}  // namespace app_test

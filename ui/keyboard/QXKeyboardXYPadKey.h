// An XY surface of the keyboard: the finger's position is the output. The keyboard view reads
// trackingPoint at each movement report and turns it into two controller values, a scale note
// with slide, or mod wheel and pitch bend. A cross of two glowing lines follows the finger; a
// latched pad stays where the finger left it, any other springs to a rest position on release.
// Main thread only.
#pragma once

#include "ui/keyboard/QXKeyboardKey.h"

#include <memory>
#include <optional>
#include <string>

class QXKeyboardXYPadKey : public QXKeyboardKey {
public:
    // 0: two controllers (xCC from x, yCC from y); 1: plays like a key; 2: mod wheel from x and
    // pitch bend from y. Other values act as 0 here.
    int type = 0;
    // Lifting the finger leaves the pad where it is.
    bool isLatched = false;
    std::optional<std::string> xLabel, yLabel;

    explicit QXKeyboardXYPadKey(plat::Rect frame = {});

    plat::View* verticalLine() const { return verticalLine_.get(); }
    plat::View* horizontalLine() const { return horizontalLine_.get(); }

    void tintColorDidChange() override;
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;

    // Moves the cross to trackingPoint; a coordinate outside the pad leaves its line in place.
    void _updateLines();

    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    static bool hasXYTexture();
    static void dropXYTexture();

    static constexpr double kLineInset = 5.0;
    static constexpr double kLineThickness = 2.0;
    // Bottom-left rest point: (0, height - kRestInset).
    static constexpr double kRestInset = 10.0;

private:
    void _drawXYTexture();
    void _styleLine(plat::View& line);

    std::shared_ptr<plat::View> verticalLine_, horizontalLine_;
};

#include "platform/ui/controller/NavigationBar.h"

#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/DrawingContext.h"

#include <cmath>

namespace plat {

NavigationBar::NavigationBar() : View({0, 0, 320, kHeight}) {}

void NavigationBar::setBarStyle(int style) {
    barStyle_ = style;
    setNeedsDisplay();
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
    barTint_ = color;
    setNeedsDisplay();
}

void NavigationBar::show(const std::string& title, const std::vector<std::shared_ptr<BarButtonItem>>& left,
                         const std::vector<std::shared_ptr<BarButtonItem>>& right, const std::string& backTitle) {
    title_ = title;
    for (auto& v : left_) v->removeFromSuperview();
    for (auto& v : right_) v->removeFromSuperview();
    left_.clear();
    right_.clear();
    back_.reset();
    if (!backTitle.empty()) {
        back_ = std::make_shared<BarButtonItem>("\u2039 " + backTitle, BarButtonItemStyle::plain,
                                                [this](BarButtonItem&) {
                                                    if (backAction_) backAction_();
                                                });
        left_.push_back(std::make_shared<BarItemView>(back_));
    }
    for (auto& item : left) left_.push_back(std::make_shared<BarItemView>(item));
    for (auto& item : right) right_.push_back(std::make_shared<BarItemView>(item));
    for (auto& v : left_) addSubview(v);
    for (auto& v : right_) addSubview(v);
    setNeedsLayout();
    setNeedsDisplay();
}

std::vector<BarItemView*> NavigationBar::itemViews() const {
    std::vector<BarItemView*> views;
    for (auto& v : left_) views.push_back(v.get());
    for (auto& v : right_) views.push_back(v.get());
    return views;
}

void NavigationBar::layoutSubviews() {
    const Rect b = bounds();
    double x = 4.0;
    for (auto& v : left_) {
        const double w = v->sizeThatFits(b.size).width;
        v->setFrame({x, 0, w, b.height()});
        x += w;
    }
    x = b.width() - 4.0;
    for (auto& v : right_) {
        const double w = v->sizeThatFits(b.size).width;
        x -= w;
        v->setFrame({x, 0, w, b.height()});
    }
}

void NavigationBar::draw(DrawingContext& ctx, const Rect&) {
    const Rect b = bounds();
    ctx.setFillColor(barTint_.value_or(BarColors::background(barStyle_)));
    ctx.fillRect(b);
    ctx.setFillColor(BarColors::edge());
    ctx.fillRect({0, b.height() - 1, b.width(), 1});
    TextAttributes a;
    a.font = Font::systemFont(13, FontWeight::semibold);
    a.color = BarColors::legend();
    ParagraphStyle p;
    p.alignment = TextAlignment::center;
    p.lineBreakMode = LineBreakMode::truncateTail;
    a.paragraph = p;
    const AttributedString text(title_, a);
    const double h = text.size().height;
    // The title keeps clear of the widest side so it stays centred.
    double side = 0;
    for (auto& v : left_) side = std::max(side, v->frame().maxX());
    for (auto& v : right_) side = std::max(side, b.width() - v->frame().minX());
    const double w = std::max(0.0, b.width() - 2 * side - 8);
    text.drawInRect(ctx, {std::round((b.width() - w) / 2), std::round((b.height() - h) / 2), w, h});
}

}  // namespace plat

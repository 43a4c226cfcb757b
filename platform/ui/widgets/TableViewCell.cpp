/*
 * Builds, lays out and paints one table row. The setters only store state and ask for a layout or
 * a redraw. layoutSubviews() then divides the width between the editing indent, the content view
 * and the accessory, and draw() paints fill, separator, selection circle and accessory beneath the
 * subviews. Selected, highlighted, editing and selection-control state together decide the look,
 * through a condition that updateLabels() and draw() both evaluate. The two copies must stay
 * alike, or label colours stop matching the fill behind them.
 */
#include "platform/ui/widgets/TableViewCell.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

constexpr double kImageGap = 10.0;
constexpr double kSelectionCircle = 18.0;

}  // namespace

// Only the non-default styles create a detail label, so code that touches detail_ must check the
// style or the pointer first. The content view is not opaque because the cell paints its selection
// fill behind it.
TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(widgetColor("panel"));
    content_ = std::make_shared<View>();
    content_->setOpaque(false);
    addSubview(content_);
    image_ = std::make_shared<ImageView>();
    image_->setContentMode(ContentMode::scaleAspectFit);
    content_->addSubview(image_);
    text_ = std::make_shared<Label>();
    content_->addSubview(text_);
    if (style_ != TableViewCellStyle::defaultStyle) {
        detail_ = std::make_shared<Label>();
        detail_->setTextColor(widgetColor("dimLegend"));
        if (style_ == TableViewCellStyle::value1) detail_->setTextAlignment(TextAlignment::right);
        if (style_ == TableViewCellStyle::value2) {
            text_->setTextAlignment(TextAlignment::right);
            text_->setTextColor(widgetColor("mainColor"));
            text_->setFont(Font::systemFont(11.0, FontWeight::semibold));
        }
        if (style_ == TableViewCellStyle::subtitle) detail_->setFont(Font::systemFont(9.0));
        content_->addSubview(detail_);
    }
    updateLabels();
}

void TableViewCell::setAccessoryType(TableViewCellAccessory type) {
    accessory_ = type;
    setNeedsLayout();
    setNeedsDisplay();
}

// Passing null removes the present view and brings the accessory type back, since accessoryRect()
// and draw() consult the type only while no view is set.
void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
    selectionStyle_ = style;
    updateLabels();
    setNeedsDisplay();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    // Index 0 keeps the view behind the content. A selected background already present moves up to
    // index 1, so it stays above this one whichever of the two is set first.
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    if (selectedBackgroundView_) insertSubview(selectedBackgroundView_, backgroundView_ ? 1 : 0);
    // A new view has to be hidden at once on an unselected row, and labels on a selected row must
    // leave their highlighted colour because the accent fill is no longer drawn.
    updateLabels();
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool) {
    if (selected == selected_) return;
    selected_ = selected;
    updateLabels();
    setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    updateLabels();
    setNeedsDisplay();
}

void TableViewCell::setEditing(bool editing, bool) {
    if (editing == editing_) return;
    editing_ = editing;
    // The layout pass does more than move the content: it also runs updateLabels(), which is how
    // the label colours learn that editing changed.
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setShowsSelectionControl(bool on) {
    if (on == selectionControl_) return;
    selectionControl_ = on;
    setNeedsLayout();
    setNeedsDisplay();
}

// Stores the offset without asking for a layout or redraw. Negative and non-finite values become
// 0, so -12 or NaN reads back as a row at rest.
void TableViewCell::setSwipeOffset(double offset) { swipe_ = std::isfinite(offset) ? std::max(0.0, offset) : 0.0; }

void TableViewCell::prepareForReuse() {
    // Goes through the virtual setters, so a subclass that overrides them sees the reset as well.
    // Text, image, accessory and editing state keep the former row's values and must be set again
    // for the new row.
    setSelected(false);
    setHighlighted(false);
    swipe_ = 0.0;
    setAlpha(1.0);
}

// Labels turn to their highlighted colour on the accent while the row shows selected.
void TableViewCell::updateLabels() {
    // The accent look gives way to a selected background view of the cell's own, and to the
    // selection circle, which shows the state by itself while editing.
    const bool lit = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::none &&
                     !selectedBackgroundView_ && !(editing_ && selectionControl_);
    for (Label* l : {text_.get(), detail_.get()}) {
        if (!l) continue;
        // Fills in a default only where none is set, so a highlighted colour chosen by the cell's
        // user survives later updates.
        if (!l->highlightedTextColor()) l->setHighlightedTextColor(widgetColor("background"));
        l->setHighlighted(lit);
    }
    if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
}

Rect TableViewCell::accessoryRect() const {
    const Rect b = bounds();
    if (accessoryView_) {
        const Size s = accessoryView_->bounds().size;
        // A view of one's own keeps its size and is centred vertically, 8 points from the right
        // edge: 20 points wide in a 320 point row, it starts at 292.
        return {b.maxX() - kMargin / 2.0 - s.width, b.midY() - s.height / 2.0, s.width, s.height};
    }
    if (accessory_ == TableViewCellAccessory::none) return {};
    // The combined accessory needs two slots, 56 points instead of 28. In a 320 point row its
    // strip starts at 260, a single one at 288. The strip takes the full row height.
    const double w = accessory_ == TableViewCellAccessory::detailDisclosureButton ? 2.0 * kAccessoryWidth : kAccessoryWidth;
    return {b.maxX() - w - 4.0, b.y(), w, b.height()};
}

void TableViewCell::layoutSubviews() {
    const Rect b = bounds();
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
    const double indent = editing_ && selectionControl_ ? kEditingIndent : 0.0;
    const Rect accessory = accessoryRect();
    const double right = accessory.isEmpty() ? b.maxX() : accessory.minX();
    if (accessoryView_) accessoryView_->setFrame(accessory);
    // Content ends where the accessory begins. The clamp keeps the width from going negative when
    // the indent and a wide accessory leave no room.
    content_->setFrame({b.x() + indent, b.y(), std::max(0.0, right - b.x() - indent), b.height()});
    updateLabels();

    const Rect c = content_->bounds();
    double x = kMargin;
    const Image image = image_->image();
    if (image) {
        // The image gets a square box no larger than its longer side, so small images are not
        // enlarged. In a 44 point row a 64 by 48 image gets 36 points and a 16 by 16 one gets 16.
        const double side = std::min(c.height() - 8.0, std::max(image.size().width, image.size().height));
        image_->setFrame({x, c.midY() - side / 2.0, side, side});
        x += side + kImageGap;
    }
    image_->setHidden(!image);
    // Without an accessory the text keeps the full right margin: 320 - 16 - 16 = 288. Beside a
    // chevron the content is 288 wide and 4 points suffice, giving 268.
    const double w = std::max(0.0, c.width() - x - (accessory.isEmpty() ? kMargin : 4.0));
    const double line = text_->font().lineHeight() + 2.0;
    switch (style_) {
        case TableViewCellStyle::defaultStyle: text_->setFrame({x, c.y(), w, c.height()}); break;
        case TableViewCellStyle::value1: {
            // The detail keeps its natural width up to half the row; the title takes the rest.
            const double dw = std::min(w / 2.0, detail_->sizeThatFits({}).width);
            detail_->setFrame({x + w - dw, c.y(), dw, c.height()});
            // With 288 points to share and a detail 200 wide, the detail is cut to 144 and the
            // title gets 288 - 144 - 8 = 136.
            text_->setFrame({x, c.y(), std::max(0.0, w - dw - 8.0), c.height()});
            break;
        }
        case TableViewCellStyle::value2: {
            // The title column is fixed at 80 points where there is room, so details line up from
            // row to row. Of 288 points the detail gets 200.
            const double tw = std::min(w, 80.0);
            text_->setFrame({x, c.y(), tw, c.height()});
            detail_->setFrame({x + tw + 8.0, c.y(), std::max(0.0, w - tw - 8.0), c.height()});
            break;
        }
        case TableViewCellStyle::subtitle: {
            const double dl = detail_->font().lineHeight() + 2.0;
            // Centres both lines as one block, or the title alone when the detail is empty. With
            // lines of 16 and 13 points in a 44 point row, the top is 7.5, or 14 without a detail.
            const double top = c.midY() - (line + (detail_->text().empty() ? 0.0 : dl)) / 2.0;
            text_->setFrame({x, top, w, line});
            detail_->setFrame({x, top + line, w, dl});
            break;
        }
    }
}

void TableViewCell::draw(DrawingContext& context, const Rect&) {
    const Rect b = bounds();
    const bool showSelected = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::none &&
                              !selectedBackgroundView_ && !(editing_ && selectionControl_);
    if (showSelected) {
        // A row that is pressed but not yet selected gets a half-strength fill, which tells it
        // apart from a selected one.
        context.setFillColor(tintColor().withAlpha(highlighted_ && !selected_ ? 0.5 : kWidgetSelectedFillAlpha));
        context.fillRect(b);
    }
    // The separator under the row, from the text's margin (a selected row's fill covers it).
    if (!showSelected) {
        context.setFillColor(widgetColor("panelEdge"));
        context.fillRect({b.x() + kMargin, b.maxY() - 1.0, b.width() - kMargin, 1.0});
    }
    const Color ink = showSelected ? widgetColor("background") : widgetColor("dimLegend");
    if (editing_ && selectionControl_) {
        // Spans 12 to 30 points from the left, inside the 36 point indent that layoutSubviews()
        // leaves free, so it cannot run into the content.
        const Rect circle{kMargin - 4.0, b.midY() - kSelectionCircle / 2.0, kSelectionCircle, kSelectionCircle};
        context.setLineWidth(1.5);
        if (selected_) {
            context.setFillColor(tintColor());
            context.fillEllipse(circle);
            context.setStrokeColor(widgetColor("background"));
            context.setLineCap(LineCap::round);
            context.setLineJoin(LineJoin::round);
            context.beginPath();
            context.moveTo({circle.x() + 5.0, circle.midY()});
            context.addLineTo({circle.x() + 8.0, circle.midY() + 3.5});
            context.addLineTo({circle.x() + 13.5, circle.midY() - 3.5});
            context.strokePath();
        } else {
            context.setStrokeColor(widgetColor("dimLegend"));
            // The inset is half the line width, which keeps the ring's outer edge on the same
            // circle as the filled state.
            context.strokeEllipse(circle.insetBy(0.75, 0.75));
        }
    }
    // An accessory view is a subview and draws itself. Returning before the state is saved leaves
    // nothing to restore.
    if (accessoryView_ || accessory_ == TableViewCellAccessory::none) return;
    const Rect a = accessoryRect();
    context.saveGState();
    context.setLineWidth(1.5);
    context.setLineCap(LineCap::round);
    context.setLineJoin(LineJoin::round);
    auto chevron = [&](double cx) {
        context.setStrokeColor(ink);
        context.beginPath();
        context.moveTo({cx - 2.5, a.midY() - 5.0});
        context.addLineTo({cx + 2.5, a.midY()});
        context.addLineTo({cx - 2.5, a.midY() + 5.0});
        context.strokePath();
    };
    auto info = [&](double cx) {
        const Color c = showSelected ? widgetColor("background") : tintColor();
        context.setStrokeColor(c);
        context.strokeEllipse({cx - 8.0, a.midY() - 8.0, 16.0, 16.0});
        context.setFillColor(c);
        context.fillEllipse({cx - 1.0, a.midY() - 5.0, 2.0, 2.0});
        context.fillRect({cx - 0.75, a.midY() - 1.5, 1.5, 6.0});
    };
    switch (accessory_) {
        case TableViewCellAccessory::disclosureIndicator: chevron(a.midX()); break;
        case TableViewCellAccessory::detailButton: info(a.midX()); break;
        case TableViewCellAccessory::detailDisclosureButton:
            // Each glyph is centred in its own 28 point slot: the info button at 14 points into
            // the strip, the chevron at 42.
            info(a.x() + kAccessoryWidth / 2.0);
            chevron(a.x() + kAccessoryWidth * 1.5);
            break;
        case TableViewCellAccessory::checkmark:
            context.setStrokeColor(showSelected ? widgetColor("background") : tintColor());
            context.setLineWidth(2.0);
            context.beginPath();
            context.moveTo({a.midX() - 6.0, a.midY()});
            context.addLineTo({a.midX() - 2.0, a.midY() + 4.5});
            context.addLineTo({a.midX() + 6.0, a.midY() - 5.0});
            context.strokePath();
            break;
        case TableViewCellAccessory::none: break;
    }
    context.restoreGState();
}

}  // namespace plat

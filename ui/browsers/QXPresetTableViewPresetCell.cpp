/*
 * Draws a table row with a star button beside the labels it inherits. A tap on the star is passed
 * on to the delegate, which decides what it means; the row does not flip the star itself. Colours
 * are settled in setSelected, positions in layoutSubviews, and prepareForReuse drops the delegate
 * and resets the star, so both must be set again for the next row.
 */
#include "ui/browsers/QXPresetTableViewPresetCell.h"

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Control.h"

QXPresetTableViewPresetCell::QXPresetTableViewPresetCell(std::string reuseIdentifier)
    : plat::TableViewCell(plat::TableViewCellStyle::value1, std::move(reuseIdentifier)) {
    favButton_ = plat::Button::make(plat::ButtonType::system);
    favButton_->setImage(plat::Image::named("icon_star"));
    // Lifting the finger just off the star counts as a tap too. The handler holds a bare this, so
    // it must not run once the cell is gone.
    favTap_ = favButton_->addTarget(plat::ControlEvent::touchUpInside | plat::ControlEvent::touchUpOutside,
                                    [this](plat::Control&, const plat::Event*) { didTapFavButton(); });
    contentView()->addSubview(favButton_);
    // The row paints its own selection.
    setSelectionStyle(plat::TableViewCellSelectionStyle::none);
}

void QXPresetTableViewPresetCell::didTapFavButton() {
    if (delegate_) delegate_->tableViewCelldidTapFavButton(*this);
}

void QXPresetTableViewPresetCell::setDetailTextColor(plat::Color color) {
    detailColor_ = color;
    // A selected row keeps its dark text: the colour is only stored, and shows when
    // setSelected(false) runs.
    if (detailTextLabel() && !isSelected()) detailTextLabel()->setTextColor(color);
}

void QXPresetTableViewPresetCell::setSelected(bool selected, bool animated) {
    plat::TableViewCell::setSelected(selected, animated);
    const plat::Color tint = tintColor();
    const plat::Color dark = plat::Color::hex(0x16181C);
    if (selected) {
        setBackgroundColor(isEditing() ? tint.withAlpha(0.5) : tint);
        if (textLabel()) textLabel()->setTextColor(dark);
        if (detailTextLabel()) detailTextLabel()->setTextColor(dark);
    } else {
        setBackgroundColor(plat::Color::clear());
        if (textLabel()) textLabel()->setTextColor(plat::Color::lightGray());
        if (detailTextLabel()) detailTextLabel()->setTextColor(detailColor_);
    }
}

void QXPresetTableViewPresetCell::prepareForReuse() {
    plat::TableViewCell::prepareForReuse();
    delegate_ = nullptr;
    favButton_->setHidden(false);
    favButton_->setSelected(false);
}

void QXPresetTableViewPresetCell::layoutSubviews() {
    plat::TableViewCell::layoutSubviews();
    // The star and the detail sit in the content view, which edit mode narrows: measured from
    // its width, they stay inside it.
    const plat::Rect b = contentView() ? contentView()->bounds() : bounds();
    favButton_->setFrame({b.size.width - kStarRightInset, (b.size.height - kStarSize) / 2.0, kStarSize, kStarSize});
    if (plat::Label* detail = detailTextLabel()) {
        plat::Rect f = detail->frame();
        const double left = b.size.width - kDetailLeftInset;
        // Right-aligned, ending before the star.
        f.origin.x = left;
        // At a width of 320, left is 195 and the label gets 320 - 42 - 4 - 195 = 79. The row's
        // width cancels out, so this stays 79 until an inset changes.
        f.size.width = std::max(0.0, b.size.width - kStarRightInset - 4.0 - left);
        detail->setFrame(f);
        detail->setTextAlignment(plat::TextAlignment::right);
    }
}

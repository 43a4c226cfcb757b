/*
 * Draws a category row, with the built-in selection style off and setSelected doing the painting.
 */
#include "ui/browsers/QXPresetTableViewCategoryCell.h"

#include "platform/ui/graphics/Color.h"

QXPresetTableViewCategoryCell::QXPresetTableViewCategoryCell(std::string reuseIdentifier)
    : plat::TableViewCell(plat::TableViewCellStyle::value1, std::move(reuseIdentifier)) {
    setSelectionStyle(plat::TableViewCellSelectionStyle::none);
}

void QXPresetTableViewCategoryCell::setSelected(bool selected, bool animated) {
    plat::TableViewCell::setSelected(selected, animated);
    // Both looks are written out, since a reused cell may still carry the colours of its former
    // state.
    setBackgroundColor(selected ? tintColor() : plat::Color::clear());
    if (textLabel()) textLabel()->setTextColor(selected ? plat::Color::hex(0x16181C) : plat::Color::lightGray());
}

// A category row: the category's title with a disclosure chevron; selection paints it in the
// tint colour with dark text.
#pragma once

#include "platform/ui/widgets/TableViewCell.h"

#include <string>

class QXPresetTableViewCategoryCell : public plat::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CategoryCell";

    // Always the value-1 style, whatever is asked.
    explicit QXPresetTableViewCategoryCell(std::string reuseIdentifier = kReuseIdentifier);

    void setSelected(bool selected, bool animated = false) override;
};

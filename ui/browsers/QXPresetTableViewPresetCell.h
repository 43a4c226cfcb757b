// A preset row: the name on the left, the origin on the right and a star that marks the preset
// as a favourite. Selection paints the row in the tint colour with dark text, the origin too.
#pragma once

#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <memory>
#include <string>

class QXPresetTableViewPresetCell;

// Hears the star of a row.
class QXPresetTableViewCellDelegate {
public:
    virtual ~QXPresetTableViewCellDelegate() = default;
    virtual void tableViewCelldidTapFavButton(QXPresetTableViewPresetCell& cell) = 0;
};

class QXPresetTableViewPresetCell : public plat::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "PresetCell";
    static constexpr double kStarSize = 32.0;
    static constexpr double kStarRightInset = 42.0;
    static constexpr double kDetailLeftInset = 125.0;

    // Always the value-1 style, whatever is asked.
    explicit QXPresetTableViewPresetCell(std::string reuseIdentifier = kReuseIdentifier);

    plat::Button* favButton() const { return favButton_.get(); }
    QXPresetTableViewCellDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetTableViewCellDelegate* delegate) { delegate_ = delegate; }
    void didTapFavButton();
    // The origin's colour on an unselected row; a selected row shows it dark, as the name.
    void setDetailTextColor(plat::Color color);

    void setSelected(bool selected, bool animated = false) override;
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::shared_ptr<plat::Button> favButton_;
    plat::RegistrationToken favTap_;
    QXPresetTableViewCellDelegate* delegate_ = nullptr;
    plat::Color detailColor_ = plat::Color::white(0.5, 1.0);
};

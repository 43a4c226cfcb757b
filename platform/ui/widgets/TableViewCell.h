// One row of a table: a content view holding an image, a text label and, by style, a detail
// label (value 1: on the right, dimmed; subtitle: below; value 2: a narrow title on the left),
// an accessory on the right (disclosure chevron, check mark, info button, or a view of one's
// own), a selected look (the accent behind the row, its labels in their highlighted colour) and
// an editing look (a selection circle on the left while the table selects several rows).
// Cells are reused by identifier: prepareForReuse() makes a used cell fresh.
#pragma once

#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"

#include <memory>
#include <string>

namespace plat {

enum class TableViewCellStyle { defaultStyle, value1, value2, subtitle };
enum class TableViewCellAccessory { none, disclosureIndicator, detailDisclosureButton, checkmark, detailButton };
enum class TableViewCellSelectionStyle { none, defaultStyle };

class TableViewCell : public View {
public:
    static constexpr double kAccessoryWidth = 28.0;
    static constexpr double kMargin = 16.0;
    static constexpr double kEditingIndent = 36.0;

    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::defaultStyle, std::string reuseIdentifier = {});

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    View* contentView() const { return content_.get(); }
    Label* textLabel() const { return text_.get(); }
    // Null in the default style.
    Label* detailTextLabel() const { return detail_.get(); }
    ImageView* imageView() const { return image_.get(); }

    TableViewCellAccessory accessoryType() const { return accessory_; }
    void setAccessoryType(TableViewCellAccessory type);
    // Shown in place of the accessory type when set.
    View* accessoryView() const { return accessoryView_.get(); }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style);
    View* backgroundView() const { return backgroundView_.get(); }
    void setBackgroundView(std::shared_ptr<View> view);
    View* selectedBackgroundView() const { return selectedBackgroundView_.get(); }
    void setSelectedBackgroundView(std::shared_ptr<View> view);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);
    // Set by the table: whether editing shows the selection circle.
    void setShowsSelectionControl(bool on);

    // The accessory's rectangle in the cell (empty without one).
    Rect accessoryRect() const;
    // Where the row's swipe has slid the content to the left (points, 0 at rest).
    double swipeOffset() const { return swipe_; }
    void setSwipeOffset(double offset);

    virtual void prepareForReuse();

    void layoutSubviews() override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    void updateLabels();

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> content_;
    std::shared_ptr<Label> text_;
    std::shared_ptr<Label> detail_;
    std::shared_ptr<ImageView> image_;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    TableViewCellAccessory accessory_ = TableViewCellAccessory::none;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::defaultStyle;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    bool selectionControl_ = false;
    double swipe_ = 0.0;
};

}  // namespace plat

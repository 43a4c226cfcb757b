// One row of a routing table: the source name, a centre-zero amount slider from -1 to 1 and the
// amount as a percentage. In parameter mode the row writes its routing-amount parameter through
// the tree; in matrix mode it writes the depth of its matrix row directly (plain relaxed stores
// the render thread picks up at its next block). A double tap resets the amount to exactly 0.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Label;
class Parameter;
class TapGestureRecognizer;
}
class QXBipolarSlider;

class QXModRoutingSourceTableCell : public plat::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "modRoutingCell";
    static constexpr double kSliderX = 130.0;
    // Clear space between the name and the slider's end mark.
    static constexpr double kNameGap = 10.0;
    static constexpr double kValueWidth = 50.0;
    static constexpr double kValueRightInset = 5.0;
    static constexpr double kFontSize = 14.0;
    // Matrix mode stores the slider value with this offset, so a row dragged to the centre stays active.
    static constexpr float kMatrixDepthOffset = 0.000001f;
    // The platform's host time of an immediate automation event.
    static constexpr std::uint64_t kImmediateHostTime = 0xFFFFFFFF00000000ull;

    explicit QXModRoutingSourceTableCell(plat::TableViewCellStyle style = plat::TableViewCellStyle::defaultStyle,
                                         std::string reuseIdentifier = kReuseIdentifier);
    ~QXModRoutingSourceTableCell() override;

    QXBipolarSlider* slider() const { return slider_.get(); }
    plat::Label* valueLabel() const { return valueLabel_.get(); }

    plat::Parameter* auParameter() const { return auParameter_; }
    // Stores the parameter; with flags other than 0 the slider takes the law they ask for.
    void setAuParameter(plat::Parameter* parameter);
    QXDSPModMatrix::modMatrixRow* modMatrixRow() const { return modMatrixRow_; }
    void setModMatrixRow(QXDSPModMatrix::modMatrixRow* row) { modMatrixRow_ = row; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    // The slider law for a parameter's flags (flags 0: none, the slider keeps its law).
    static std::optional<int> sliderTypeForFlags(std::uint32_t flags);
    // "%.f%%" of amount x 100.
    static std::string percentText(float amount);

    void sliderChanged();
    void doubleTap();
    void _updateLabel();
    // The amount shown: the depth in matrix mode, else the parameter's value (0 without either).
    float amount() const;

    // A row never shows a selected state.
    void setSelected(bool, bool = false) override {}
    void layoutSubviews() override;
    void tintColorDidChange() override;
    // A touch beginning outside the slider goes to the base cell as an ended touch.
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;

private:
    std::shared_ptr<QXBipolarSlider> slider_;
    std::shared_ptr<plat::Label> valueLabel_;
    std::shared_ptr<plat::TapGestureRecognizer> doubleTapGesture_;
    std::vector<plat::RegistrationToken> targets_;
    plat::Parameter* auParameter_ = nullptr;
    QXDSPModMatrix::modMatrixRow* modMatrixRow_ = nullptr;
    std::string title_;
};

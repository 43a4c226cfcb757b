// Picks one of several options: a column of rows (an LED image and a title each) from the top,
// and under them a cycle button with the switch's title that steps to the next option. The
// options come from an indexed parameter (one per index up to its maximum, titled by its value
// strings) or, unbound, from a data source. Made in code it builds at once; made as a scene
// decodes it (fromInterface), awakeFromNib() builds a switch fed by its data source and a
// bound switch builds at its binding. Every build replaces the rows and cycle button of the
// one before. In the editor's info and learn modes a touch anywhere on the switch goes to its
// cycle button, which reports it to the editor as a button bound to the switch's parameter would:
// no option changes. Main thread only; the parameter observer hops to the main queue.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXParameterBinding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Button;
class Label;
}
class QXButton;
class QXButtonInfoDelegate;
class QXButtonMappingDelegate;
class QXMultiOptionSwitch;

// The options of an unbound switch; every method is asked without a test.
class QXMultiOtionSwitchDataSource {
public:
    virtual ~QXMultiOtionSwitchDataSource() = default;
    virtual std::int32_t numberOfOptionsForSwitch(QXMultiOptionSwitch&) = 0;
    virtual std::string titleForSwitch(QXMultiOptionSwitch&) = 0;
    virtual std::string titleOfOption(std::int32_t option, QXMultiOptionSwitch&) = 0;
};

// Every method optional: an empty answer means "not implemented".
class QXMultiOptionSwitchDelegate {
public:
    virtual ~QXMultiOptionSwitchDelegate() = default;
    virtual std::optional<plat::Color> titleColorForButtonOfSwitch(QXMultiOptionSwitch&) { return std::nullopt; }
    // Used only when both are answered.
    virtual std::optional<plat::Image> imageForOffLedOfSwitch(QXMultiOptionSwitch&) { return std::nullopt; }
    virtual std::optional<plat::Image> imageForOnLedOfSwitch(QXMultiOptionSwitch&) { return std::nullopt; }
    virtual std::optional<bool> shouldInvertItemAtIndex(std::int32_t, QXMultiOptionSwitch&) { return std::nullopt; }
    virtual void optionChangedForSwitch(QXMultiOptionSwitch&) {}
};

class QXMultiOptionSwitch : public plat::Control,
                            public QXParameterControl,
                            public QXInfoModeControl,
                            public QXMappingModeControl,
                            private QXParameterBinding::Receiver {
public:
    static constexpr double kCycleButtonHeight = 32.0;

    // Made in code: built at once.
    explicit QXMultiOptionSwitch(plat::Rect frame = {});
    // As a scene decodes it: not built until awakeFromNib() or the binding.
    static std::shared_ptr<QXMultiOptionSwitch> fromInterface(plat::Rect frame);
    ~QXMultiOptionSwitch() override;
    // Builds a switch without a parameter identifier (one fed by its data source).
    void awakeFromNib();

    // --- Contract ---------------------------------------------------------------------------
    const std::string& parameterIdentifier() const override { return parameterIdentifier_; }
    void setParameterIdentifier(std::string identifier) override { parameterIdentifier_ = std::move(identifier); }
    // Selects the parameter's option, observes it when updateOnValueChanges, then rebuilds.
    void setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) override;
    // Only stores the reference.
    void setAuParameter(plat::Parameter* parameter);
    plat::Parameter* auParameter() const override { return binding_.parameter(); }
    bool isObservingParameter() const { return binding_.isObserving(); }

    QXMultiOtionSwitchDataSource* dataSource() const { return dataSource_; }
    void setDataSource(QXMultiOtionSwitchDataSource* d) { dataSource_ = d; }
    QXMultiOptionSwitchDelegate* delegate() const { return delegate_; }
    void setDelegate(QXMultiOptionSwitchDelegate* d) { delegate_ = d; }
    std::shared_ptr<plat::Label> displayLabel() const { return displayLabel_.lock(); }
    void setDisplayLabel(const std::shared_ptr<plat::Label>& label) { displayLabel_ = label; }

    // --- Modes: a touch reaches the delegates through the cycle button ----------------------
    void setInfoModeEnabled(bool enabled) override;
    bool infoModeEnabled() const override { return infoMode_; }
    const std::string& infoDescription() const override { return infoDescription_; }
    void setInfoDescription(std::string text) { infoDescription_ = std::move(text); }
    void setMappingModeEnabled(bool enabled) override;
    bool mappingModeEnabled() const override { return mappingMode_; }
    // The bound parameter's address, else 0.
    std::int32_t mappingAddress() const override;
    void setInfoDelegate(QXButtonInfoDelegate* d);
    void setMappingDelegate(QXButtonMappingDelegate* d);
    plat::View* hitTest(plat::Point point, const plat::Event* event) override;

    // --- Selection --------------------------------------------------------------------------
    std::int32_t currentOption() const { return currentOption_; }
    std::int32_t value() const { return currentOption_; }
    int setCurrentOption(std::int32_t option) { return setCurrentOption(option, false); }
    // 0 when the option has a row (or nothing is built yet), 1 when it is out of range (no row
    // stays selected). Never writes the parameter.
    int setCurrentOption(std::int32_t option, bool sendControlEvents);
    std::int32_t numberOfOptions();
    // The row actions.
    void ledTapped(plat::Button& row);
    void buttonTapped();

    // --- Look -------------------------------------------------------------------------------
    const std::optional<plat::Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<plat::Color> color) { textColor_ = std::move(color); }
    const std::optional<plat::Font>& textFont() const { return textFont_; }
    void setTextFont(std::optional<plat::Font> font) { textFont_ = std::move(font); }
    float textSize() const { return textSize_; }
    void setTextSize(float size) { textSize_ = size; }
    // Applied to the rows that exist now, not stored.
    void setTitleColor(const plat::Color& color);
    void setTitleFont(const plat::Font& font);
    void setEnabled(bool enabled) override;
    void layoutSubviews() override;
    // The cycle button's title (the switch title in capitals).
    std::string controlName() const;

    const std::vector<std::shared_ptr<plat::Button>>& rows() const { return rows_; }
    QXButton* cycleButton() const { return cycleButton_.get(); }
    // The switch title and the title of an option (the option's number when there is none).
    std::string switchTitle();
    std::string optionTitle(std::int32_t option);

private:
    struct Decoded {};
    QXMultiOptionSwitch(plat::Rect frame, Decoded);
    void parameterValueObserved(float value) override;
    void build();
    void update();
    void updateDisplayLabel();
    bool hasRow(std::int32_t option) const { return option >= 0 && option < static_cast<std::int32_t>(rows_.size()); }

    std::string parameterIdentifier_;
    QXParameterBinding binding_;
    bool updateParameterOnValueChanges_ = false;
    bool updateValueOnParameterChanges_ = false;
    QXMultiOtionSwitchDataSource* dataSource_ = nullptr;
    QXMultiOptionSwitchDelegate* delegate_ = nullptr;
    std::weak_ptr<plat::Label> displayLabel_;
    std::int32_t currentOption_ = 0;
    std::optional<plat::Color> textColor_;
    std::optional<plat::Font> textFont_;
    float textSize_ = 0.0f;
    std::vector<std::shared_ptr<plat::Button>> rows_;
    std::vector<plat::RegistrationToken> rowActions_;
    std::shared_ptr<QXButton> cycleButton_;
    plat::RegistrationToken cycleAction_;
    bool infoMode_ = false;
    bool mappingMode_ = false;
    std::string infoDescription_;
    QXButtonInfoDelegate* infoDelegate_ = nullptr;
    QXButtonMappingDelegate* mappingDelegate_ = nullptr;
};

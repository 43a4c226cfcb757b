// One channel of the audio device list: the channel's name and two toggles, "L" (slot 0) and
// "R" (slot 1), that route this channel (the cell's tag) to the engine's left or right slot or
// clear the slot.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/StackView.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <string>

class QXAudioEngine;
class QXAudioDeviceListTableCell;

class QXAudioDeviceListDelegate {
public:
    virtual ~QXAudioDeviceListDelegate() = default;
    virtual void channelsChangedForCell(QXAudioDeviceListTableCell& cell) = 0;
};

class QXAudioDeviceListTableCell final : public plat::TableViewCell {
public:
    static constexpr double kButtonSize = 44.0;
    static constexpr double kStackWidth = 88.0;
    static constexpr double kRightInset = 10.0;

    QXAudioDeviceListTableCell(plat::TableViewCellStyle style, const std::string& reuseIdentifier,
                               QXAudioEngine& engine);

    // 0 input, any other value output.
    std::int32_t type() const noexcept { return type_; }
    void setType(std::int32_t type) noexcept { type_ = type; }
    plat::StackView* buttonStack() const noexcept { return buttonStack_.get(); }
    QXAudioDeviceListDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(QXAudioDeviceListDelegate* delegate) noexcept { delegate_ = delegate; }
    plat::Button* leftButton() const noexcept { return left_.get(); }
    plat::Button* rightButton() const noexcept { return right_.get(); }

    // Flips the button and routes this cell's channel to its slot, or clears the slot.
    void channelButtonPressed(plat::Button& button);

    void layoutSubviews() override;

private:
    std::shared_ptr<plat::Button> makeButton(const std::string& title, int slot);

    QXAudioEngine& engine_;
    std::int32_t type_ = 0;
    std::shared_ptr<plat::StackView> buttonStack_;
    std::shared_ptr<plat::Button> left_;
    std::shared_ptr<plat::Button> right_;
    QXAudioDeviceListDelegate* delegate_ = nullptr;
    plat::RegistrationToken leftAction_;
    plat::RegistrationToken rightAction_;
};

/*
 * Turns presses on a row's two buttons into channel routing. Both buttons share one handler, which
 * flips the pressed button, sends the engine either the cell's tag or -1 for that button's slot,
 * and then tells the delegate. The handler reads the tag, the type and the selected states, so the
 * list has to set them on each cell it hands out, reused ones included.
 */
#include "app/QXAudioDeviceListTableCell.h"

#include "app/QXAudioEngine.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>

QXAudioDeviceListTableCell::QXAudioDeviceListTableCell(plat::TableViewCellStyle style,
                                                       const std::string& reuseIdentifier, QXAudioEngine& engine)
    : plat::TableViewCell(style, reuseIdentifier), engine_(engine) {
    left_ = makeButton("L", 0);
    right_ = makeButton("R", 1);
    leftAction_ = left_->addTarget(plat::ControlEvent::touchUpInside,
                                   [this](plat::Control&, const plat::Event*) { channelButtonPressed(*left_); });
    rightAction_ = right_->addTarget(plat::ControlEvent::touchUpInside,
                                     [this](plat::Control&, const plat::Event*) { channelButtonPressed(*right_); });
    buttonStack_ = std::make_shared<plat::StackView>(std::vector<std::shared_ptr<plat::View>>{left_, right_});
    buttonStack_->setAxis(plat::LayoutAxis::horizontal);
    buttonStack_->setDistribution(plat::StackDistribution::fillEqually);
    contentView()->addSubview(buttonStack_);
}

std::shared_ptr<plat::Button> QXAudioDeviceListTableCell::makeButton(const std::string& title, int slot) {
    auto button = plat::Button::make(plat::ButtonType::system, {0, 0, kButtonSize, kButtonSize});
    button->setTitle(title);
    // The tag carries the slot number that the press handler passes to the engine as the index.
    button->setTag(slot);
    button->setTitleColor(plat::Color::lightGray());
    button->setTitleColor(plat::Color::whiteColor(), plat::ControlState::selected);
    button->setTitleColor(tintColor(), plat::ControlState::highlighted);
    return button;
}

void QXAudioDeviceListTableCell::channelButtonPressed(plat::Button& button) {
    button.setSelected(!button.isSelected());
    plat::diag("<Button %s>\n", button.currentTitle().c_str());
    // The button is already flipped here, so this reads its new state: in row 3, selecting "R"
    // sends channel 3 to slot 1, and deselecting it sends -1.
    const std::int32_t channel = button.isSelected() ? tag() : -1;
    if (type_ == 0) engine_.setActiveInputChannel(channel, button.tag());
    else engine_.setActiveOutputChannel(channel, button.tag());
    // Told last, because the list answers by reading the active channels back from the engine.
    if (delegate_) delegate_->channelsChangedForCell(*this);
}

void QXAudioDeviceListTableCell::layoutSubviews() {
    plat::TableViewCell::layoutSubviews();
    const plat::Rect content = contentView()->bounds();
    // 88 x 44, centred vertically, its right edge 10 pt inside the content view's.
    buttonStack_->setFrame(plat::Rect(content.width() - kRightInset - kStackWidth,
                                      (content.height() - kButtonSize) / 2.0, kStackWidth, kButtonSize));
    if (textLabel()) {
        plat::Rect text = textLabel()->frame();
        // A content width of 300 with the text at x 16 leaves 300 - 10 - 88 - 16 - 8 = 178; a very
        // narrow row gives 0, not a negative width.
        text.size.width = std::max(0.0, content.width() - kRightInset - kStackWidth - text.x() - 8.0);
        textLabel()->setFrame(text);
    }
}

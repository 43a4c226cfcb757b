// A push button: a title and an image side by side, centred, each chosen per control state
// (normal, highlighted, selected, disabled and their combinations, falling back to normal), a
// title colour and a background image per state, and insets that shift the content, the image
// and the title. The system type draws the look's flat button (panel fill, 1 pt edge, filled
// with the accent while selected) and tints template images; the custom type draws only what it
// is given.
#pragma once

#include "platform/ui/view/Control.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace plat {

enum class ButtonType { custom, system };
// Where the image and title sit across the content rectangle.
enum class ContentHorizontalAlignment { center, left, right };

class Button : public Control {
public:
    explicit Button(Rect frame = {}, ButtonType type = ButtonType::system);
    static std::shared_ptr<Button> make(ButtonType type, Rect frame = {});

    ButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, std::uint32_t state = ControlState::normal);
    void setAttributedTitle(std::optional<AttributedString> title, std::uint32_t state = ControlState::normal);
    void setTitleColor(std::optional<Color> color, std::uint32_t state = ControlState::normal);
    void setImage(Image image, std::uint32_t state = ControlState::normal);
    void setBackgroundImage(Image image, std::uint32_t state = ControlState::normal);
    // What was set for exactly that state (nothing when it falls back).
    std::optional<std::string> titleForState(std::uint32_t state) const;
    std::optional<Color> titleColorForState(std::uint32_t state) const;
    Image imageForState(std::uint32_t state) const;
    Image backgroundImageForState(std::uint32_t state) const;

    // What shows in the current state.
    std::string currentTitle() const;
    Color currentTitleColor() const;
    Image currentImage() const;
    Image currentBackgroundImage() const;

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& insets);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& insets);
    ContentHorizontalAlignment contentHorizontalAlignment() const { return contentAlignment_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment alignment);
    // Custom buttons darken their image while highlighted unless this is off.
    bool adjustsImageWhenHighlighted() const { return adjustsImage_; }
    void setAdjustsImageWhenHighlighted(bool on) { adjustsImage_ = on; }

    // The label and image view the button shows its title and image in (the label's font is the
    // title's font).
    Label* titleLabel() const { return title_.get(); }
    ImageView* imageView() const { return image_.get(); }

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void tintColorDidChange() override;

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;

private:
    template <class T>
    static const T* lookup(const std::map<std::uint32_t, T>& table, std::uint32_t state);
    void refresh();
    Size titleSize() const;

    ButtonType type_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<ImageView> image_;
    std::map<std::uint32_t, std::string> titles_;
    std::map<std::uint32_t, AttributedString> attributedTitles_;
    std::map<std::uint32_t, Color> titleColors_;
    std::map<std::uint32_t, Image> images_;
    std::map<std::uint32_t, Image> backgrounds_;
    EdgeInsets contentInsets_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    bool adjustsImage_ = true;
    ContentHorizontalAlignment contentAlignment_ = ContentHorizontalAlignment::center;
};

}  // namespace plat

/*
 * Builds a routing panel in code from the audio unit's parameter names and keeps one knob bound to
 * whichever routing is selected. Loading a source collects the matching parameters, lays out the
 * box, knob and stack, then adds one button per parameter. The position in parameters_ is the link
 * between the two halves: it becomes the button's tag, and didSelectDestination uses the tag to
 * find the parameter again. The audio unit must be set before loading, or the panel comes up
 * without buttons.
 */
#include "ui/panels/QXModControlViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"

namespace {

constexpr double kModControlBoxWidth = 120.0;

}  // namespace

QXModControlViewController::QXModControlViewController() = default;
QXModControlViewController::~QXModControlViewController() = default;

void QXModControlViewController::loadUIForModSource(const std::string& source) {
    // A second call starts over: the old box, its buttons and their bindings go.
    buttonActions_.clear();
    if (box_) box_->removeFromSuperview();
    parameters_.clear();

    if (audioUnit && audioUnit->parameterTree()) {
        // The source must be directly followed by " >" in the display name: "LFO" finds "LFO >
        // Cutoff". Text before the match is not examined.
        const std::string needle = source + " >";
        for (plat::Parameter* p : audioUnit->parameterTree()->allParameters()) {
            if (p->displayName().find(needle) != std::string::npos) parameters_.push_back(p);
        }
    }

    plat::View& root = view();
    const plat::Color tint = root.tintColor();
    // The height is read once, here, and the frames below are computed from it, so the view should
    // have its size before this call.
    const double height = root.bounds().size.height;
    box_ = std::make_shared<QXBoxView>(plat::Rect{{0, 0}, {kModControlBoxWidth, height}});
    box_->setTitle(source);
    box_->setTitleStyle(2);
    box_->setTintColor(plat::Color::black());
    box_->setTitleColor(tint);
    box_->setTitleBoxHeight(16);
    box_->setTitleFontSize(10);
    box_->setLineWidth(1);
    box_->setBackgroundColor(plat::Color::clear());

    const bool regular = traitCollection().verticalSizeClass == plat::SizeClass::regular;
    const double boxHeight = box_->bounds().size.height;
    // Leaves room for the knob above. In the regular layout a box 400 high gives a stack 275 high,
    // ending 5 above the bottom edge; the compact one runs down to the edge.
    modStack_ = std::make_shared<plat::StackView>(regular ? plat::Rect{{5, 120}, {110, boxHeight - 125}}
                                                          : plat::Rect{{5, 80}, {110, boxHeight - 80}});
    modStack_->setAxis(plat::LayoutAxis::vertical);
    modStack_->setDistribution(plat::StackDistribution::fillEqually);
    modStack_->setAlignment(plat::StackAlignment::fill);
    modStack_->setSpacing(1);
    modStack_->setBackgroundColor(plat::Color::clear());
    box_->addSubview(modStack_);

    amountKnob_ = std::make_shared<QXModernKnob>(regular ? plat::Rect{{15, 24}, {90, 90}} : plat::Rect{{32.5, 16}, {65, 65}}, 1);
    amountKnob_->setLabel("Amount");
    // The dial sits below its title, so the top of the scale clears "Amount".
    amountKnob_->setLabelPosition(1);
    amountKnob_->setTickMarksStyle(2);
    amountKnob_->setTickMarkLineWidth(3);
    box_->addSubview(amountKnob_);

    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        plat::Parameter* p = parameters_[i];
        auto button = std::make_shared<QXLEDButton>(plat::Rect{{0, 0}, {100, 32}});
        button->setStyle(1);
        button->setType(1);
        if (button->titleLabel()) button->titleLabel()->setFont(plat::Font::systemFont(9));
        button->setLedColor(tint);
        button->setLedOffset(6);
        // The tag must equal the index in parameters_, since didSelectDestination has nothing else
        // to look the routing up by.
        button->setTag(static_cast<int>(i));
        const std::string& name = p->displayName();
        const auto cut = name.rfind('>');
        // Takes what follows the last '>', including the space after it; a name without '>' is
        // shown whole.
        button->setTitle(cut == std::string::npos ? name : name.substr(cut + 1));
        button->setBackgroundColor(plat::Color::white(0.1));
        button->setTitleColor(plat::Color::white(0.7));
        button->setTitleColor(tint, plat::ControlState::selected);
        // The callback holds a plain pointer, so it does not keep the button alive. Its
        // registration is kept in buttonActions_, which a reload clears before the old box is let
        // go.
        QXLEDButton* raw = button.get();
        buttonActions_.push_back(button->addTarget(plat::ControlEvent::touchUpInside,
                                                   [this, raw](plat::Control&, const plat::Event*) { didSelectDestination(*raw); }));
        if (button->led()) button->led()->setAuParameter(p, true);
        modStack_->addArrangedSubview(button);
        // Runs for each button as it is added, so the last one ends up selected with the knob
        // bound to its routing. The knob and stack must already exist here.
        didSelectDestination(*button);
    }
    root.addSubview(box_);
}

void QXModControlViewController::didSelectDestination(QXLEDButton& button) {
    const int tag = button.tag();
    // A tag outside the list changes nothing: the knob keeps its binding and the selected button
    // stays selected.
    if (tag < 0 || static_cast<std::size_t>(tag) >= parameters_.size()) return;
    if (amountKnob_) {
        amountKnob_->setAuParameter(parameters_[static_cast<std::size_t>(tag)], true);
        // Binding names the knob after the routing; the buttons say the destination, the knob its role.
        amountKnob_->setLabel("Amount");
    }
    if (modStack_) {
        // Clears every control in the stack first and selects the pressed one afterwards; the
        // other way round, this loop would deselect it again.
        for (const auto& v : modStack_->subviews()) {
            if (auto* c = dynamic_cast<plat::Control*>(v.get())) c->setSelected(false);
        }
    }
    button.setSelected(true);
}

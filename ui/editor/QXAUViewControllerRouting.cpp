// Modulation routing from the editor: the routing menu of a destination knob (every source
// that can reach it, each with its amount slider) and the amount popover of a source box for
// the destination chosen last.
#include "ui/editor/QXAUViewController.h"

#include "platform/audio/ParameterTree.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXKnob.h"
#include "ui/panels/QXModRoutingPopoverViewController.h"
#include "ui/panels/QXModRoutingSourceTableViewController.h"

namespace {

std::string routingFormatted(const std::optional<std::string>& text) { return text.value_or("(null)"); }

// The views a routing popover lets touches through to: the editor view's grand-superview, the
// screen around the editor, so the rest of the screen stays usable and a touch outside leaves
// the menu open (its DONE closes it); in the standalone application that is the main screen.
std::vector<plat::View*> routingPassthrough(plat::ViewController& editor) {
    plat::View& editorView = editor.view();
    plat::View* up = editorView.superview() ? editorView.superview()->superview() : nullptr;
    if (!up) return {};
    return {up};
}

}  // namespace

double QXAUViewController::routingMenuHeight(std::size_t sources) {
    // Kept as it is: one source gets the taller menu.
    if (sources == 1) return kRoutingMenuSingleSourceHeight;
    // The list's header takes its place above the rows: every row shows, the last one too.
    return kRoutingMenuRowHeight * static_cast<double>(sources) + QXModRoutingSourceTableViewController::kHeaderHeight +
           kRoutingMenuChromeHeight;
}

void QXAUViewController::knobDidSelectModDestination(QXKnob& knob) { knobWantsRoutingMenu(knob); }

// A destination some source reaches: the menu would list at least one row.
bool QXAUViewController::knobHasRoutingMenu(QXKnob& knob) {
    const auto destination = destinationNameForKnob(knob);
    return destination && !routingParametersForDestination(*destination).empty();
}

void QXAUViewController::knobWantsRoutingMenu(QXKnob& knob) {
    const auto destination = destinationNameForKnob(knob);
    if (!destination) return;
    std::vector<plat::Parameter*> sources = routingParametersForDestination(*destination);
    if (sources.empty()) return;
    // A source picked next edits this destination's routing.
    lastModDestinationIdentifier = *destination;

    auto table = std::make_shared<QXModRoutingSourceTableViewController>();
    table->delegate = this;
    table->destinationString = *destination;
    table->loadViewIfNeeded();
    table->tableView()->setTintColor(view().tintColor());
    table->parameters = std::move(sources);
    table->setTitle(*destination);

    auto nav = std::make_shared<plat::NavigationController>(table);
    nav->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    nav->setPreferredContentSize({kRoutingMenuWidth, routingMenuHeight(table->parameters.size())});
    if (plat::PopoverPresentationController* popover = nav->popoverPresentationController()) {
        popover->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        popover->setSourceView(knob.superview());
        popover->setSourceRect(knob.frame());
        popover->setBackgroundColor(plat::Color::white(0.01, 1.0));
        popover->setPassthroughViews(routingPassthrough(*this));
        popover->setDelegate(this);
    }
    nav->navigationBar().setBarStyle(1);
    nav->navigationBar().setTintColor(view().tintColor());
    table->navigationItem().setRightBarButtonItem(std::make_shared<plat::BarButtonItem>(
        plat::BarButtonSystemItem::done, [this](plat::BarButtonItem&) { dismissRoutingMenu(); }));
    present(nav, false);
}

void QXAUViewController::dismissRoutingMenu() {
    // Embedded, the editor's presentations are kept by the controller it is embedded in;
    // dismiss finds the menu there.
    dismiss(false);
}

void QXAUViewController::boxViewDidSelectModSource(QXBoxView& box) {
    const std::string source = box.routingSourceIdentifier();
    plat::diag("Mod Source: %s\n", source.c_str());
    const std::string destination = routingFormatted(lastModDestinationIdentifier);
    const std::string routingName = source + " > " + destination;
    // Before any destination was chosen there is no amount to set: the popover says what to do.
    const bool chosen = lastModDestinationIdentifier.has_value();
    plat::Parameter* amount = nullptr;
    const auto unit = audioUnit();
    if (const auto tree = unit ? unit->parameterTree() : nullptr)
        for (plat::Parameter* p : tree->allParameters())
            if (p->displayName() == routingName) {
                amount = p;
                break;
            }

    auto popover = std::make_shared<QXModRoutingPopoverViewController>();
    popover->setTintColor(view().tintColor());
    popover->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    popover->setPreferredContentSize({225, 225});
    popover->titleLabel()->setText(chosen ? source + " -> " + destination : source + " -> ?");
    popover->amountKnob()->setAuParameter(amount, true);
    popover->amountKnob()->setLabel("Amount");
    if (!chosen) popover->setHint("Choose a destination first: ROUTING, then tap a knob.");
    if (plat::PopoverPresentationController* pop = popover->popoverPresentationController()) {
        pop->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        pop->setSourceView(&box);
        pop->setSourceRect(box.bounds());
        pop->setBackgroundColor(plat::Color::white(0.01, 1.0));
        pop->setPassthroughViews(routingPassthrough(*this));
    }
    // Source routing ends as soon as one source has been picked.
    std::weak_ptr<bool> alive = alive_;
    present(popover, false, [this, alive] {
        if (!alive.lock()) return;
        auto button = routingButton.lock();
        if (button) button->setSelected(false);
        toggleSourceRoutingMode(button.get());
    });
}

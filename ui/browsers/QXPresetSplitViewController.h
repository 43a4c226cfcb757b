// The preset browser as a split view: the categories in the primary column, the presets of the
// chosen category in the secondary one, each a preset table in its own navigation controller.
// The split view wires the unit into both tables, follows the category table's choices and
// turns next / previous preset steps into a walk across category boundaries.
#pragma once

#include "platform/ui/controller/SplitViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"

#include <memory>

class QXAudioUnit;

class QXPresetSplitViewController : public plat::SplitViewController, public QXPresetTableViewControllerDelegate {
public:
    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    // Stores the unit, finds the two columns and wires their tables.
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);

    // Next / previous preset from the loaded one; at the end of a category the first / last of
    // the next category that lists presets.
    virtual void presetUp(plat::Sender sender);
    virtual void presetDown(plat::Sender sender);

    const std::shared_ptr<QXPresetTableViewController>& masterTable() const { return masterTable_; }
    const std::shared_ptr<QXPresetTableViewController>& detailTable() const { return detailTable_; }

    // Opens on the loaded preset: its category chosen (the one shown when it holds the preset),
    // its row highlighted.
    void showCurrentPreset();

    void presetTableViewControllerDidSelectCategorie(int category) override;
    void presetTableViewControllerDidLoadPreset(const std::string&, const std::string&, QXPresetTableViewController&) override {}

    void viewDidLoad() override;
    void traitCollectionDidChange(const plat::TraitCollection& previous) override;
    void willTransitionToTraitCollection(const plat::TraitCollection& traits) override;

private:
    void step(plat::Sender sender, bool up);

    std::shared_ptr<QXAudioUnit> audioUnit_;
    std::shared_ptr<QXPresetTableViewController> masterTable_;
    std::shared_ptr<QXPresetTableViewController> detailTable_;
    std::shared_ptr<plat::ViewController> masterNavVC_;
    std::shared_ptr<plat::ViewController> detailNavVC_;
};

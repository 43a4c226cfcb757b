// The modulation matrix panel: a table of the routings in effect, one row per routing, where the
// depth can be changed or cleared and (with the voice's matrix) a via source and its amount set.
// Without a matrix it reads and writes the unit's routing amount parameters (parameter mode);
// with one it lists the matrix's active rows and stores straight into them (matrix mode), plain
// relaxed stores the render thread picks up at its next block, unheard by parameter observers.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class Label;
class Parameter;
}
class QXAudioUnit;
class QXBipolarSlider;
class QXButton;

class QXModMatrixSourceTableViewDelegate {
public:
    virtual ~QXModMatrixSourceTableViewDelegate() = default;
    // source: position in the matrix's public-source list; row: the panel row the choice is for.
    virtual void sourceTableViewDidSelect(int source, int matrixRow) = 0;
};

// One routing row: depth slider, source and destination names, depth in percent, the via-source
// selector with its amount slider, and a clear button. The cell keeps the action registrations
// its panel installs, so a reused cell carries exactly one action per control.
class QXModMatrixCell : public plat::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "modMatrixCell";
    static constexpr double kRowHeight = 54.0;

    QXModMatrixCell();

    std::shared_ptr<QXBipolarSlider> slider;
    std::shared_ptr<plat::Label> titleLabel;
    std::shared_ptr<plat::Label> destinationLabel;
    std::shared_ptr<plat::Label> amountLabel;
    std::shared_ptr<QXButton> modAmountSelector;
    std::shared_ptr<QXBipolarSlider> modAmountSlider;
    std::shared_ptr<QXButton> clearButton;

    plat::RegistrationToken sliderAction, clearAction, selectorAction, modAmountAction;

    void layoutSubviews() override;
};

// The via-source list: the matrix's public sources, one centred row each.
class QXModMatrixSourceTableViewController : public plat::ViewController,
                                             private plat::TableViewDataSource,
                                             private plat::TableViewDelegate {
public:
    std::int32_t rowIndex = 0;
    // Not owned: the panel presenting the list outlives it.
    QXModMatrixSourceTableViewDelegate* delegate = nullptr;
    QXDSPModMatrix* modMatrix = nullptr;

    void loadView() override;
    plat::TableView* tableView() const { return table_.get(); }
    // What choosing row r does.
    void selectRow(int row);

private:
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

    std::shared_ptr<plat::TableView> table_;
};

class QXModMatrixViewController : public plat::ViewController,
                                  public QXModMatrixSourceTableViewDelegate,
                                  private plat::TableViewDataSource,
                                  private plat::TableViewDelegate {
public:
    static constexpr const char* kMessage =
        "No Active Routings.\n\nCreate routings by long pressing a control and setting an amount for the desired source.";
    // A matrix-mode depth write adds this so a row dragged to 0 stays active.
    static constexpr float kDepthOffset = 0.000001f;

    QXModMatrixViewController();
    ~QXModMatrixViewController() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    // The table fills the view; the message keeps its 100-point margins as the view resizes.
    void viewDidLayoutSubviews() override;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    QXDSPModMatrix* modMatrix() const { return modMatrix_; }
    void setModMatrix(QXDSPModMatrix* matrix);
    virtual void reload();
    // Identifier of the first parameter with that address, or nothing.
    std::optional<std::string> nameForParameterID(std::int32_t address) const;

    bool showsAllParamters = false;
    const std::vector<plat::Parameter*>& modAmountParameters() const { return modAmountParameters_; }
    const std::vector<plat::Parameter*>& modAmountParametersActive() const { return modAmountParametersActive_; }

    plat::TableView* tableView() const { return table_.get(); }
    plat::Label* messageView() const { return messageView_.get(); }
    // The source list while it is presented (null otherwise).
    QXModMatrixSourceTableViewController* sourceList() const { return sourceList_.get(); }

    // Row actions; the sender's tag names the row.
    void sliderValueChanged(QXBipolarSlider& sender);
    void clearButtonTapped(QXButton& sender);
    void modSelectTapped(QXButton& sender);
    void modAmountSliderValueChanged(QXBipolarSlider& sender);
    void sourceTableViewDidSelect(int source, int matrixRow) override;

private:
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) override { return QXModMatrixCell::kRowHeight; }

    void rebuildLists();
    // The parameter of row r of the list in use (parameter mode), or null.
    plat::Parameter* parameterAtRow(int row) const;
    // The matrix row that panel row r was configured with, while it is still active; else null.
    QXDSPModMatrix::modMatrixRow* activeMatrixRow(int row) const;
    std::string viaSourceTitle(const QXDSPModMatrix::modMatrixRow& row) const;
    void layoutPanel();

    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXDSPModMatrix* modMatrix_ = nullptr;
    std::vector<plat::Parameter*> modAmountParameters_;
    std::vector<plat::Parameter*> modAmountParametersActive_;
    // Matrix mode: the row each panel row was configured with, by tag.
    std::vector<QXDSPModMatrix::modMatrixRow*> configuredRows_;
    std::shared_ptr<plat::TableView> table_;
    std::shared_ptr<plat::Label> messageView_;
    std::shared_ptr<QXModMatrixSourceTableViewController> sourceList_;
};

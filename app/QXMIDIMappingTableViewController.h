// The "Mapping" screen: every parameter of the mapper's tree with its CC number; a row's CC
// control sets the number directly and its MAP button starts MIDI learn. Rows come from the
// mapper at each reload; a completed learn reloads the list.
#pragma once

#include "app/QXTableView.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>

namespace plat {
class Parameter;
class ParameterNode;
}  // namespace plat
class QXButton;
class QXLCDControl;
class QXMidiMapper;

class QXMIDIMappingCell : public plat::TableViewCell {
public:
    QXMIDIMappingCell(QXMidiMapper& mapper, std::string reuseIdentifier);

    plat::Parameter* parameter() const { return parameter_; }
    void setParameter(plat::Parameter* parameter);
    QXLCDControl* ccControl() const { return ccControl_.get(); }
    QXButton* button() const { return button_.get(); }

    // Told why a CC set on this row could not be saved.
    std::function<void(const std::string& failure)> notSaved;
    void didChangeCCValue();
    void didTapButton();
    void layoutSubviews() override;

    // The CC number shown for an address: the highest CC that names it, 0 when none does.
    static int ccForAddress(const QXMidiMapper& mapper, std::uint64_t address);

private:
    QXMidiMapper& mapper_;
    plat::Parameter* parameter_ = nullptr;
    std::shared_ptr<QXLCDControl> ccControl_;
    std::shared_ptr<QXButton> button_;
    std::vector<plat::RegistrationToken> actions_;
};

class QXMIDIMappingTableViewController : public plat::ViewController,
                                         private plat::TableViewDataSource,
                                         private plat::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "defaultCell";

    explicit QXMIDIMappingTableViewController(QXMidiMapper& mapper);

    void loadView() override;
    void viewDidLoad() override;
    QXTableView* tableView() const { return table_.get(); }
    // Reloads the list; a learn that could not be saved is said on screen.
    void midiMappingChanged();
    void showNotSaved(const std::string& failure);

private:
    int numberOfSectionsInTableView(plat::TableView&) override;
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int section) override;
    plat::Parameter* parameterAt(plat::IndexPath indexPath) const;
    bool groupedSections() const;

    QXMidiMapper& mapper_;
    std::shared_ptr<QXTableView> table_;
    plat::RegistrationToken mappingObserver_;
};

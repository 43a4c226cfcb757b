// The preset randomizer: a list of the unit's parameters with check marks, an amount knob,
// group buttons that tick whole groups, and base buttons choosing how a continuous value is
// drawn (within the range, or as a step from the current value). Randomize writes a draw of the
// process-wide rand() into every ticked parameter through the parameter tree.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QXAudioUnit;
class QXButton;
class QXKnob;

namespace plat {
class Parameter;
}

// Declares no methods: the editor is only registered as the randomizer's delegate.
class QXPresetRandomizerDelegate {
public:
    virtual ~QXPresetRandomizerDelegate() = default;
};

class QXPresetRandomizerViewController : public plat::ViewController,
                                         public plat::TableViewDataSource,
                                         public plat::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "parameterCell";
    // Mode of setBase: 1 steps from the current value, anything else draws within the range.
    static constexpr std::int32_t kModeRelative = 1;

    QXPresetRandomizerViewController();
    ~QXPresetRandomizerViewController() override;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    // Takes the unit's parameters less the excluded ones. A different unit clears the ticks.
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    QXPresetRandomizerDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetRandomizerDelegate* delegate) { delegate_ = delegate; }

    // Outlets, connected by the scene.
    std::shared_ptr<plat::TableView> parameterTableView;
    std::shared_ptr<QXKnob> amountKnob;
    std::vector<std::shared_ptr<QXButton>> baseButtons;

    std::int32_t mode = 0;
    std::vector<std::string> excludedParameters;
    std::vector<plat::Parameter*> parameters;
    std::vector<plat::Parameter*> enabledParameters;

    // Actions.
    void preselect(plat::Sender sender);
    void selectAll(plat::Sender sender);
    void selectNone(plat::Sender sender);
    void setBase(plat::Sender sender);
    void randomize(plat::Sender sender);
    virtual void reloadTableView();

    // The group a preselect button of this tag ticks; empty means every row.
    virtual std::vector<std::string> groupForTag(int tag) const;
    static const std::vector<std::string>& excludedIdentifiers();
    bool isEnabled(const plat::Parameter* parameter) const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

protected:
    // The group of a button tag from a unit's three lists: 0 oscillators, 1 modulation, 2 both,
    // 3 effects, 4 all three, empty (every row) for any other tag.
    static std::vector<std::string> groupFromLists(int tag, const std::vector<std::string>& oscillators,
                                                   const std::vector<std::string>& modulation,
                                                   const std::vector<std::string>& effects);
    // The unit's parameters in tree order less the excluded identifiers.
    std::vector<plat::Parameter*> offeredParameters(bool (*keep)(const plat::Parameter&)) const;

private:
    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPresetRandomizerDelegate* delegate_ = nullptr;
};

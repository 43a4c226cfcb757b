// The editor's small save menu: "Save" overwrites the current user preset, "Save as..." names a
// new user preset (or opens the category screen), and, when samples are supported, "Make
// Sample from Tapeloop" hands the request to the editor. Each flow ends with the menu closed and
// an option code for the delegate.
#pragma once

#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <memory>
#include <string>

class QXAudioUnit;

class QXPresetMenuDelegate {
public:
    virtual ~QXPresetMenuDelegate() = default;
    // 0 after a save flow, 2 after the new-sample entry.
    virtual void presetMenuDidFinishWithOption(int) {}
};

class QXPresetMenuTableViewController : public plat::ViewController,
                                        public plat::TableViewDataSource,
                                        public plat::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "menuCell";
    static constexpr const char* kCategoriesSegue = "showCategoriesSegue";
    static constexpr int kOptionSaved = 0;
    static constexpr int kOptionMakeSample = 2;

    QXPresetMenuTableViewController();
    ~QXPresetMenuTableViewController() override;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    // Stores the unit; the menu's title names the loaded preset, the one "Save" stores over (the
    // section header already says "Preset").
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    QXPresetMenuDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetMenuDelegate* delegate) { delegate_ = delegate; }
    plat::TableView* tableView() const { return tableView_.get(); }

    bool suportsCategories = false;
    bool suportsSamples = false;
    std::int64_t currentCategory = 0;
    std::string groupIdentifier;

    void done(plat::Sender sender);
    void updatePreset();
    void newPreset(plat::Sender sender);
    // False (nothing stored) for a name no preset file can have.
    // False, with the reason in `failure` when given, when the name is refused or nothing was stored.
    bool _newUserPresetWithName(const std::string& name, std::string* failure = nullptr);
    void newSample(plat::Sender sender);
    static std::string applicationDocumentsDirectory();

    void loadView() override;
    void viewDidLoad() override;
    void prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) override;

    int numberOfSectionsInTableView(plat::TableView&) override;
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int section) override;
    bool canEditRowAtIndexPath(plat::TableView&, plat::IndexPath) override { return false; }
    std::optional<double> heightForHeaderInSection(plat::TableView&, int) override { return 18.0; }
    std::shared_ptr<plat::View> viewForHeaderInSection(plat::TableView&, int section) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

private:
    void report(int option);
    void refuse(const std::string& message);

    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPresetMenuDelegate* delegate_ = nullptr;
    std::shared_ptr<plat::TableView> tableView_;
};

// The file picker in its Linux form: a dialog of ours listing a folder's sub-folders and the
// files of the wanted types, with a bar to go up, single or multiple selection, and Cancel /
// Open. In export mode it chooses a folder and saves a copy of the given files there
// (atomically; an existing name gets a number). The delegate hears the picked paths or the
// cancel; either way the picker closes itself.
#pragma once

#include "platform/ui/controller/FileBrowser.h"
#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {

class Button;
class DocumentPickerViewController;
class Label;
class ScrollView;

// The platform's numbers.
enum class DocumentPickerMode { import = 0, open = 1, exportToService = 2, moveToService = 3 };

class DocumentPickerDelegate {
public:
    virtual ~DocumentPickerDelegate() = default;
    virtual void documentPickerDidPickDocuments(DocumentPickerViewController&, const std::vector<std::string>&) {}
    virtual void documentPickerWasCancelled(DocumentPickerViewController&) {}
};

class DocumentPickerViewController : public ViewController {
public:
    DocumentPickerViewController(std::vector<std::string> documentTypes, DocumentPickerMode mode);
    // Chooses a folder and saves copies of these files into it.
    static std::shared_ptr<DocumentPickerViewController> forExporting(std::vector<std::string> paths);

    DocumentPickerMode mode() const { return mode_; }
    bool allowsMultipleSelection() const { return browser_.allowsMultipleSelection(); }
    void setAllowsMultipleSelection(bool multiple);
    // The folder shown first (Documents unless set); false when it is no readable folder.
    bool setDirectory(const std::string& directory);
    const std::string& directory() const { return browser_.directory(); }
    DocumentPickerDelegate* delegate() const { return delegate_; }
    void setDelegate(DocumentPickerDelegate* delegate) { delegate_ = delegate; }
    const FileBrowser& browser() const { return browser_; }
    // Called back with the picked paths (or copies' paths) when set, beside the delegate.
    void setCompletion(std::function<void(const std::vector<std::string>& picked, bool cancelled)> completion) {
        completion_ = std::move(completion);
    }

    // What the dialog's controls do.
    void clickRow(std::size_t index);
    void goUp();
    // Open (or Save here): nothing happens without a selection in import and open mode.
    void confirm();
    void cancel();
    // The view of a row while loaded (null otherwise), and the two buttons.
    View* rowView(std::size_t index) const;
    Button* confirmButton() const { return confirm_.get(); }
    Button* cancelButton() const { return cancelButton_.get(); }

    // Saves a copy of each file into folder, under "name 2", "name 3"... beside another file of
    // its name, and not at all where a file of its name already holds the same bytes; the
    // copies' paths, or an error (nothing is left half-written; copies made before a failure stay).
    static std::vector<std::string> copyInto(const std::vector<std::string>& files, const std::string& folder,
                                             std::string& error);

    void loadView() override;
    void viewDidLayoutSubviews() override;
    static constexpr double kRowHeight = 32.0;

private:
    void refresh();
    void finish(const std::vector<std::string>& picked, bool cancelled);

    DocumentPickerMode mode_;
    FileBrowser browser_;
    std::vector<std::string> exporting_;
    DocumentPickerDelegate* delegate_ = nullptr;
    std::function<void(const std::vector<std::string>&, bool)> completion_;
    std::shared_ptr<Label> pathLabel_;
    std::shared_ptr<Button> up_, confirm_, cancelButton_;
    std::shared_ptr<ScrollView> list_;
    std::vector<std::shared_ptr<View>> rows_;
    std::vector<RegistrationToken> taps_;
    bool finished_ = false;
};

}  // namespace plat

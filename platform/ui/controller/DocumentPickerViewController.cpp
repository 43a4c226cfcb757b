/*
 * Builds the picker dialog around a FileBrowser, which holds the folder, its entries and the
 * selection, while this controller mirrors them in rows and buttons. Row and button taps arrive at
 * clickRow, goUp, confirm and cancel; a change of folder goes through refresh, which rebuilds the
 * rows, whereas a click on a file only updates their marks. confirm and cancel both end in finish,
 * which reports one result to the delegate and then to the completion. The picker must be owned by
 * a shared_ptr, because its handlers and finish rely on weak_from_this and shared_from_this.
 */
#include "platform/ui/controller/DocumentPickerViewController.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/DrawingContext.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plat {

namespace fs = std::filesystem;

namespace {

constexpr double kPickerBarHeight = 44.0;
constexpr double kPickerPadding = 12.0;

// Looks the name up at each call and uses the hex value when no such colour is defined.
Color pickerColor(const char* name, unsigned fallback) { return Color::named(name).value_or(Color::hex(fallback)); }

// One row: a folder or file name; a selected file fills with the accent.
class PickerRow : public Control {
public:
    PickerRow(std::string name, bool folder) : name_(std::move(name)), folder_(folder) { setOpaque(false); }
    void setMarked(bool marked) {
        // Redraws only on a real change, since clickRow sets the mark on each row after a click.
        if (marked_ != marked) {
            marked_ = marked;
            setNeedsDisplay();
        }
    }
    void setHighlighted(bool h) override {
        Control::setHighlighted(h);
        setNeedsDisplay();
    }
    void draw(DrawingContext& ctx, const Rect&) override {
        const Rect b = bounds();
        // The mark wins over the pressed look, so a selected file keeps its accent fill while it
        // is held down.
        if (marked_) {
            ctx.setFillColor(pickerColor("mainColor", 0xE8A33D).withAlpha(0.85));
            ctx.fillRect(b);
        } else if (isHighlighted()) {
            ctx.setFillColor(pickerColor("panelEdge", 0x2E3239));
            ctx.fillRect(b);
        }
        ctx.setFillColor(pickerColor("panelEdge", 0x2E3239));
        ctx.fillRect({0, b.height() - 1, b.width(), 1});
        // Text on the accent fill takes the background colour to stay readable; otherwise it is
        // the normal legend colour.
        const Color text = marked_ ? pickerColor("background", 0x16181C) : pickerColor("legend", 0xC8CCD2);
        // A small folder or page glyph, drawn in the text colour.
        const double gx = kPickerPadding, gy = b.midY() - 6;
        // A folder glyph is accent coloured, but on a marked row it would vanish into the accent
        // fill, so there it takes the text colour.
        ctx.setStrokeColor(folder_ ? (marked_ ? text : pickerColor("mainColor", 0xE8A33D)) : text.withAlpha(0.7));
        ctx.setLineWidth(1.2);
        ctx.beginPath();
        if (folder_) {
            ctx.moveTo({gx, gy + 1});
            ctx.addLineTo({gx + 5, gy + 1});
            ctx.addLineTo({gx + 7, gy + 3});
            ctx.addLineTo({gx + 15, gy + 3});
            ctx.addLineTo({gx + 15, gy + 12});
            ctx.addLineTo({gx, gy + 12});
            ctx.closePath();
        } else {
            ctx.moveTo({gx + 2, gy});
            ctx.addLineTo({gx + 9, gy});
            ctx.addLineTo({gx + 13, gy + 4});
            ctx.addLineTo({gx + 13, gy + 13});
            ctx.addLineTo({gx + 2, gy + 13});
            ctx.closePath();
        }
        ctx.strokePath();
        TextAttributes a;
        a.font = Font::systemFont(11, marked_ ? FontWeight::semibold : FontWeight::regular);
        a.color = text;
        ParagraphStyle p;
        // Cutting the middle keeps both the start of a long name and its extension visible.
        p.lineBreakMode = LineBreakMode::truncateMiddle;
        a.paragraph = p;
        const AttributedString s(folder_ ? name_ + "/" : name_, a);
        const double h = s.size().height;
        // The text starts 24 past the glyph's left edge and stops one padding short of the right
        // side: in a row 520 wide it begins at 36 and may take 472.
        s.drawInRect(ctx, {gx + 24, std::round(b.midY() - h / 2), b.width() - gx - 24 - kPickerPadding, h});
    }

private:
    std::string name_;
    bool folder_;
    bool marked_ = false;
};

std::shared_ptr<Button> pickerButton(const std::string& title, bool strong) {
    auto b = std::make_shared<Button>(Rect{0, 0, 96, 30}, ButtonType::custom);
    b->setTitle(title);
    b->setTitleColor(strong ? pickerColor("background", 0x16181C) : pickerColor("legend", 0xC8CCD2));
    b->setTitleColor(pickerColor("dimLegend", 0x7C828C), ControlState::disabled);
    b->setBackgroundColor(strong ? pickerColor("mainColor", 0xE8A33D).withAlpha(0.85) : pickerColor("panel", 0x202328));
    b->setBorder(1.0, pickerColor("panelEdge", 0x2E3239));
    b->setCornerRadius(3.0);
    if (Label* l = b->titleLabel()) l->setFont(Font::systemFont(11, strong ? FontWeight::semibold : FontWeight::regular));
    return b;
}

}  // namespace

// The export and move modes force the browser to folders only; in the other modes it can still
// become so by itself when the one wanted type is a folder. The title therefore asks the browser
// and not the mode.
DocumentPickerViewController::DocumentPickerViewController(std::vector<std::string> documentTypes,
                                                           DocumentPickerMode mode)
    : mode_(mode),
      browser_(std::move(documentTypes),
               mode == DocumentPickerMode::exportToService || mode == DocumentPickerMode::moveToService) {
    setModalPresentationStyle(ModalPresentationStyle::formSheet);
    setPreferredContentSize({520, 420});
    setTitle(browser_.foldersOnly() ? "Choose a Folder" : "Open");
    // The result is not checked: if the Documents folder cannot be listed, the browser keeps its
    // empty directory and has no entries.
    browser_.setDirectory(Paths::documentsDirectory());
}

std::shared_ptr<DocumentPickerViewController> DocumentPickerViewController::forExporting(std::vector<std::string> paths) {
    auto picker = std::make_shared<DocumentPickerViewController>(std::vector<std::string>{"public.folder"},
                                                                 DocumentPickerMode::exportToService);
    // Has to be set before the view loads, because loadView picks the "Save Here" caption from it.
    // confirm reads it too, to choose between returning the folder and copying into it.
    picker->exporting_ = std::move(paths);
    picker->setTitle("Save a Copy");
    return picker;
}

void DocumentPickerViewController::setAllowsMultipleSelection(bool multiple) {
    // Turning multiple selection off can clear the selection, so the marks and the confirm button
    // are brought up to date.
    browser_.setAllowsMultipleSelection(multiple);
    refresh();
}

bool DocumentPickerViewController::setDirectory(const std::string& directory) {
    // The browser leaves its state untouched on failure, so the rows on screen still match it and
    // need no refresh.
    if (!browser_.setDirectory(directory)) return false;
    refresh();
    return true;
}

void DocumentPickerViewController::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, 520, 420});
    root->setBackgroundColor(pickerColor("panel", 0x202328));
    pathLabel_ = std::make_shared<Label>();
    pathLabel_->setFont(Font::systemFont(11));
    pathLabel_->setTextColor(pickerColor("legend", 0xC8CCD2));
    // Cutting the head of a long path keeps the current folder, its last part, in sight.
    pathLabel_->setLineBreakMode(LineBreakMode::truncateHead);
    up_ = pickerButton("\u2191 Up", false);
    list_ = std::make_shared<ScrollView>();
    list_->setBackgroundColor(pickerColor("background", 0x16181C));
    list_->setClipsToBounds(true);
    cancelButton_ = pickerButton("Cancel", false);
    confirm_ = pickerButton(browser_.foldersOnly() ? (exporting_.empty() ? "Choose" : "Save Here") : "Open", true);
    for (auto& v : std::initializer_list<std::shared_ptr<View>>{pathLabel_, up_, list_, cancelButton_, confirm_})
        root->addSubview(v);
    // The handlers hold the controller weakly. It owns the buttons, and a strong reference stored
    // in their handlers would form a cycle that keeps the dialog alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<DocumentPickerViewController>(weak.lock()); };
    // Drops the registrations of an earlier load before the new buttons add theirs.
    taps_.clear();
    taps_.push_back(up_->addTarget(ControlEvent::touchUpInside, [self](Control&, const Event*) {
        if (auto s = self()) s->goUp();
    }));
    taps_.push_back(cancelButton_->addTarget(ControlEvent::touchUpInside, [self](Control&, const Event*) {
        if (auto s = self()) s->cancel();
    }));
    taps_.push_back(confirm_->addTarget(ControlEvent::touchUpInside, [self](Control&, const Event*) {
        if (auto s = self()) s->confirm();
    }));
    setView(root);
    // Comes after setView, since refresh returns early until the view is loaded; this call makes
    // the first rows.
    refresh();
}

void DocumentPickerViewController::viewDidLayoutSubviews() {
    View* root = viewIfLoaded();
    if (!root) return;
    const Rect b = root->bounds();
    up_->setFrame({kPickerPadding, 7, 72, 30});
    // Starts 8 past the Up button and ends one padding before the edge: at width 520 it runs from
    // 92 to 508.
    pathLabel_->setFrame({kPickerPadding + 80, 7, b.width() - 2 * kPickerPadding - 80, 30});
    // The list takes what the top and bottom bars leave, 420 - 88 = 332 at the preferred height,
    // and never less than zero in a very low window.
    list_->setFrame({0, kPickerBarHeight, b.width(), std::max(0.0, b.height() - 2 * kPickerBarHeight)});
    // The two buttons are placed from the right edge with a gap of 8: at width 520 Cancel starts
    // at 308 and the confirm button at 412.
    cancelButton_->setFrame({b.width() - kPickerPadding - 96 * 2 - 8, b.height() - kPickerBarHeight + 7, 96, 30});
    confirm_->setFrame({b.width() - kPickerPadding - 96, b.height() - kPickerBarHeight + 7, 96, 30});
    // Rows are stacked by index, so row 3 starts at 96. refresh uses the same formula, and the two
    // must stay in step.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setFrame({0, kRowHeight * i, b.width(), kRowHeight});
    list_->setContentSize({b.width(), kRowHeight * rows_.size()});
}

void DocumentPickerViewController::refresh() {
    // Before loading there is nothing to update; loadView calls refresh itself, so settings made
    // earlier still show.
    if (!isViewLoaded() || !list_) return;
    pathLabel_->setText(browser_.directory());
    for (auto& r : rows_) r->removeFromSuperview();
    rows_.clear();
    std::weak_ptr<ViewController> weak = weak_from_this();
    const auto& entries = browser_.entries();
    const double width = view().bounds().width();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto row = std::make_shared<PickerRow>(entries[i].name, entries[i].isFolder);
        row->setMarked(browser_.isSelected(i));
        row->setFrame({0, kRowHeight * i, width, kRowHeight});
        // The handler keeps the row's index, not its path, so it is valid only for the current
        // listing. Rows and entries must therefore be replaced together, as happens here.
        taps_.push_back(row->addTarget(ControlEvent::touchUpInside, [weak, i](Control&, const Event*) {
            if (auto s = std::static_pointer_cast<DocumentPickerViewController>(weak.lock())) s->clickRow(i);
        }));
        list_->addSubview(row);
        rows_.push_back(row);
    }
    list_->setContentSize({width, kRowHeight * entries.size()});
    // A new listing starts at the top, otherwise the offset of a longer folder could lie past the
    // end of a short one.
    list_->setContentOffset({0, 0});
    // When choosing a folder the one being shown is the answer, so no selection is needed.
    const bool canConfirm = browser_.foldersOnly() || !browser_.selectedPaths().empty();
    confirm_->setEnabled(canConfirm);
    // The root has itself as parent path ("/" gives "/"), so having a parent is not enough; it
    // must also differ from the folder. FileBrowser::goUp applies the same test.
    up_->setEnabled(fs::path(browser_.directory()).has_parent_path() &&
                    fs::path(browser_.directory()).parent_path() != fs::path(browser_.directory()));
}

void DocumentPickerViewController::clickRow(std::size_t index) {
    if (index >= browser_.entries().size()) return;
    // A folder is opened at once and never selected.
    if (browser_.entries()[index].isFolder) {
        if (browser_.enter(index)) refresh();
        return;
    }
    if (!browser_.click(index)) return;
    // All rows are updated, because in single selection the click also unmarks the file chosen
    // before. Changing marks in place keeps the scroll position, which refresh would reset.
    for (std::size_t i = 0; i < rows_.size(); ++i) static_cast<PickerRow*>(rows_[i].get())->setMarked(browser_.isSelected(i));
    // Only file mode gets here, as a folders-only browser lists no files to click. Toggling off
    // the last file disables the button again.
    if (confirm_) confirm_->setEnabled(!browser_.selectedPaths().empty());
}

void DocumentPickerViewController::goUp() {
    if (browser_.goUp()) refresh();
}

View* DocumentPickerViewController::rowView(std::size_t index) const {
    return index < rows_.size() ? rows_[index].get() : nullptr;
}

void DocumentPickerViewController::confirm() {
    // After the first result, further confirms are ignored, for instance while the dialog is still
    // closing.
    if (finished_) return;
    if (browser_.foldersOnly()) {
        if (exporting_.empty()) {
            finish({browser_.directory()}, false);
            return;
        }
        std::string error;
        std::vector<std::string> copies = copyInto(exporting_, browser_.directory(), error);
        if (!error.empty()) {
            pathLabel_->setText(error);
            // With no copy made the picker stays open, showing the error in place of the path, and
            // another folder can be tried. If some copies were made before the failure, it
            // finishes with those.
            if (copies.empty()) return;
        }
        finish(copies, false);
        return;
    }
    const auto picked = browser_.selectedPaths();
    // Guards direct calls to confirm, which do not pass through the disabled button.
    if (picked.empty()) return;
    finish(picked, false);
}

void DocumentPickerViewController::cancel() {
    if (!finished_) finish({}, true);
}

void DocumentPickerViewController::finish(const std::vector<std::string>& picked, bool cancelled) {
    // Set before anything is told or dismissed, so that a callback calling confirm or cancel
    // cannot produce a second result.
    finished_ = true;
    // The strong reference held by the closure keeps the controller alive until the delegate and
    // the completion have run, even if its presenter lets go of it on dismissal.
    auto self = shared_from_this();
    auto tell = [self, picked, cancelled] {
        auto* p = static_cast<DocumentPickerViewController*>(self.get());
        if (p->delegate_) {
            if (cancelled)
                p->delegate_->documentPickerWasCancelled(*p);
            else
                p->delegate_->documentPickerDidPickDocuments(*p, picked);
        }
        if (p->completion_) p->completion_(picked, cancelled);
    };
    // A presented picker reports through the dismissal's completion; one that was not presented
    // has nothing to close and reports at once.
    if (presentingViewController())
        dismiss(true, tell);
    else
        tell();
}

std::vector<std::string> DocumentPickerViewController::copyInto(const std::vector<std::string>& files,
                                                                const std::string& folder, std::string& error) {
    std::vector<std::string> copies;
    error.clear();
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "Cannot read " + fs::path(file).filename().string();
            return copies;
        }
        // The whole file is held in memory, because the same bytes are compared with files already
        // in the folder and then written out.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const fs::path name = fs::path(file).filename();
        fs::path target = fs::path(folder) / name;
        // With an error code, exists returns false instead of throwing; the loop then ends and the
        // write below reports any real problem.
        std::error_code ec;
        // A file already there with these very bytes is the copy: no second one beside it.
        const auto holdsTheSame = [&bytes](const fs::path& path) {
            std::ifstream there(path, std::ios::binary);
            // This form of equal takes both ends, so a file that is merely longer or shorter does
            // not match. The cast matters where char is signed: byte 0xE9 would read as -23 and
            // never equal 233.
            return there && std::equal(bytes.begin(), bytes.end(), std::istreambuf_iterator<char>(there), std::istreambuf_iterator<char>(),
                                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        };
        bool present = false;
        // Stops at the first name that is free or already holds these bytes. If "kit.wav" exists
        // with other content, "kit 2.wav" is tried, then "kit 3.wav". A source already lying in
        // the folder matches itself and is not duplicated.
        for (int n = 2; fs::exists(target, ec) && !(present = holdsTheSame(target)); ++n)
            target = fs::path(folder) / (name.stem().string() + " " + std::to_string(n) + name.extension().string());
        if (present) {
            // An existing identical file counts as the copy, so the result has one path per source
            // either way.
            copies.push_back(target.string());
            continue;
        }
        StagedFile out;
        // The steps run in order and stop at the first failure, whose text is taken from the
        // staged file.
        if (!out.open(target.string()) || !out.write(bytes) || !out.commit()) {
            error = "Cannot save " + target.filename().string() + ": " + out.error();
            return copies;
        }
        copies.push_back(target.string());
    }
    return copies;
}

}  // namespace plat

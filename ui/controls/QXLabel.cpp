/*
 * Timed texts rest on tmpText_, which holds the text to return to and is set only while a restore
 * is pending.
 */
#include "ui/controls/QXLabel.h"

#include "platform/foundation/MainQueue.h"

namespace {
constexpr const char* kLabelRestoreSelector = "_restoreText";
}  // namespace

QXLabel::QXLabel(plat::Rect frame) : Label(frame) { setUserInteractionEnabled(false); }

// A pending restore dies with the label.
QXLabel::~QXLabel() { plat::MainQueue::main().cancelPerforms(this); }

void QXLabel::setText(std::string text) {
    if (tmpText_) tmpText_ = text;
    Label::setText(std::move(text));
}

void QXLabel::setText(std::string text, double seconds) {
    // Only the first timed text stores the old one: with "A" showing, timed "B" then timed "C"
    // still returns to "A".
    if (!tmpText_ && !this->text().empty()) tmpText_ = this->text();
    Label::setText(std::move(text));
    plat::MainQueue::main().cancelPerforms(this, kLabelRestoreSelector);
    if (tmpText_) plat::MainQueue::main().performAfter(seconds, this, kLabelRestoreSelector, [this] { restore(); });
}

void QXLabel::restore() {
    std::string text = tmpText_.value_or(std::string());
    setText(std::move(text));
    tmpText_.reset();
}

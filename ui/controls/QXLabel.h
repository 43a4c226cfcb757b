// The value and status label of the controls: a label that can show a text for a while and then
// fall back to the text it showed before. An empty text counts as no text.
#pragma once

#include "platform/ui/widgets/Label.h"

#include <optional>
#include <string>

class QXLabel : public plat::Label {
public:
    explicit QXLabel(plat::Rect frame = {});
    ~QXLabel() override;

    // Shows text at once; while a timed text shows, text also becomes the text to restore.
    void setText(std::string text);
    // Shows text for seconds, then restores the text from before the first of a run of timed
    // texts. With no text showing, nothing is remembered and the new text stays.
    void setText(std::string text, double seconds);
    bool hasPendingRestore() const { return tmpText_.has_value(); }

    // Kept for interface files; the label never glows, so it always reads false.
    bool isGlowing() const { return false; }
    void setIsGlowing(bool) {}

private:
    void restore();

    std::optional<std::string> tmpText_;
};

// The on-screen keyboard's settings panel: layout, octave range, rows, side-strip controller,
// root note, scale, the expression switches and their sensitivities. It keeps nothing of its own:
// it reads the keyboard whenever the keyboard stores its preferences (it is the keyboard's
// settings delegate) and writes every change straight to the keyboard.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QXButton;
class QXKnob;
class QXLCDControl;

class QXKeyboardSettingsViewController : public plat::ViewController,
                                          public QXKeyboardSettingsDelegate,
                                          public QXLCDValueSelectDelegate {
public:
    // Scale names by the keyboard's scale numbers (0 to 22), so the name shown is the scale played.
    static const std::vector<std::string>& scaleNames();
    // The list's name of a scale number; past the list, Major (as the keyboard plays it).
    static std::string scaleName(std::int64_t scale);
    static const std::vector<std::string>& rootNoteNames();
    static constexpr double kTitlesHiddenBelowHeight = 100.0;

    QXKeyboardSettingsViewController();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    QXKeyboardView* keyboardView() const { return keyboardView_.get(); }
    void setKeyboardView(std::shared_ptr<QXKeyboardView> keyboard);
    void keyboardViewSettingsChanged(QXKeyboardView& view) override;
    // A tap on the scale display: the list of scales beside it; a chosen row sets the scale.
    void lcdControlDidReceiveTouch(QXLCDControl& lcd) override;
    // Called after the keyboard's settings changed, from this panel or elsewhere.
    std::function<void()> onKeyboardChanged;

    // Actions (the sender is the control).
    void setMode(plat::Sender sender);
    void setRange(plat::Sender sender);
    void setNumberOfRows(plat::Sender sender);
    void setNumberOfRowsContinous(plat::Sender sender);
    void setControllerType(plat::Sender sender);
    void toggleGlide(plat::Sender sender);
    void toggleSlide(plat::Sender sender);
    void togglePressure(plat::Sender sender);
    void toggleVelocity(plat::Sender sender);
    void toggleVelocityInverted(plat::Sender sender);
    void setGlideSensitivity(plat::Sender sender);
    void setSlideSensitivity(plat::Sender sender);
    void setPressureSensitivity(plat::Sender sender);
    void setVelocitySensitivity(plat::Sender sender);
    void setRootNote(plat::Sender sender);
    void setScale(plat::Sender sender);
    // The mappings of the store for what the keyboard shows (pads: drum, XY pads or the XY strip:
    // xy, knobs: cc) in a list beside the sender; a chosen one goes to the keyboard.
    void showMappings(plat::Sender sender);
    // The mapping kind the keyboard's layout or strip plays from; empty when none does.
    std::string mappingKind() const;

    // Outlets.
    std::vector<QXButton*> buttons(const char* collection) const;
    QXButton* button(const char* name) const;
    QXKnob* knob(const char* name) const;
    QXLCDControl* lcd(const char* name) const;

    void _updateUI();

private:
    void reselect(const char* collection, int state);
    void setExpression(bool QXKeyboardView::*flag, plat::Sender sender);
    std::shared_ptr<QXKeyboardView> keyboardView_;
    std::vector<plat::RegistrationToken> actions_;
};

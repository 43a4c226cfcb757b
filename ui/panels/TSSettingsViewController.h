// The product's settings page: the instrument settings plus the long-press preference.
#pragma once

#include "ui/panels/QXInstrumentSettingsViewController.h"

class QXLEDButton;

class TSSettingsViewController : public QXInstrumentSettingsViewController {
public:
    std::shared_ptr<QXLEDButton> longPressButton;

    void updateUI() override;
    void toggleLongPressEnabled(QXButton& sender);

protected:
    void connectActions() override;
    void _updateLongPress();
};

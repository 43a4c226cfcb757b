// The modulation matrix panel. Only what the editor relies on so far: reloading its rows.
#pragma once

#include "platform/ui/controller/ViewController.h"

class QXModMatrixViewController : public plat::ViewController {
public:
    virtual void reload() {}
};

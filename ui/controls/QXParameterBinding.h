// The binding every parameter-bound control holds: the bound parameter (owned by the unit's
// tree), one observer registration, undone on rebinding and on destruction, and the observer's
// hop to the main queue, where the control receives the latest observed value. The observer
// never allocates or locks on the thread that changed the parameter.
#pragma once

#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterObserverToken.h"
#include "ui/controls/QXMainThreadHop.h"

class QXParameterBinding : private QXMainThreadHop::Target {
public:
    // Told on the main thread of a value observed on the bound parameter.
    class Receiver {
    public:
        virtual void parameterValueObserved(float value) = 0;

    protected:
        ~Receiver() = default;
    };

    explicit QXParameterBinding(Receiver& receiver);
    ~QXParameterBinding() = default;
    QXParameterBinding(const QXParameterBinding&) = delete;
    QXParameterBinding& operator=(const QXParameterBinding&) = delete;

    // Main thread. Drops the observer of the earlier parameter and any value still on its way;
    // with observe, registers one observer on parameter (nullable).
    void bind(plat::Parameter* parameter, bool observe);
    plat::Parameter* parameter() const noexcept { return parameter_; }
    bool isObserving() const noexcept { return token_.active(); }
    plat::ParameterObserverId observerId() const noexcept { return token_.id(); }

private:
    void mainThreadHopDidFire(float latestValue) override;

    Receiver& receiver_;
    plat::Parameter* parameter_ = nullptr;
    QXMainThreadHop hop_;
    plat::ParameterObserverToken token_;
};

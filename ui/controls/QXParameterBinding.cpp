/*
 * Ties one parameter to one receiver: the observer posts each value to the hop, which later hands
 * it to the receiver.
 */
#include "ui/controls/QXParameterBinding.h"

QXParameterBinding::QXParameterBinding(Receiver& receiver) : receiver_(receiver), hop_(*this) {}

void QXParameterBinding::bind(plat::Parameter* parameter, bool observe) {
    token_.reset();
    // Renewed before the new observer takes its handle, so a value posted through the old one is
    // dropped.
    hop_.renew();
    parameter_ = parameter;
    if (!parameter || !observe) return;
    token_ = parameter->addParameterObserver(
        [handle = hop_.handle()](plat::ParameterAddress, plat::ParameterValue value) { handle.post(value); });
}

void QXParameterBinding::mainThreadHopDidFire(float latestValue) { receiver_.parameterValueObserved(latestValue); }

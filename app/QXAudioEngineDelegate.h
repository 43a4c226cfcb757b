// What the audio engine tells its delegate. The operations marked "always" are sent to every
// delegate without asking whether it handles them; every operation has a default that does
// nothing, so a delegate overrides only what it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class AudioUnitBase;
}
class QXAudioEngine;

class QXAudioEngineDelegate {
public:
    virtual ~QXAudioEngineDelegate() = default;
    virtual void engineWasInterrupted() {}
    virtual void engineConfigurationHasChanged() {}
    // Null unit: the component is not the maker's, or instantiating it failed.
    virtual void engineDidCreateAudioUnit(const std::shared_ptr<plat::AudioUnitBase>& /*unit*/) {}
    virtual void engineDidCreateVK2AU(const std::shared_ptr<plat::AudioUnitBase>& /*unit*/) {}
    virtual void engineDidConnectNodes(QXAudioEngine& /*engine*/) {}                                    // always
    virtual void engineDidStart(QXAudioEngine& /*engine*/) {}                                           // always
    virtual void engineDidFailToStart(QXAudioEngine& /*engine*/, const std::string& /*error*/) {}       // always
    virtual void engineDidUpdateMeters(QXAudioEngine& /*engine*/, float /*inputL*/, float /*inputR*/,
                                       float /*outputL*/, float /*outputR*/, float /*inPeak*/, float /*inPeakR*/,
                                       float /*outPeakL*/, float /*outPeakR*/) {}                        // always
    virtual void engineDidUpdateTempo(QXAudioEngine& /*engine*/, float /*tempo*/) {}
    virtual void engineDidStartPlayback(QXAudioEngine& /*engine*/) {}
    virtual void engineDidStopPlayback(QXAudioEngine& /*engine*/) {}
    virtual void engineDidReceiveMIDI(std::int32_t /*byte0*/, std::int32_t /*byte1*/, std::int32_t /*byte2*/,
                                      std::int32_t /*byte3*/) {}
    virtual void engineWantsToPrintDebugMessage(const std::string& /*text*/) {}
};

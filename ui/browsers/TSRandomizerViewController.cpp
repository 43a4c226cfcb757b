/*
 * Narrows a general randomizer to one product's parameters. Setting the audio unit runs the
 * inherited setup and then fills the exclusion list and the parameter list again, with a filter on
 * display names. A group tag is answered from three fixed lists of parameter identifiers.
 */
#include "ui/browsers/TSRandomizerViewController.h"

#include "platform/audio/Parameter.h"

namespace {

const std::vector<std::string> kTSRandomizerOscillators{
    "osc1Octave", "osc1Level", "oscWave",  "osc1Brightness", "osc1Shape", "osc1Pan", "osc1NoteSource",
    "osc2Octave", "osc2Level", "osc2Wave", "osc2Brightness", "osc2Shape", "osc2Pan", "osc2NoteSource"};
const std::vector<std::string> kTSRandomizerModulation{
    "osc1EnvAttack", "osc1EnvDecay", "osc1EnvSustain", "osc1EnvRelease", "osc1EnvLoop", "osc1EnvTriggerSource",
    "osc2EnvAttack", "osc2EnvDecay", "osc2EnvSustain", "osc2EnvRelease", "osc2EnvLoop", "osc2EnvTriggerSource",
    "lfoFreq",       "lfoShape",     "lfoBPMSync",     "lfo2Freq",       "lfo2Shape",   "lfo2BPMSync"};
const std::vector<std::string> kTSRandomizerEffects{"delaySend", "delayTime",  "delayFeedback",
                                                    "reverbSend", "reverbDecay", "reverbHighpass"};

// Modulation depths are named "source > destination"; MIDI settings carry "MIDI".
bool tsRandomizerOffers(const plat::Parameter& p) {
    // The search is case-sensitive and looks anywhere in the name: "MIDI Channel" and "LFO >
    // Pitch" are left out, "Midi Channel" is offered.
    return p.displayName().find("MIDI") == std::string::npos && p.displayName().find('>') == std::string::npos;
}

}  // namespace

void TSRandomizerViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    // The inherited setup goes first, as unit is moved into it; the two assignments below then
    // replace the lists it left.
    QXPresetRandomizerViewController::setAudioUnit(std::move(unit));
    excludedParameters = excludedIdentifiers();
    parameters = offeredParameters(&tsRandomizerOffers);
}

std::vector<std::string> TSRandomizerViewController::groupForTag(int tag) const {
    return groupFromLists(tag, kTSRandomizerOscillators, kTSRandomizerModulation, kTSRandomizerEffects);
}

void TSRandomizerViewController::reloadTableView() { QXPresetRandomizerViewController::reloadTableView(); }

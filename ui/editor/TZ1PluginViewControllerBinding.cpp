// The product editor's binding step: the generic binding, the MIDI delegate, the panels, the
// named parameters, one tree observer, per-control settings and the pages. The observer's hop
// carries only numbers (editor id, binding generation, address) through the main queue's
// render-safe ring, so it never allocates on the thread of the change; its main-queue half finds
// the editor by id and drops hops of an earlier binding.
#include "ui/editor/TZ1PluginViewController.h"

#include "platform/audio/ParameterGroup.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXScopeView.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace {

constexpr const char* kTZ1GroupKey = "tessaryn";
constexpr double kTZ1StandaloneTickMarksFontSize = 28.0;
constexpr double kTZ1PluginTickMarksFontSize = 16.0;
constexpr double kTZ1IconFontSize = 13.0;

// Main thread only: the live editors by id.
std::unordered_map<std::uint64_t, TZ1PluginViewController*>& tz1LiveEditors() {
    static std::unordered_map<std::uint64_t, TZ1PluginViewController*> editors;
    return editors;
}

std::atomic<std::uint64_t> tz1NextEditorId{1};

// What the observer posts: numbers only, so the copy into the ring never allocates.
struct TZ1ObserverHop {
    std::uint64_t editorId;
    std::uint64_t generation;
    plat::ParameterAddress address;
    void operator()() const;
};

}  // namespace

void TZ1ObserverHop::operator()() const {
    auto& editors = tz1LiveEditors();
    auto it = editors.find(editorId);
    if (it == editors.end()) return;
    it->second->parameterDidChangeInBinding(generation, address);
}

TZ1PluginViewController* TZ1PluginViewController::liveEditor(std::uint64_t id) {
    auto& editors = tz1LiveEditors();
    auto it = editors.find(id);
    return it == editors.end() ? nullptr : it->second;
}

TZ1PluginViewController::TZ1PluginViewController() : editorId_(tz1NextEditorId.fetch_add(1)) {
    tz1LiveEditors()[editorId_] = this;
    registerActionTable(this, {
        {"setSequencerActiveTrack:", &TZ1PluginViewController::setSequencerActiveTrack},
        {"lfoBPMSyncChanged:", &TZ1PluginViewController::lfoBPMSyncChanged},
        {"env2LoopChanged:", &TZ1PluginViewController::env2LoopChanged},
        {"env2SyncChanged:", &TZ1PluginViewController::env2SyncChanged},
        {"env1TriggerSourceChanged:", &TZ1PluginViewController::env1TriggerSourceChanged},
        {"env2TriggerSourceChanged:", &TZ1PluginViewController::env2TriggerSourceChanged},
        {"setOSC1NoteSource:", &TZ1PluginViewController::setOSC1NoteSource},
        {"setOSC2NoteSource:", &TZ1PluginViewController::setOSC2NoteSource},
        {"triggerEnvelope:", &TZ1PluginViewController::triggerEnvelope},
        {"releaseEnvelope:", &TZ1PluginViewController::releaseEnvelope},
        {"panic:", &TZ1PluginViewController::panic},
        {"setActiveModSection:", &TZ1PluginViewController::setActiveModSection},
        {"toggleFXView:", &TZ1PluginViewController::toggleFXView},
        {"toggleMIDIOutputSettings:", &TZ1PluginViewController::toggleMIDIOutputSettings},
        {"lfoFreqChanged:", &TZ1PluginViewController::lfoFreqChanged},
        {"lfo2FreqChanged:", &TZ1PluginViewController::lfo2FreqChanged},
        {"setSequencerStepValue:", &TZ1PluginViewController::setSequencerStepValue},
        {"switchView:", &TZ1PluginViewController::switchView},
    });
}

TZ1PluginViewController::~TZ1PluginViewController() {
    parameterObserverToken.reset();
    if (auto unit = tz1Unit(); unit && unit->midiDelegate() == this) unit->setMidiDelegate(nullptr);
    tz1LiveEditors().erase(editorId_);
}

std::shared_ptr<TZ1Unit> TZ1PluginViewController::tz1Unit() const {
    return std::dynamic_pointer_cast<TZ1Unit>(audioUnit());
}

plat::Parameter* TZ1PluginViewController::findParameter(const std::string& identifier) const {
    const auto unit = audioUnit();
    const auto tree = unit ? unit->parameterTree() : nullptr;
    if (!tree) return nullptr;
    for (plat::Parameter* p : tree->allParameters())
        if (p->identifier() == identifier) return p;
    return nullptr;
}

plat::View* TZ1PluginViewController::controlForIdentifier(const std::string& identifier) const {
    return QXAUViewController::controlForIdentifier(identifier);
}

void TZ1PluginViewController::_loadKeyboardControls() {
    auto stack = instrumentStack.lock();
    if (stack && mpeStackView) stack->addSubview(mpeStackView);
}

void TZ1PluginViewController::scopeSourceTableViewDidSelectSource(int source) {
    scopeActiveSource = source;
    // the samples of the source before still on their way are not shown
    scopeFifoRead_.store(scopeFifoWritten_.load(std::memory_order_acquire), std::memory_order_release);
    if (!scope) return;
    switch (source) {
    case 0:
        scope->setBufferSize(2048);
        scope->setFramesToSkip(8);
        break;
    case 1:
    case 2:
        scope->setBufferSize(16000);
        break;
    case 3:
    case 4:
        scope->setBufferSize(20000);
        break;
    default:
        break;
    }
}

// --- Binding ---------------------------------------------------------------------------------

void TZ1PluginViewController::connectAUParameters() {
    // The x-ray pass reads the routing map, which the base class fills only when it exists.
    if (!parameterIDtoModDestMap) parameterIDtoModDestMap = std::make_unique<std::map<std::string, std::int32_t>>();
    QXAUViewController::connectAUParameters();
    const std::shared_ptr<TZ1Unit> unit = tz1Unit();
    if (unit) unit->setMidiDelegate(this);

    const std::shared_ptr<QXAudioUnit> base = audioUnit();
    if (midiOutputSettingsViewController) midiOutputSettingsViewController->setAudioUnit(base);
    // Mended: the embedded matrix takes the unit's matrix with the unit, whenever it is bound or replaced.
    if (auto matrix = modMatrixViewController.lock()) {
        matrix->setAudioUnit(base);
        matrix->setModMatrix(base ? base->getModMatrix() : nullptr);
    }
    const auto tree = base ? base->parameterTree() : nullptr;
    plat::ParameterGroup* group = tree ? tree->group(kTZ1GroupKey) : nullptr;
    auto named = [group](const char* key) -> plat::Parameter* { return group ? group->parameter(key) : nullptr; };
    midiModeParameter = named("midiMode");
    lfoRateParameter = named("lfoFreq");
    lfoKeySyncParameter = named("lfoKeySync");
    lfoBPMSyncParameter = named("lfoBPMSync");
    lfoRangeParameter = named("lfoRange");
    lfo2RateParameter = named("lfo2Freq");
    lfo2BPMSyncParameter = named("lfo2BPMSync");
    env2LoopParameter = named("env2Loop");
    env2SyncParameter = named("env2Sync");
    voieModeParameter = named("voiceMode");
    oscSubWaveParameter = named("oscSubWave");
    oscLFOParameter = named("oscLFOModAmount");
    env1TriggerSourceParameter = named("osc1EnvTriggerSource");
    env2TriggerSourceParameter = named("osc2EnvTriggerSource");
    osc1NoteSourceParameter = named("osc1NoteSource");
    osc2NoteSourceParameter = named("osc2NoteSource");
    seqRootParameter = named("seqRange");
    // Unbound, the source buttons stand for their source parameter in the modes: its help, its controller.
    for (auto [buttons, source] : {std::pair{&env1SourceButtons, env1TriggerSourceParameter}, std::pair{&env2SourceButtons, env2TriggerSourceParameter},
                                   std::pair{&osc1NoteSourceButtons, osc1NoteSourceParameter}, std::pair{&osc2NoteSourceButtons, osc2NoteSourceParameter}}) {
        const std::string help = source ? uiDescriptionForKey(source->identifier()).value_or("") : std::string();
        for (const auto& b : *buttons) {
            if (!b) continue;
            b->setMappingAddress(source ? static_cast<std::int32_t>(source->address()) : 0);
            b->setInfoDescription(help);
            b->setMappingDelegate(this);
        }
    }

    // One observer: the previous binding's goes with it (mended: each binding used to add one).
    parameterObserverToken.reset();
    ++bindingGeneration_;
    if (tree) installParameterObserver(*tree);

    if (auto knob = volumeKnob.lock()) knob->setSkewFactor(4.0);
    // The channel knob names channels as players count them: OMNI (-1), then 1 to 16.
    if (auto* channel = dynamic_cast<QXModernKnob*>(controlForIdentifier("midiChannel")); channel && channel->auParameter()) {
        std::vector<std::string> names{"OMNI"};
        for (int n = 1; n <= 16; ++n) names.push_back(std::to_string(n));
        channel->setType(QXKnob::kStepped);
        channel->setDisplayValues(std::move(names));
        channel->redraw();
    }

    _updateEnvButtons();
    _setupSequencerKnobs();
    _updateSequencerTrackButtons();
    _updateEnv1SourceButtons();
    _updateEnv2SourceButtons();
    _updateModButtons();
    _updateNoteSourceButtons();
    // The binding above put the rate knobs in hertz: while synced they show divisions again.
    _updateLFOFreqKnob();
    _updateLFO2FreqKnob();

    if (auto stack = quantizerStack.lock())
        for (const auto& v : stack->subviews())
            if (auto* knob = dynamic_cast<QXKnob*>(v.get())) knob->setIncrement(0.1f);

    _setupPages();

    // The sizes are texture pixels of a two-times screen; the knob's texture follows the screen's scale.
    // The desktop application shows the plug-in's editor, scaled down: its pictures take the
    // plug-in's size, which fits the dials (the larger one crowds them into a name in the cap).
    const bool largePictures = isStandalone && !plat::ProcessInfo::isMacCatalystApp();
    const double tickSize = (largePictures ? kTZ1StandaloneTickMarksFontSize : kTZ1PluginTickMarksFontSize) *
                            plat::Image::defaultScale() / 2.0;
    const plat::Font icons = plat::Font::named(kIconFontName, kTZ1IconFontSize);
    for (auto* weak : {&osc1ShapeKnob, &osc2ShapeKnob, &lfo1ShapeKnob, &lfo2ShapeKnob}) {
        if (auto knob = weak->lock()) {
            knob->setFont(icons);
            knob->setTickMarksFontSize(tickSize);
            knob->redraw();
        }
    }

    for (const auto& c : controls) {
        auto* knob = dynamic_cast<QXModernKnob*>(c.get());
        if (knob && knob->parameterIdentifier().find("Brightness") != std::string::npos) {
            knob->setType(1);
            knob->setSkewFactor(0.5);
        }
    }

    if (isStandalone) {
        auto scroll = instrumentScrollView.lock();
        auto main = mainStackView.lock();
        if (scroll && main) scroll->scrollRectToVisible(main->frame(), false);
    }

    if (!plat::ProcessInfo::isMacCatalystApp()) return;
    auto setIncrement = [this](const char* identifier, float increment) {
        if (auto* knob = dynamic_cast<QXKnob*>(controlForIdentifier(identifier))) knob->setIncrement(increment);
    };
    setIncrement("oscWave", 0.5f);
    setIncrement("osc2Wave", 0.5f);
    setIncrement("osc1Octave", 0.3f);
    setIncrement("osc2Octave", 0.3f);
    for (const char* id : {"ampMode", "crossModType", "lfoShape", "lfo2Shape"}) setIncrement(id, 0.5f);
    for (const auto& c : controls)
        if (auto* knob = dynamic_cast<QXKnob*>(c.get()); knob && knob->type() == 2) knob->setIncrement(0.5f);

    _setupDesktopPageConstraints();
}

void TZ1PluginViewController::installParameterObserver(plat::ParameterTree& tree) {
    const std::uint64_t id = editorId_;
    const std::uint64_t generation = bindingGeneration_;
    parameterObserverToken = tree.addParameterObserver([id, generation](plat::ParameterAddress address, plat::ParameterValue) {
        plat::MainQueue::main().asyncFromRender(TZ1ObserverHop{id, generation, address});
    });
}

void TZ1PluginViewController::parameterDidChangeInBinding(std::uint64_t generation, plat::ParameterAddress address) {
    if (generation != bindingGeneration_) return;
    parameterDidChange(address);
}

void TZ1PluginViewController::parameterDidChange(plat::ParameterAddress address) {
    auto is = [address](const plat::Parameter* p) { return p && p->address() == address; };
    if (is(lfoBPMSyncParameter)) _updateLFOFreqKnob();
    else if (is(lfo2BPMSyncParameter)) _updateLFO2FreqKnob();
    else if (is(env1TriggerSourceParameter)) _updateEnv1SourceButtons();
    else if (is(env2TriggerSourceParameter)) _updateEnv2SourceButtons();
    else if (is(osc1NoteSourceParameter) || is(osc2NoteSourceParameter)) _updateNoteSourceButtons();
    else if (is(seqRootParameter)) _updateSequencerKnobs();
    else if (is(lfoRateParameter)) _showLFORates(true);
    else if (is(lfo2RateParameter)) _showLFORates(false);
}

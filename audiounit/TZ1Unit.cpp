#include "audiounit/TZ1Unit.h"

#include "audiounit/QXMidiMapper.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <utility>

namespace {

constexpr float kMPEBendRange = 48.0f;

// Tree identifiers of the MIDI-output parameters, in the order of TZ1Unit::MidiOutSetting.
constexpr const char* kMidiOutIdentifiers[] = {
    "midiOutEnabled",     "midiOutTriggerSource", "midiOutNoteSource",  "midiOutCustomNote", "midiOutRate",
    "midiOutEnv1Enabled", "midiOutEnv1CC",        "midiOutEnv1Amount",  "midiOutEnv1Channel",
    "midiOutEnv2Enabled", "midiOutEnv2CC",        "midiOutEnv2Amount",  "midiOutEnv2Channel",
    "midiOutLFOEnabled",  "midiOutLFOCC",         "midiOutLFOAmount",   "midiOutLFOChannel",
};

// A mapped controller moves its parameter at its frame: its messages cut the render there.
bool controllerMapped(int controller, int channel, void* context) {
    const auto* unit = static_cast<const TZ1Unit*>(context);
    const QXMidiMapper* mapper = unit ? unit->midiMapper() : nullptr;
    return mapper && mapper->liveAddressFor(controller, channel) >= 0;
}

}  // namespace

bool TZ1Unit::registerComponent(plat::ComponentRegistry& registry) {
    return registry.registerComponent(kComponentDescription, kComponentName, kComponentVersion,
                                      [](const plat::ComponentDescription& description, std::uint32_t options) {
                                          return std::make_shared<TZ1Unit>(description, options);
                                      });
}

TZ1Unit::TZ1Unit(const plat::ComponentDescription& description, std::uint32_t options)
    : QXAudioUnit(description, options) {
    plat::diagDebug("Initializing Audio Component: %s\n", componentDescription().text().c_str());
    // the bus starts at kSampleRate; each allocation takes the kernel to the rate the host set on it
    const plat::AudioFormat format(kSampleRate, kChannels);

    _kernel.init(static_cast<int>(format.channelCount()), format.sampleRate(), kMaximumFrames);
    // Callback contexts are the unit, not owned: the unit owns the kernel and outlives its calls.
    _kernel.callbackContext = this;
    _kernel.programChangeCallback = &programChange;
    if (QXTessarynVoice* voice = voice0()) {
        voice->eventCallback = &TZ1Unit::_voiceEventHook;
        voice->eventContext = this;
    }
    _kernel.midiReceiveBlock = _midiReceiveBlockHook();
    _kernel.controllerActsBeyondVoices = &controllerMapped;
    _kernel.controllerContext = this;

    _outputBuffer.init(format, kChannels);
    outputBus_ = _outputBuffer.bus.get();
    outputBusArray_.replaceBusses({outputBus_});

    setParameterTree(generateParameterTree());
    _cacheMidiOutParameters();
    setMaximumFramesToRender(kMaximumFrames);
    setMusicalContextBlock({});

    prefsObservation_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(plat::UserDefaults::kDidChangeNotification), nullptr,
        [this](const plat::Notification& n) { prefsChanged(n); });
    if (QXMidiMapper* mapper = midiMapper()) mapper->setParameterTree(parameterTree());
    _initPrefsIfNecesarry();
}

TZ1Unit::~TZ1Unit() {
    prefsObservation_.cancel();
    // The process-wide mapper outlives the unit: it lets go of this unit's tree.
    if (QXMidiMapper* mapper = midiMapper()) mapper->releaseParameterTree(parameterTree().get());
    // The instrument may outlive the unit (the tree's observers share it): nothing may call back.
    if (QXTessarynVoice* voice = voice0()) {
        voice->eventCallback = nullptr;
        voice->eventContext = nullptr;
    }
    _kernel.midiReceiveBlock = nullptr;
    _kernel.controllerActsBeyondVoices = nullptr;
    _kernel.controllerContext = nullptr;
    _kernel.programChangeCallback = nullptr;
    _kernel.callbackContext = nullptr;
}

QXTessarynVoice* TZ1Unit::voice0() const noexcept {
    QXDSPInstrument* i = _kernel.instrument;
    if (!i || i->voices.empty()) return nullptr;
    // The kernel builds the instrument with product voices only.
    return static_cast<QXTessarynVoice*>(i->voices.front().get());
}

// --- Parameters -------------------------------------------------------------------------------

std::shared_ptr<plat::ParameterTree> TZ1Unit::generateParameterTree() {
    QXDSPInstrument* i = instrument();
    if (!i) return QXAudioUnit::generateParameterTree();
    const std::vector<QXDSPParameter*> list = i->parameters();
    plat::ParameterGroup* group = createGroupWithId(i->key, i->name, list, 0);

    // A kernel of their own that shares the live instrument and holds nothing of the unit.
    auto kernel = std::make_shared<TessarynDSPKernel>(_kernel);
    kernel->midiReceiveBlock = nullptr;
    kernel->controllerActsBeyondVoices = nullptr;
    kernel->controllerContext = nullptr;
    kernel->programChangeCallback = nullptr;
    kernel->callbackContext = nullptr;
    _treeKernel = kernel;  // the full-state restore installs its value provider on it
    group->setImplementorValueObserver([kernel](plat::Parameter& parameter, plat::ParameterValue value) {
        kernel->setParameter(parameter.address(), value, 0);
    });
    group->setImplementorValueProvider(
        [kernel](const plat::Parameter& parameter) { return kernel->getParameter(parameter.address(), 0); });
    return plat::ParameterTree::createTree(takeParameterGroups());
}

void TZ1Unit::_cacheMidiOutParameters() {
    plat::Parameter** cached[] = {
        &midiOutParameter,   &midiOutTriggerSourceParameter, &midiOutNoteSourceParameter, &midiOutCustomNoteParameter,
        &midiOutRateParameter, &midiOutEnv1Enabled, &midiOutEnv1CC, &midiOutEnv1Amnt, &midiOutEnv1Channel,
        &midiOutEnv2Enabled, &midiOutEnv2CC, &midiOutEnv2Amnt, &midiOutEnv2Channel,
        &midiOutLFOEnabled, &midiOutLFOCC, &midiOutLFOAmnt, &midiOutLFOChannel,
    };
    static_assert(std::size(cached) == kMidiOutSettingCount && std::size(kMidiOutIdentifiers) == kMidiOutSettingCount);
    const auto& tree = parameterTree();
    QXDSPInstrument* i = instrument();
    plat::ParameterGroup* group = tree && i ? tree->group(i->key) : nullptr;
    QXTessarynVoice* voice = voice0();
    for (int s = 0; s < kMidiOutSettingCount; ++s) {
        plat::Parameter* p = group ? group->parameter(kMidiOutIdentifiers[s]) : nullptr;
        *cached[s] = p;
        // The render thread reads the voice's own parameter, which the tree writes through.
        midiOutSettings_[s] = p && voice ? voice->parameterForAddress(static_cast<int>(p->address())) : nullptr;
    }
}

float TZ1Unit::_setting(MidiOutSetting setting) const noexcept {
    const QXDSPParameter* p = midiOutSettings_[setting];
    return p ? p->value.load() : 0.0f;
}

void TZ1Unit::_initPrefsIfNecesarry() {
    plat::UserDefaults* suite = defaults();
    if (!suite) return;
    if (suite->boolForKey(kDidInitAUPrefsKey).value_or(false)) return;
    plat::UserDefaults::standard().setBool(kMidiModeKey, true);
    suite->setFloat(kMidiMPEBendRangeKey, kMPEBendRange);
    suite->setBool(kDidInitAUPrefsKey, true);
    suite->setInteger(kMidiNotePriorityKey, 0);
    suite->setBool(kUILongPressEnabledKey, true);
    suite->synchronize();
}

void TZ1Unit::prefsChanged(const plat::Notification&) {
    // the program-change target, the favourites, the presets or the MIDI preferences may be new
    _scheduleProgramTable();
    asyncOnMain([](QXAudioUnit& unit) {
        auto& self = static_cast<TZ1Unit&>(unit);
        plat::UserDefaults* suite = self.defaults();
        const auto priority = suite ? suite->integerForKey(kMidiNotePriorityKey).value_or(0) : 0;
        if (QXDSPInstrument* i = self.instrument()) i->setNotePriority(static_cast<std::int32_t>(priority));
    });
}

// --- Render resources -------------------------------------------------------------------------

plat::AudioStatus TZ1Unit::onAllocateRenderResources() {
    const plat::FrameCount frames = maximumFramesToRender();
    if (const plat::AudioStatus status = _outputBuffer.allocateRenderResources(frames);
        status != plat::AudioError::NoError)
        return status;
    const auto rate = static_cast<float>(outputBus_->format().sampleRate());
    _kernel.prepare(rate, static_cast<int>(frames));
    _kernel.reset();
    plat::UserDefaults* suite = defaults();
    const auto priority = suite ? suite->integerForKey(kMidiNotePriorityKey).value_or(0) : 0;
    if (QXDSPInstrument* i = instrument()) i->setNotePriority(static_cast<std::int32_t>(priority));
    setRenderFormat(rate, static_cast<std::int32_t>(frames));
    _scheduleProgramTable();
    return plat::AudioError::NoError;
}

void TZ1Unit::onDeallocateRenderResources() { _outputBuffer.deallocateRenderResources(); }

void TZ1Unit::setTempo(float tempo) {
    QXAudioUnit::setTempo(tempo);
    _kernel.tempo = QXAudioUnit::tempo();
}

// --- Main-thread reports ----------------------------------------------------------------------

void TZ1Unit::handleMainThreadEvent(const MainThreadEvent& event) {
    switch (event.kind) {
        case MainThreadEventKind::ModuleStateChanged:
            if (auto* d = dynamic_cast<TessarynAUDelegate*>(delegate())) d->auModuleStateChanged(event.a, event.b);
            break;
        case MainThreadEventKind::DidOutputMIDI:
            if (auto* d = dynamic_cast<TessarynAUDelegate*>(delegate())) d->auDidOutputMIDI();
            break;
        case MainThreadEventKind::ProgramChange:
            _treeFollowsInstrument();
            QXAudioUnit::handleMainThreadEvent(event);
            break;
        default: QXAudioUnit::handleMainThreadEvent(event); break;
    }
}

// The hooks for module events and MIDI input (_voiceEventHook, _midiReceiveBlockHook) are
// defined with the rest of that path in TZ1UnitEvents.cpp.

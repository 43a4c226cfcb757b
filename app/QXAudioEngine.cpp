/*
 * Hosts an audio unit in a graph and keeps it playing through interruptions, device changes and
 * lost media services. Configuring runs _init, which sets up the session, builds the graph and
 * obtains the unit; _didCreateEngine then wires the nodes, prepares Link and starts. While the
 * graph plays, a tap on the unit's output drives Link, advances the playback position and wakes
 * sleeping meters. The tap, the MIDI callbacks and the main queue share state through atomics and
 * through a small set of requests behind one spin lock.
 */
#include "app/QXAudioEngine.h"
#include "app/QXAudioEngineRef.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <thread>
#include <utility>

namespace {

// Both spellings of the maker code are accepted when a unit is to be instantiated; the list of
// available components is asked for with the lower-case one.
constexpr plat::FourCharCode kAudioEngineMaker = plat::fourCharCode("Hlvr");
constexpr plat::FourCharCode kAudioEngineMakerLower = plat::fourCharCode("hlvr");
constexpr std::uint32_t kAudioEnginePlayAndRecordOptions = 0x21;  // mix with others, Bluetooth A2DP
constexpr std::uint64_t kAudioEngineInterruptionBegan = 1;

}  // namespace

// --- Creation and configuration ------------------------------------------------------------------

QXAudioEngine& QXAudioEngine::sharedEngine() {
    // Built on the first call and kept until the program ends. The engine holds only references to
    // these four objects, so they have to outlive it: its destructor still calls the MIDI engine.
    static QXAudioEngine shared(QXMidiEngine::sharedModule(), plat::AudioSession::shared(),
                                plat::ComponentRegistry::shared(), QXMidiMapper::sharedObject());
    return shared;
}

QXAudioEngine::QXAudioEngine(QXMidiEngine& midi, plat::AudioSession& session, plat::ComponentRegistry& registry,
                             QXMidiMapper& mapper)
    : midi_(midi), session_(session), registry_(registry), mapper_(mapper) {}

QXAudioEngineRef::QXAudioEngineRef(QXAudioEngine* engine) : engine_(engine) {
    if (engine) lifetime_ = engine->lifetime();
}

QXAudioEngine::~QXAudioEngine() {
    // The lifetime that QXAudioEngineRef takes from the engine is given up before anything else is
    // torn down.
    lifetime_.reset();
    // Another object may have become the MIDI delegate since; in that case its registration is
    // left alone.
    if (midi_.delegate() == this) midi_.setDelegate(nullptr);
    meterLink_.cancel();
    // Drops a wake-up of the meters that the tap may have queued with this engine as its target.
    plat::MainQueue::main().cancelPerforms(this);
    // The graph stops before the Link session is deleted further down, because the tap uses that
    // session for every buffer.
    if (graph_) graph_->stop();
    // The unit is shared and can outlive the engine, while its blocks capture this, so they are
    // emptied here.
    if (auUnit_) {
        auUnit_->setMusicalContextBlock({});
        auUnit_->setTransportStateBlock({});
        auUnit_->setMIDIOutputEventBlock({});
    }
    plat::linkDelete(linkData_.linkRef);
}

void QXAudioEngine::configureWithDelegate(QXAudioEngineDelegate* delegate,
                                          const plat::ComponentDescription& description,
                                          const std::string& audioBusAPIKey) {
    // The description has to be stored before _init runs, which reads its type to decide on audio
    // input and its manufacturer to decide whether to load a unit.
    componentDescription_ = description;
    delegate_ = delegate;
    abAPIKey_ = audioBusAPIKey;
    _init();
}

void QXAudioEngine::configureWithDelegate(QXAudioEngineDelegate* delegate) {
    delegate_ = delegate;
    // Clears what an earlier configuration may have left, so that _init does not load that
    // component again.
    componentDescription_ = {};
    _init();
}

void QXAudioEngine::_init() {
    plat::diagDebug("[AudioEngine] initializing...\n");
    midi_.setDelegate(this);
    isRunning_ = false;
    bpm_.store(120.0);
    sampleRate_ = 44100.0;
    blockSize_ = 256;
    const auto type = componentDescription_.type;
    // Only the two effect types process incoming sound. For other types no input node is made and
    // the session asks for playback alone, without requesting recording permission.
    inputEnabled_ = type == plat::ComponentType::MusicEffect || type == plat::ComponentType::Effect;
    activeInputChannels_ = {0, 1};
    activeOutputChannels_ = {0, 1};
    // The session comes before the graph, which is constructed on it and takes its formats from
    // the device the session has opened.
    initAVAudioSession();
    configurationObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(plat::AudioGraph::kConfigurationChangeNotification), nullptr,
        [this](const plat::Notification& note) {
            // Retired graphs stay alive in oldGraphs_, so a notification from one of them must not
            // rewire the current graph.
            if (note.object != graph_.get()) return;
            plat::diagDebug("Received a %s notification!\n", note.name.c_str());
            plat::diagDebug("Re-wiring connections and starting once again\n");
            makeEngineConnections();
            startEngine();
            startMeterUpdates();
            // The graph was only rewired and the unit is the same, so its MIDI output block is
            // left as it was installed.
            installUnitBlocks(false);
            if (delegate_) delegate_->engineConfigurationHasChanged();
        });
    createEngineAndAttachNodes();
}

// Sets category, rate, buffer size and channel count, then activates the session. A failed step is
// logged and the next one still runs, so the result tells only whether activation succeeded.
bool QXAudioEngine::initAVAudioSession() {
    plat::diagDebug("[AudioEngine] init AudioSession...\n");
    std::string error;
    if (inputEnabled_) {
        plat::diagDebug("[AudioEngine] requesting recording permission...\n");
        session_.requestRecordPermission([](bool granted) {
            plat::diagDebug(granted ? "[AudioEngine] recording permission granted.\n"
                               : "[AudioEngine] recording permission denied.\n");
        });
        if (!session_.setCategory(plat::AudioSession::kCategoryPlayAndRecord, kAudioEnginePlayAndRecordOptions, &error))
            plat::diag("Error setting AVAudioSession category! %s\n", error.c_str());
    } else if (!session_.setCategory(plat::AudioSession::kCategoryPlayback, 0, &error)) {
        plat::diag("Error setting AVAudioSession category! %s\n", error.c_str());
    }
    if (!session_.setPreferredSampleRate(44100.0, &error))
        plat::diag("Error setting preferred sample rate! %s\n", error.c_str());
    // The preferred rate is only a request, so the granted one is read back before the buffer
    // duration is worked out: 256 frames last about 5.8 ms at 44100 Hz but 5.3 ms at 48000 Hz.
    sampleRate_ = session_.sampleRate();
    if (!session_.setPreferredIOBufferDuration(256.0 / sampleRate_, &error))
        plat::diag("Error setting preferred io buffer duration! %s\n", error.c_str());
    if (!session_.setPreferredOutputNumberOfChannels(2, &error))
        plat::diag("Error setting preferred numerber of output channels %s\n", error.c_str());
    // Registered before activation, so that notifications posted while the session becomes active
    // are already observed.
    observeSession();
    const bool active = session_.setActive(true, &error);
    if (!active) plat::diag("Error setting session active! %s\n", error.c_str());
    // Read again, because activation can settle on another rate than the one reported before it.
    sampleRate_ = session_.sampleRate();
    plat::diagDebug("[AudioEngine] AudioSession active? %i\n", active ? 1 : 0);
    plat::diagDebug("[AudioEngine] AudioSession currentRoute: %s\n", session_.currentRoute().description().c_str());
    plat::diagDebug("[AudioEngine] AudioSession options? %lu\n", static_cast<unsigned long>(session_.categoryOptions()));
    return active;
}

// The session observers are registered once: a restart runs the session set-up again.
void QXAudioEngine::observeSession() {
    if (!sessionObservers_.empty()) return;
    auto& center = plat::NotificationCenter::defaultCenter();
    sessionObservers_.push_back(center.addObserver(
        std::string(plat::AudioSession::kInterruptionNotification), &session_, [this](const plat::Notification& note) {
            // A missing entry, or one holding another type, leaves 0 and is therefore handled as
            // the end of an interruption.
            std::uint64_t type = 0;
            if (auto it = note.userInfo.find("type"); it != note.userInfo.end())
                if (const auto* t = std::any_cast<std::uint64_t>(&it->second)) type = *t;
            const bool began = type == kAudioEngineInterruptionBegan;
            plat::diagDebug("Session interrupted > --- %s ---\n", began ? "Begin Interruption" : "End Interruption");
            if (began) {
                if (delegate_) delegate_->engineWasInterrupted();
                // No inter-app connection exists on this system: the read fails and nothing restarts.
                return;
            }
            // The session is activated again before the graph is started on it. If that fails, the
            // start is still attempted and reports its own error to the delegate.
            std::string error;
            if (!session_.setActive(true, &error))
                plat::diag("AVAudioSession set active failed with error: %s\n", error.c_str());
            startEngine();
        }));
    sessionObservers_.push_back(center.addObserver(
        std::string(plat::AudioSession::kRouteChangeNotification), &session_, [this](const plat::Notification& note) {
            // The reason only selects the text to log; an absent or unknown one ends in the
            // default case. The graph is not touched here, as rewiring belongs to the graph's own
            // configuration notification.
            std::uint64_t reason = 0;
            if (auto it = note.userInfo.find("reason"); it != note.userInfo.end())
                if (const auto* r = std::any_cast<std::uint64_t>(&it->second)) reason = *r;
            plat::diagDebug("Route change:\n");
            switch (reason) {
                case 1: plat::diagDebug("     NewDeviceAvailable\n"); break;
                case 2: plat::diagDebug("     OldDeviceUnavailable\n"); break;
                case 3:
                    plat::diagDebug("     CategoryChange\n");
                    plat::diagDebug(" New Category: %s\n", session_.category().c_str());
                    break;
                case 4: plat::diagDebug("     Override\n"); break;
                case 6: plat::diagDebug("     WakeFromSleep\n"); break;
                case 7: plat::diagDebug("     NoSuitableRouteForCategory\n"); break;
                default: plat::diagDebug("     ReasonUnknown\n"); break;
            }
            plat::diagDebug("Previous route:\n");
            std::string previous;
            if (auto it = note.userInfo.find("previousRoute"); it != note.userInfo.end())
                if (const auto* r = std::any_cast<plat::AudioSessionRoute>(&it->second)) previous = r->description();
            plat::diagDebug("%s\n", previous.c_str());
            if (delegate_) delegate_->engineConfigurationHasChanged();
        }));
    // Makes one handler per message. The returned lambda copies the message pointer, which stays
    // valid because both callers pass string literals.
    const auto restartOn = [this](const char* message) {
        return [this, message](const plat::Notification&) {
            plat::diagDebug("%s\n", message);
            plat::diagDebug("Re-wiring connections and starting once again\n");
            _restartEngine();
        };
    };
    sessionObservers_.push_back(center.addObserver(std::string(plat::AudioSession::kMediaServicesWereResetNotification),
                                                   &session_, restartOn("Media services have been reset!")));
    sessionObservers_.push_back(center.addObserver(std::string(plat::AudioSession::kMediaServicesWereLostNotification),
                                                   &session_, restartOn("Media services have been Lost!")));
}

// --- Graph ---------------------------------------------------------------------------------------

void QXAudioEngine::createEngineAndAttachNodes() {
    // Builds a new graph around the current settings. The old one is stopped and set aside, not
    // destroyed, because input_, output_ and mixer_ point into it until they are replaced below.
    if (graph_) {
        graph_->stop();
        oldGraphs_.push_back(std::move(graph_));
    }
    graph_ = std::make_unique<plat::AudioGraph>(session_);
    graph_->setManualTapDelivery(manualTap_);
    plat::diagDebug("[AudioEngine] created engine: <AudioGraph %p>\n", static_cast<void*>(graph_.get()));
    plat::diagDebug("[AudioEngine] getting output node...\n");
    output_ = &graph_->outputNode();
    plat::diagDebug("[AudioEngine] got output node: %s\n", output_->description().c_str());
    plat::diagDebug("[AudioEngine] setting MIDI output callback...\n");
    // The inter-app MIDI callback is MIDIEventProcCallBack with this engine as context; no
    // inter-app host exists here to call it.
    plat::diagDebug("[AudioEngine] MIDI output callback set sucessfully.\n");
    // These still belong to the old graph. mixer_ stays null until makeEngineConnections fetches
    // it from the new one, and until then volume calls do nothing and the output meters read their
    // floor.
    input_ = nullptr;
    inputMixer_.reset();
    mixer_ = nullptr;
    unitNode_.reset();
    if (inputEnabled_) {
        input_ = &graph_->inputNode();
        inputMixer_ = std::make_shared<plat::AudioMixerNode>("Input Mixer");
        graph_->attach(inputMixer_);
    }
    plat::diagDebug("[AudioEngine] created I/O: %s %s\n", input_ ? input_->description().c_str() : "(null)",
               output_->description().c_str());

    // A graph rebuilt on another device (a settings change, a lost device) plays the unit it
    // had: the sound, its unsaved edits and the editor bound to it stay as they are.
    if (auUnit_) {
        unitNode_ = std::make_shared<plat::AudioUnitNode>(auUnit_);
        graph_->attach(unitNode_);
        // _didCreateEngine goes through initLinkData, which puts bpm_ back to 120. A song at 98
        // BPM would jump to 120 on a device change if the tempo were not saved and restored around
        // it.
        const double tempo = bpm_.load();
        _didCreateEngine();
        bpm_.store(tempo);
        installUnitBlocks(true);
        plat::diagDebug("[AudioEngine] kept AudioUnit Component: %s\n", auUnit_->componentName().c_str());
        return;
    }
    const auto maker = componentDescription_.manufacturer;
    // With any other manufacturer no unit is loaded: the delegate receives null, and the engine is
    // still wired and started with just the mixer and the output.
    if (maker != kAudioEngineMaker && maker != kAudioEngineMakerLower) {
        if (delegate_) delegate_->engineDidCreateAudioUnit(nullptr);
        _didCreateEngine();
        return;
    }
    // The result comes through a callback, so nothing that needs the unit may follow this call in
    // the method. On failure the callback returns before _didCreateEngine and so neither wires nor
    // starts anything.
    registry_.instantiate(componentDescription_, 0, [this](std::shared_ptr<plat::AudioUnitBase> unit,
                                                           plat::AudioStatus status) {
        if (!unit || status != plat::AudioError::NoError) {
            const std::string error = "could not instantiate " + componentDescription_.text() + " (error " +
                                      std::to_string(static_cast<int>(status)) + ")";
            plat::diag("[AudioEngine][ERROR] Unable to instantiate Audio Unit Component: %s\n", error.c_str());
            // A failed instantiation is told, so the main screen leaves its launch screen and says why.
            if (delegate_) {
                delegate_->engineDidCreateAudioUnit(nullptr);
                delegate_->engineDidFailToStart(*this, error);
            }
            return;
        }
        unitNode_ = std::make_shared<plat::AudioUnitNode>(unit);
        unitNode_->setBypass(bypassFX_);  // a unit made again keeps the bypass the screen shows
        graph_->attach(unitNode_);
        // A replaced unit is kept alive, because the MIDI code works with the raw pointer from
        // liveUnit_ and may be using it at this moment.
        if (auUnit_) oldUnits_.push_back(auUnit_);
        auUnit_ = unit;
        // Pairs with the acquire load in midiModuleDidReceiveStatus, so a thread that sees this
        // pointer also sees the unit behind it as constructed.
        liveUnit_.store(unit.get(), std::memory_order_release);
        auUnit_->setMaximumFramesToRender(kUnitMaximumFrames);
        // The delegate hears of the unit twice: here before the mapper has the parameter tree, and
        // below once the mapper can resolve controllers for it. Both calls come before the nodes
        // are connected.
        if (delegate_) delegate_->engineDidCreateAudioUnit(auUnit_);
        mapper_.setParameterTree(auUnit_->parameterTree());
        if (delegate_) delegate_->engineDidCreateVK2AU(auUnit_);
        _didCreateEngine();
        plat::diagDebug("[AudioEngine] created AudioUnit Component: %s\n", auUnit_->componentName().c_str());
        installUnitBlocks(true);
    });
}

// The order matters: nodes are connected before the graph starts, and the Link session exists
// before startEngine installs the tap that captures from it.
void QXAudioEngine::_didCreateEngine() {
    makeEngineConnections();
    initLinkData(120.0);
    startEngine();
    startMeterUpdates();
    availableAudioUnitComponents_ = registry_.components({0, 0, kAudioEngineMakerLower, 0, 0});
}

// Wires input, input mixer, unit, main mixer and output in that order, leaving out the stages that
// do not exist. It runs again after every configuration change, since the device's formats may
// differ by then.
void QXAudioEngine::makeEngineConnections() {
    if (!graph_) return;
    mixer_ = &graph_->mainMixerNode();
    const plat::AudioFormat in = input_ ? input_->outputFormat(0) : plat::AudioFormat{};
    const plat::AudioFormat out = output_->outputFormat(0);
    const plat::AudioFormat device = out;
    if (unitNode_) {
        const plat::AudioFormat unit = unitNode_->outputFormat(0);
        if (inputEnabled_ && input_ && inputMixer_) {
            // An empty format leaves the choice to the graph. Stereo in and stereo out use the
            // output format on both links; mono in also uses it on both. Stereo in with, say, 8
            // outputs names no format, and an input with any other channel count fixes only the
            // link into the unit.
            std::optional<plat::AudioFormat> toMixer;
            std::optional<plat::AudioFormat> toUnit;
            if (in.channelCount() == 2) {
                if (out.channelCount() == 2) toMixer = toUnit = out;
            } else if (in.channelCount() == 1) {
                // The pad idiom is what this system reports.
                toMixer = toUnit = out;
            } else {
                toUnit = unit;
            }
            graph_->connect(*input_, *inputMixer_, 0, 0, toMixer);
            graph_->connect(*inputMixer_, *unitNode_, 0, 0, toUnit);
        }
        // A stereo device sets the format here. With any other channel count, such as 8, the unit
        // keeps its own format and the main mixer takes care of the difference.
        graph_->connect(*unitNode_, *mixer_, 0, 0, out.channelCount() == 2 ? out : unit);
    }
    graph_->connect(*mixer_, *output_, 0, 0,
                    plat::ProcessInfo::isMacCatalystApp() ? std::nullopt : std::optional<plat::AudioFormat>(device));
    // The channel maps are set on the nodes themselves, so new nodes or a changed channel count
    // need them applied again.
    updateIOChannels();
    if (delegate_) delegate_->engineDidConnectNodes(*this);
}

// Turns the two slots of each direction into channel maps, where -1 means unused. The maps run in
// opposite directions: the input map is indexed by slot and holds device channels, while the
// output map is indexed by device channel and holds slots.
void QXAudioEngine::updateIOChannels() {
    if (!graph_) return;
    const std::uint32_t size = output_->outputFormat(0).channelCount();
    std::vector<std::int32_t> map(size, -1);
    for (std::uint32_t i = 0; i < 2 && i < size; ++i) map[i] = activeInputChannels_[i];
    if (input_) input_->setChannelMap(map);
    std::fill(map.begin(), map.end(), -1);
    // With 4 outputs and active channels {2, 3} the map becomes {-1, -1, 0, 1}. A channel of -1 or
    // beyond the device is left out, and if both slots name the same channel, slot 1 overwrites
    // slot 0.
    for (std::int32_t slot = 0; slot < 2; ++slot) {
        const std::int32_t channel = activeOutputChannels_[static_cast<std::size_t>(slot)];
        if (channel >= 0 && static_cast<std::uint32_t>(channel) < size) map[static_cast<std::size_t>(channel)] = slot;
    }
    output_->setChannelMap(map);
}

// Can be called while the graph is already running: the start is then skipped, but the rate is
// read again and the tap is renewed. If the start fails, the method returns before isRunning_ is
// set and before a tap is installed.
void QXAudioEngine::startEngine() {
    if (!graph_) return;
    plat::diagDebug("[AudioEngine] starting engine...\n");
    plat::diagDebug("** input: %s\n", inputName().c_str());
    plat::diagDebug("** output: %s\n", outpuName().c_str());
    if (!graph_->isRunning()) {
        std::string error;
        if (graph_->start(&error)) {
            if (delegate_) delegate_->engineDidStart(*this);
            plat::diagDebug("[AudioEngine] engine running? %i\n", graph_->isRunning() ? 1 : 0);
            plat::diagDebug("[AudioEngine] graph <AudioGraph %p>\n", static_cast<void*>(graph_.get()));
        } else {
            plat::diag("[AudioEngine] engine failed to start! Error: %s\n", error.c_str());
            plat::diag("** input: %s\n", inputName().c_str());
            plat::diag("** output: %s\n", outpuName().c_str());
            if (delegate_) delegate_->engineDidFailToStart(*this, error);
            return;
        }
    }
    isRunning_ = true;
    sampleRate_ = session_.sampleRate();
    // Five seconds of samples, 220500 at 44100 Hz.
    loopLengthInSamples_ = static_cast<float>(sampleRate_ * 5.0);
    if (unitNode_) {
        plat::diagDebug("[AudioEngine] installing Tap on output bus\n");
        // Removing first keeps a repeated start from adding a second tap, which would advance the
        // playback position twice per buffer.
        graph_->removeTap(*unitNode_, 0);
        graph_->installTap(*unitNode_, 0, kTapFrames, [this](const plat::AudioTapBuffer& buffer) { tap(buffer); });
    } else {
        plat::diag("Error: cannot install tap on output node\n");
    }
}

void QXAudioEngine::stopEngine() {
    if (graph_) graph_->stop();
}

// Keeps the session, the graph and the unit, unlike _restartEngine, which sets up the session and
// builds a new graph.
void QXAudioEngine::restartEngine() {
    plat::diagDebug("[AudioEngine] restarting...\n");
    startEngine();
}

void QXAudioEngine::_restartEngine() {
    // The session comes first so that a lost device is opened afresh (or the null device taken)
    // before the new graph starts on it.
    initAVAudioSession();
    // If a unit is already held, this call wires and starts the new graph by itself. After a
    // failed instantiation nothing is wired yet, and the two calls below then connect the bare
    // mixer to the output and start it.
    createEngineAndAttachNodes();
    makeEngineConnections();
    startEngine();
    if (delegate_) delegate_->engineConfigurationHasChanged();
}

// --- Levels and bypass ---------------------------------------------------------------------------

void QXAudioEngine::setInputVolume(float volume) {
    if (input_) input_->setVolume(volume);
}
float QXAudioEngine::inputVolume() const { return input_ ? input_->volume() : 0.0f; }
void QXAudioEngine::setOutputVolume(float volume) {
    if (mixer_) mixer_->setOutputVolume(volume);
}
float QXAudioEngine::outputVolume() const { return mixer_ ? mixer_->outputVolume() : 0.0f; }
void QXAudioEngine::setMuteOutput(bool mute) {
    if (mixer_) mixer_->setOutputVolume(mute ? 0.0f : 1.0f);
}
void QXAudioEngine::setBypassFX(bool bypass) {
    // Remembered even while there is no unit node, because the instantiation callback applies it
    // to the node it creates.
    bypassFX_ = bypass;
    if (unitNode_) unitNode_->setBypass(bypass);
}

// --- Devices and channels ------------------------------------------------------------------------

std::string QXAudioEngine::inputName() const {
    const auto route = session_.currentRoute();
    return route.inputs.empty() ? std::string("(null)") : route.inputs.front().portName;
}

std::string QXAudioEngine::outpuName() const {
    const auto route = session_.currentRoute();
    return route.outputs.empty() ? std::string("(null)") : route.outputs.front().portName;
}

bool QXAudioEngine::inputIsMic() const {
    const auto route = session_.currentRoute();
    if (route.inputs.empty()) return false;
    const auto& type = route.inputs.front().portType;
    return type == plat::AudioSession::kPortBuiltInMic || type == plat::AudioSession::kPortHeadsetMic;
}

std::vector<plat::AudioSessionPort> QXAudioEngine::availableInputs() const { return session_.currentRoute().inputs; }

std::vector<plat::AudioDeviceChannel> QXAudioEngine::availableInputChannels() const {
    const auto route = session_.currentRoute();
    // No input port gives an empty list, which the channel list shows as a missing device.
    return route.inputs.empty() ? std::vector<plat::AudioDeviceChannel>{} : route.inputs.back().channels;
}

std::vector<plat::AudioDeviceChannel> QXAudioEngine::availableOutputChannels() const {
    const auto route = session_.currentRoute();
    return route.outputs.empty() ? std::vector<plat::AudioDeviceChannel>{} : route.outputs.back().channels;
}

void QXAudioEngine::setActiveInputChannel(std::int32_t channel, std::int32_t index) {
    // Keeps the array index in range. The channel itself is not checked here; -1 empties the slot.
    if (index < 0 || index > 1) return;
    activeInputChannels_[static_cast<std::size_t>(index)] = channel;
    updateIOChannels();
}

void QXAudioEngine::setActiveOutputChannel(std::int32_t channel, std::int32_t index) {
    if (index < 0 || index > 1) return;
    // A channel the device lacks is stored but left out of the map, so it takes effect once a
    // device with enough channels is connected.
    activeOutputChannels_[static_cast<std::size_t>(index)] = channel;
    updateIOChannels();
}

void QXAudioEngine::setInputDataSource(const plat::AudioSessionDataSource& source) {
    if (!session_.setInputDataSource(source)) plat::diag("[ERROR] unable to set audio input datasource\n");
}

// --- Tempo and Link ------------------------------------------------------------------------------

void QXAudioEngine::lock() const noexcept { engineDataLock(); }
void QXAudioEngine::unlock() const noexcept { engineDataUnlock(); }

// Resets the tempo and all pending Link requests. The bpm argument reaches only a newly created
// Link session; an existing one keeps its tempo.
void QXAudioEngine::initLinkData(double bpm) {
    bpm_.store(120.0);
    // One Link session for the engine's life: a restart re-makes the record, not the session.
    if (linkData_.linkRef == nullptr) linkData_.linkRef = plat::linkNew(bpm);
    linkData_.sampleRate = session_.sampleRate();
    linkData_.secondsToHostTime = 1e9;  // host ticks are nanoseconds
    lock();
    auto& shared = linkData_.sharedEngineData;
    // Converts seconds to host ticks: a latency of 0.01 s becomes 10,000,000.
    shared.outputLatency = static_cast<std::uint64_t>(linkData_.secondsToHostTime * session_.outputLatency());
    // kInvalidBeatTime means "no request" and serves for the proposed tempo as well as for the
    // beat time.
    shared.resetToBeatTime = kInvalidBeatTime;
    shared.proposeBpm = kInvalidBeatTime;
    shared.requestStart = shared.requestStop = false;
    shared.quantum = 4.0;
    // Gives the tap's copy a valid latency and quantum, which it falls back on whenever it finds
    // the lock taken.
    linkData_.localEngineData = shared;
    unlock();
    linkData_.timeAtLastClick = 0;
    // Publishes a tempo now, so that bpm() has one to return before the first tap buffer arrives.
    if (auto* state = plat::linkCaptureAppSessionState(linkData_.linkRef))
        publishedTempo_.store(plat::linkGetTempo(state));
}

// Takes no lock, since the unit asks for the tempo through its musical context block. With Link
// enabled the answer is the tempo the session agreed on, otherwise the stored one.
double QXAudioEngine::bpm() const {
    if (isLinkEnabled()) {
        if (linkData_.sampleRate == 0.0) return 120.0;
        // Only the tap thread captures Link's audio state; others read the tempo it publishes.
        return publishedTempo_.load(std::memory_order_relaxed);
    }
    return bpm_.load(std::memory_order_relaxed);
}

void QXAudioEngine::setBpm(double bpm) {
    // The negated test also rejects NaN, which fails both comparisons. The lower limit is allowed,
    // the upper one is not.
    if (!(bpm >= kMinBpm && bpm < kMaxBpm)) return;
    lock();
    bpm_.store(bpm);
    // Left for the tap to pick up. Of several tempos set between two buffers, only the last is
    // proposed to Link.
    linkData_.sharedEngineData.proposeBpm = bpm;
    unlock();
    const float tempo = static_cast<float>(bpm);
    // Runs on the main queue whatever thread the caller is on, and carries its own copy of the
    // tempo, so each call reports the value it was given.
    plat::MainQueue::main().async([this, tempo] {
        if (delegate_) delegate_->engineDidUpdateTempo(*this, tempo);
    });
}

double QXAudioEngine::quantum() const {
    lock();
    const double q = linkData_.sharedEngineData.quantum;
    unlock();
    return q;
}

void QXAudioEngine::setQuantum(double quantum) {
    lock();
    linkData_.sharedEngineData.quantum = quantum;
    unlock();
}

// Works on the app-side session state, whereas the tap uses the audio-side one. quantum() takes
// the data lock, so this must not be called by code that already holds it.
double QXAudioEngine::beatTime() const {
    auto* state = plat::linkCaptureAppSessionState(linkData_.linkRef);
    return plat::linkBeatAtTime(state, plat::hostTimeNanos(), quantum());
}

bool QXAudioEngine::isLinkEnabled() const { return plat::linkIsEnabled(linkData_.linkRef); }

namespace {
// The one lock word: guards the shared requests and the stored tempo.
std::atomic_flag audioEngineDataLock;
}  // namespace

// Waits until the flag is free. The lock is not recursive, so taking it twice on one thread never
// returns; keep the guarded sections as short as the present ones. The acquire here and the
// release in engineDataUnlock make one holder's writes visible to the next.
void engineDataLock() noexcept {
    while (audioEngineDataLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
// Lets the tap try once and move on, so audio never waits for another thread.
bool engineDataTryLock() noexcept { return !audioEngineDataLock.test_and_set(std::memory_order_acquire); }
void engineDataUnlock() noexcept { audioEngineDataLock.clear(std::memory_order_release); }

// Moves pending requests from the shared record to the tap's own copy. Taking a request also
// clears it, so each one is acted on by a single buffer.
void pullEngineData(LinkData& data) {
    auto& local = data.localEngineData;
    auto& shared = data.sharedEngineData;
    // Cleared before the lock is tried, so that a buffer which fails to get it does not repeat the
    // previous buffer's requests. Those still waiting in the shared record are found by a later
    // buffer.
    local.resetToBeatTime = kInvalidBeatTime;
    local.proposeBpm = kInvalidBeatTime;
    local.requestStart = local.requestStop = false;
    // Busy: this buffer carries no requests; latency and quantum keep their local values.
    if (!engineDataTryLock()) return;
    local.outputLatency = shared.outputLatency;
    local.quantum = shared.quantum;
    local.resetToBeatTime = std::exchange(shared.resetToBeatTime, kInvalidBeatTime);
    local.requestStart = std::exchange(shared.requestStart, false);
    local.requestStop = std::exchange(shared.requestStop, false);
    local.proposeBpm = std::exchange(shared.proposeBpm, kInvalidBeatTime);
    engineDataUnlock();
}

// Runs for every buffer of the unit's output. It applies waiting requests to Link, publishes the
// resulting tempo, advances the transport and wakes the meters when sound returns.
void QXAudioEngine::tap(const plat::AudioTapBuffer& buffer) {
    plat::LinkSessionStateRef* state = plat::linkCaptureAudioSessionState(linkData_.linkRef);
    pullEngineData(linkData_);
    auto& local = linkData_.localEngineData;
    // The time at which the buffer is heard, not rendered: with 10 ms of output latency, Link is
    // told a moment 10,000,000 ticks later than the buffer's own time.
    const std::uint64_t hostTime = buffer.hostTime + local.outputLatency;
    if (state != nullptr) {
        if (local.resetToBeatTime != kInvalidBeatTime)
            plat::linkRequestBeatAtTime(state, local.resetToBeatTime, hostTime, local.quantum);
        if (local.proposeBpm != kInvalidBeatTime) {
            plat::linkSetTempo(state, local.proposeBpm, hostTime);
            local.proposeBpm = kInvalidBeatTime;
        }
        // The changes above were made to a captured copy and reach the session only through this
        // commit. The tempo is read afterwards, so bpm() includes a change just proposed.
        plat::linkCommitAudioSessionState(linkData_.linkRef, state);
        publishedTempo_.store(plat::linkGetTempo(state), std::memory_order_relaxed);
    }
    // Counts frames only while the transport moves. Starting from 1, two buffers of 512 frames
    // bring the position to 1025.
    if (transportState_.load(std::memory_order_relaxed) != 0)
        currentPlaybackPosition_.fetch_add(static_cast<std::int32_t>(buffer.frames), std::memory_order_relaxed);
    // The tests run from cheap to costly: while the meters are awake, the buffer is not scanned at
    // all. The final exchange lets one buffer alone queue the wake-up, and passing this as the
    // target lets the destructor cancel it.
    if (metersAsleep_.load(std::memory_order_relaxed) && !isSilent(buffer) &&
        metersAsleep_.exchange(false, std::memory_order_relaxed))
        plat::MainQueue::main().performAfter(0.0, this, "startMeterUpdates", [this] { startMeterUpdates(); });
}

// --- Transport -----------------------------------------------------------------------------------

void QXAudioEngine::startPlayback() {
    plat::diagDebug("[AudioEngine] starting playback.\n");
    waitingForPlaybackToStart_ = true;
    transportState_.store(plat::HostTransport::Moving);
    // Playback counts from 1; stopPlayback puts the position back to 0.
    currentPlaybackPosition_.store(1);
}

void QXAudioEngine::stopPlayback() {
    plat::diagDebug("[AudioEngine] stopping playback.\n");
    transportState_.store(0);
    currentPlaybackPosition_.store(0);
}

void QXAudioEngine::startRecording() {
    plat::diagDebug("[AudioEngine] starting recording.\n");
    isRecording_ = true;
}

void QXAudioEngine::stopRecording() {
    plat::diagDebug("[AudioEngine] stopping recording.\n");
    isRecording_ = false;
}

// Gives the unit its view of the host: tempo, transport and a way to send MIDI. The blocks may be
// called during rendering, so those for tempo and transport read atomics and take no lock.
void QXAudioEngine::installUnitBlocks(bool withMIDIOutput) {
    if (!auUnit_) return;
    auUnit_->setMusicalContextBlock([this](double* tempo, double*, std::int64_t*, double*, std::int64_t*, double*) {
        // The unit may pass null for values it does not want. Only the tempo is supplied; the
        // other outputs are left untouched.
        if (tempo) *tempo = bpm();
        return true;
    });
    auUnit_->setTransportStateBlock([this](plat::HostTransportFlags* flags, double* position, double*, double*) {
        if (flags) *flags = static_cast<plat::HostTransportFlags>(transportState_.load(std::memory_order_relaxed));
        if (position) *position = static_cast<double>(currentPlaybackPosition_.load(std::memory_order_relaxed));
        return true;
    });
    if (withMIDIOutput)
        auUnit_->setMIDIOutputEventBlock(
            [this](plat::EventSampleTime, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes) {
                // Only cable 0 is forwarded. Events on other cables are dropped, yet still
                // answered with NoError.
                if (cable == 0) midi_.sendToLastDestinationFromRender(bytes, length);
                return plat::AudioStatus(plat::AudioError::NoError);
            });
}

// --- Meters --------------------------------------------------------------------------------------

void QXAudioEngine::startMeterUpdates() {
    const bool waking = metersAsleep_.exchange(false);
    // Cancelling the previous link first means that repeated calls, one for each start or
    // rewiring, leave a single link running.
    meterLink_.cancel();
    silentMeterFrames_ = 0;
    // Switched on at every call, because a rebuilt graph brings new mixers.
    if (mixer_) mixer_->setMeteringEnabled(true);
    if (inputMixer_) inputMixer_->setMeteringEnabled(true);
    meterLink_ = plat::MainQueue::main().addDisplayLink(kMeterFrameInterval,
                                                        [this](const plat::MainQueue::DisplayFrame&) { _updateMeters(); });
    if (!waking) plat::diagDebug("[AudioEngine] started updating meters\n");
}

void QXAudioEngine::_updateMeters() {
    // Without an input mixer the input meters read silence.
    const float floor = plat::AudioMixerNode::kMeterFloorDb;
    // Reads the held peak or the average of one channel, and returns the floor for a mixer that
    // does not exist.
    const auto level = [floor](plat::AudioMixerNode* m, bool peak, std::uint32_t c) {
        if (m == nullptr) return floor;
        return peak ? m->peakHoldDb(c) : m->averagePowerDb(c);
    };
    plat::AudioMixerNode* in = inputMixer_.get();
    const float outL = level(mixer_, false, 0), outR = level(mixer_, false, 1);
    const float peakL = level(mixer_, true, 0), peakR = level(mixer_, true, 1);
    if (delegate_)
        delegate_->engineDidUpdateMeters(*this, level(in, false, 0), level(in, false, 1), outL, outR, level(in, true, 0),
                                         level(in, true, 1), peakL, peakR);
    // Only the tap on the unit can wake the link again: without it, or with input meters, it runs on.
    const bool canSleep = in == nullptr && unitNode_ && graph_ && graph_->hasTap(*unitNode_);
    const bool atFloor = std::max({outL, outR, peakL, peakR}) <= floor;
    // Counts frames in a row at the floor. A single louder reading, or losing the ability to
    // sleep, starts the count again, so short pauses do not stop the meters.
    silentMeterFrames_ = canSleep && atFloor ? silentMeterFrames_ + 1 : 0;
    if (silentMeterFrames_ >= kMeterSettleFrames) {
        // If the tap notices sound between these two steps, its restart is queued on the main
        // queue and runs after the cancel, so the wake-up is not lost.
        metersAsleep_.store(true);
        meterLink_.cancel();
    }
}

// Compares samples with the meter floor as a linear amplitude, 10^(dB/20); a floor of -60 dB, for
// example, would give 0.001. Null channels are skipped, and a buffer without channels counts as
// silent.
bool QXAudioEngine::isSilent(const plat::AudioTapBuffer& buffer) noexcept {
    // The level the meters show as their floor.
    static const float threshold = std::pow(10.0f, plat::AudioMixerNode::kMeterFloorDb / 20.0f);
    for (const float* channel : buffer.channels) {
        if (channel == nullptr) continue;
        // The whole buffer without an early exit, so the scan runs in vector lanes.
        int loud = 0;
        // Written as a negated "at most", so a NaN sample counts as loud, where a plain "greater
        // than" would take it for silence.
        for (std::size_t i = 0; i < buffer.frames; ++i) loud |= !(std::fabs(channel[i]) <= threshold);
        if (loud != 0) return false;
    }
    return true;
}

// --- MIDI ----------------------------------------------------------------------------------------

void QXAudioEngine::midiModuleDidReceiveStatus(std::int32_t status, std::int32_t data1, std::int32_t data2,
                                               std::int32_t channel) {
    // Four integers of up to 11 characters and 20 fixed characters make 64, which fits; snprintf
    // would cut off anything longer.
    char text[96];
    std::snprintf(text, sizeof text, "status:%i data:%i %i (ch:%i)", status, data1, data2, channel);
    // The string is copied into the closure, because the local buffer is gone by the time the main
    // queue runs it.
    plat::MainQueue::main().async([this, message = std::string(text)] {
        if (delegate_) delegate_->engineWantsToPrintDebugMessage(message);
    });
    // A status of 0 is no MIDI message: it is printed for debugging and goes no further.
    if (status == 0) return;
    // "Receive MIDI CC" off: device control changes move nothing (no parameter, no learn).
    if (status == 0xB0 && !plat::UserDefaults::standard().boolForKey(kMidiReceiveCCKey).value_or(false)) return;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, other channel
    // messages two. Statuses from 0xF0 up are sent as a single byte.
    const int length = status >= 0xF0 ? 1 : (status == 0xC0 || status == 0xD0) ? 2 : 3;
    // The channel goes into the low four bits: status 0x90 on channel 2 becomes 0x92.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(status | channel), static_cast<std::uint8_t>(data1),
                                   static_cast<std::uint8_t>(data2)};
    // Uses the atomic pointer, not the shared auUnit_, which may be reassigned while this runs.
    // Before a unit exists, the event is not scheduled but the delegate is still told.
    if (plat::AudioUnitBase* unit = liveUnit_.load(std::memory_order_acquire))
        unit->scheduleMIDIEvent(plat::kEventSampleTimeImmediate, 0,
                                std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
    if (delegate_) delegate_->engineDidReceiveMIDI(status, data1, data2, 0);
}

void QXAudioEngine::midiModuleDidReceiveCC(std::int32_t controller, std::int32_t value, std::int32_t channel) {
    if (plat::UserDefaults::standard().boolForKey(kMidiReceiveCCKey).value_or(false))
        mapper_.handleMidiCC(controller, value, channel);
    // Controller 0 is MIDI's Bank Select. It is remembered even when the setting above is off, for
    // the program change that may follow.
    if (controller == 0) midiProgramBank_.store(value);
    if (delegate_) delegate_->engineDidReceiveMIDI(controller, value, 0, 0);
}

void QXAudioEngine::midiModuleDidReceiveProgramChange(std::int32_t program) {
    plat::diagDebug("[MIDI] received program change: %i (bank:%i) \n", program, midiProgramBank_.load());
}

void QXAudioEngine::midiEngineDidUpdateTempo(QXMidiEngine&, float tempo) {
    // The clock's tempo passes the same range check as one set by hand, so an implausible value
    // leaves the current tempo in place.
    if (plat::UserDefaults::standard().boolForKey(kMidiReceiveTempoKey).value_or(false)) setBpm(tempo);
}

void QXAudioEngine::midiEngineDidReceiveStartMessage(QXMidiEngine&) {
    // Start and stop follow the clock's sender only while "Sync Tempo" is on.
    if (!plat::UserDefaults::standard().boolForKey(kMidiReceiveTempoKey).value_or(false)) return;
    startPlayback();
    if (delegate_) delegate_->engineDidStartPlayback(*this);
}

void QXAudioEngine::midiEngineDidReceiveStopMessage(QXMidiEngine&) {
    if (!plat::UserDefaults::standard().boolForKey(kMidiReceiveTempoKey).value_or(false)) return;
    stopPlayback();
    if (delegate_) delegate_->engineDidStopPlayback(*this);
}

void QXAudioEngine::sendMidiNote(std::int32_t note, std::int32_t velocity, bool gate) {
    (void)velocity;  // the note always goes at velocity 127
    // Sends note on (0x91) or note off (0x81), both on the second MIDI channel. The mask keeps the
    // note within 7 bits, so 130 would arrive as 2.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(gate ? 0x91 : 0x81), static_cast<std::uint8_t>(note & 0x7F),
                                   127};
    if (auUnit_) auUnit_->scheduleMIDIEvent(plat::kEventSampleTimeImmediate, 0, bytes);
}

void MIDIEventProcCallBack(void* context, std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                           std::uint32_t) {
    if (context == nullptr) return;
    // The cast is unchecked, so the context has to be a pointer to a QXAudioEngine that is still
    // alive.
    auto& engine = *static_cast<QXAudioEngine*>(context);
    // Status is a byte and data 7 bits: outside values cannot reach the unit as other messages.
    const auto s = static_cast<std::int32_t>(status & 0xFF);
    const auto d1 = static_cast<std::int32_t>(data1 & 0x7F);
    const auto d2 = static_cast<std::int32_t>(data2 & 0x7F);
    // The remaining messages keep the channel in their low four bits: 0x93 is passed on with
    // channel 3, and combining the two again gives 0x93.
    if (s == 0xB0) engine.midiModuleDidReceiveCC(d1, d2, 0);
    else if (s == 0xC0) engine.midiModuleDidReceiveProgramChange(d1);
    else engine.midiModuleDidReceiveStatus(s, d1, d2, s & 0x0F);
}

// Fills n mono samples with a metronome click, accented on the first of every four beats. Beat and
// phase start at zero in each call, so every buffer begins with an accented click.
void renderClickIntoBuffer(std::uint32_t n, float* buffer, double sampleRate, float tempo) {
    if (buffer == nullptr) return;
    const double clickLength = 0.1 * sampleRate;
    std::uint32_t beat = 0;
    std::uint32_t beatStart = 0;
    constexpr double pi = 3.14159265358979323846;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Samples per beat: 24000 at 48000 Hz and 120 BPM, where the click itself fills the first
        // 4800 and the rest is silent.
        const auto period = static_cast<float>(sampleRate * static_cast<float>(60.0f / tempo));
        if (static_cast<float>(i - beatStart) >= period) {
            beatStart = i;
            ++beat;
        }
        const double t = static_cast<double>(i - beatStart);
        double sample = 0.0;
        if (t < clickLength) {
            const double f = beat % 4 == 0 ? 1760.0 : 1046.5;
            // Dividing by the click length of 0.1 s and then by 10 gives x in seconds, from 0 up
            // to 0.1, so f below is a frequency in hertz.
            const double x = t / clickLength / 10.0;
            // The second factor fades the tone from 1 at the start through about 0.29 halfway to 0
            // at 0.1 s, so the click ends without a jump.
            sample = std::cos(2.0 * pi * x * f) * (1.0 - std::sin(5.0 * pi * x));
        }
        // Tone and fade both stay within 1, so halving keeps the output between -0.5 and 0.5.
        buffer[i] = static_cast<float>(0.5 * sample);
    }
}

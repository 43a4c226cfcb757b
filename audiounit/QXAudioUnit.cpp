#include "audiounit/QXAudioUnit.h"

#include <thread>

#include "audiounit/QXMidiMapper.h"

#include "engine/core/QXDSPParameter.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <mutex>
#include <utility>

namespace {

constexpr std::string_view kPresetImportNotification = "presetImportSucesfull";
constexpr double kNoteOffDelay = 0.1;  // seconds from a note-on of outputMIDINote to its note-off
constexpr int kVelocityFull = 127;

int clampToMIDIData(int value) { return std::clamp(value, 0, 127); }

}  // namespace

// Where queued work finds its unit. Render-thread posts carry a plain pointer to it; the unit's
// destructor hands its last reference to the main queue behind them, so it outlives every post.
struct QXAudioUnit::Mailbox {
    enum : int { kNoOwner = 0, kAdopting = 1, kOwned = 2 };

    static constexpr std::int64_t kNoProgram = std::numeric_limits<std::int64_t>::min();

    // The program in the low 32 bits, the generation of the table that applied it above them.
    static std::int64_t pack(std::int32_t program, std::uint32_t table) {
        return static_cast<std::int64_t>((std::uint64_t{table} << 32) | static_cast<std::uint32_t>(program));
    }
    static std::int32_t programOf(std::int64_t packed) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(packed)));
    }
    static std::uint32_t tableOf(std::int64_t packed) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(packed) >> 32);
    }

    std::atomic<QXAudioUnit*> unit{nullptr};
    std::atomic<int> ownerState{kNoOwner};
    // The latest program change not yet handled on the main queue; one event carries any number.
    std::atomic<std::int64_t> program{kNoProgram};
    std::weak_ptr<plat::AudioUnitBase> owner;

    struct Resolved {
        std::shared_ptr<plat::AudioUnitBase> hold;
        QXAudioUnit* unit = nullptr;
    };

    // Main thread. A shared-owned unit is held for the call; a unit its owner let go is gone.
    Resolved resolve() {
        if (ownerState.load(std::memory_order_acquire) == kOwned) {
            Resolved r{owner.lock(), nullptr};
            if (r.hold) r.unit = unit.load(std::memory_order_acquire);
            return r;
        }
        return {nullptr, unit.load(std::memory_order_acquire)};
    }
};

// --- Identifier ----------------------------------------------------------------------------------

std::string QXAudioUnit::appGroupIdentifierFor(std::string_view bundleIdentifier, const std::string* team) {
    return team ? plat::teamAppGroupIdentifier(bundleIdentifier, *team) : plat::appGroupIdentifier(bundleIdentifier);
}

std::string QXAudioUnit::applicationDocumentsDirectory() { return plat::Paths::documentsDirectory(); }

// --- Construction -----------------------------------------------------------------------------

QXAudioUnit::QXAudioUnit(const plat::ComponentDescription& description, std::uint32_t options)
    : plat::AudioUnitBase(description, options), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->unit.store(this, std::memory_order_release);

    // On Mac Catalyst "<TeamIdentifier>.<1>.<2>"; a bundle without a team gets the "group." form.
    plat::Bundle& bundle = plat::Bundle::main();
    groupIdentifier_ = plat::ProcessInfo::isMacCatalystApp()
                           ? bundle.platformAppGroupIdentifier()
                           : appGroupIdentifierFor(bundle.bundleIdentifier().value_or(std::string()));
    defaults_ = plat::UserDefaults::suite(groupIdentifier_);

    if (defaults_)
        presetSource_.store(static_cast<std::int32_t>(defaults_->integerForKey(kPresetStorageLocationKey).value_or(0)),
                            std::memory_order_relaxed);
    _presetLibraryOpen();
    overridesMIDISettingParametersWithPrefs_.store(true, std::memory_order_relaxed);

    plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
    presetImportObservation_ = center.addObserver(std::string(kPresetImportNotification), nullptr,
                                                  [this](const plat::Notification& n) { presetImportSucesfull(n); });
    prefsObservation_ = center.addObserver(std::string(plat::UserDefaults::kDidChangeNotification), nullptr,
                                           [this](const plat::Notification& n) { prefsChanged(n); });
    midiMapper_ = &QXMidiMapper::sharedObject();
}

QXAudioUnit::~QXAudioUnit() {
    presetImportObservation_.cancel();
    prefsObservation_.cancel();
    plat::MainQueue& main = plat::MainQueue::main();
    main.cancelPerforms(this);
    mailbox_->unit.store(nullptr, std::memory_order_release);
    // Posts from the render thread still waiting in the queue point at the mailbox: it goes after them.
    main.async([box = std::move(mailbox_)] {});
}

// --- Parameter groups -------------------------------------------------------------------------

plat::ParameterGroup* QXAudioUnit::createGroupWithId(const std::string& groupIdentifier, const std::string& name,
                                                     const std::vector<QXDSPParameter*>& parameters,
                                                     std::int32_t groupAddressOffset) {
    std::vector<std::unique_ptr<plat::ParameterNode>> children;
    children.reserve(parameters.size());
    for (const QXDSPParameter* p : parameters) {
        if (!p) continue;
        // Signed 32-bit sum, wrapping as the platform's integers do, then widened with its sign.
        const auto address32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(p->address) +
                                                         static_cast<std::uint32_t>(groupAddressOffset));
        const auto address = static_cast<plat::ParameterAddress>(static_cast<std::int64_t>(address32));
        // Value strings go where the minimum is below 0; a minimum that is not a number keeps them.
        std::vector<std::string> valueStrings;
        if (!p->valueNames.empty() && !(p->minimum < 0.0f)) valueStrings = p->valueNames;
        auto parameter = plat::ParameterTree::createParameter(p->identifier, p->name, address, p->minimum, p->maximum,
                                                              p->unit, std::string(), p->flags,
                                                              std::move(valueStrings), {});
        parameter->setValue(p->value);
        children.push_back(std::move(parameter));
    }
    auto group = plat::ParameterTree::createGroup(groupIdentifier, name, std::move(children));
    plat::ParameterGroup* made = group.get();
    parameterGroups_.push_back(made);
    ownedGroups_.push_back(std::move(group));
    return made;
}

std::vector<std::unique_ptr<plat::ParameterNode>> QXAudioUnit::takeParameterGroups() {
    return std::exchange(ownedGroups_, {});
}

std::shared_ptr<plat::ParameterTree> QXAudioUnit::generateParameterTree() {
    return plat::ParameterTree::createTree({});
}

void QXAudioUnit::reloadParameters() { setFullState(fullState()); }

// --- Performance state ------------------------------------------------------------------------

void QXAudioUnit::setTempo(float tempo) {
    // A tempo of 0, below 0 or not a number is ignored: the last good tempo stays.
    if (!std::isfinite(tempo) || tempo <= 0.0f) return;
    tempo_.store(tempo);
    // The render thread sets it each block: a change goes to the delegate on the main queue.
    if (reportedTempo_.load() != tempo && postMainThreadEvent({MainThreadEventKind::TempoChanged, std::bit_cast<std::int32_t>(tempo)}))
        reportedTempo_.store(tempo);
}

void QXAudioUnit::setRenderFormat(float sampleRate, std::int32_t blockSize) noexcept {
    sampleRate_.store(sampleRate);
    blockSize_.store(blockSize, std::memory_order_relaxed);
}

// --- Notifications ----------------------------------------------------------------------------

void QXAudioUnit::presetImportSucesfull(const plat::Notification&) { _presetLibraryReload(); }

void QXAudioUnit::prefsChanged(const plat::Notification&) { plat::diagDebug("[QXAUdioUnit] prefs changed\n"); }

// --- MIDI output ------------------------------------------------------------------------------

void QXAudioUnit::outputMIDI(const std::uint8_t* bytes, int length) {
    // A message without bytes is not read at all.
    if (!bytes || length <= 0) return;
    if (bytes[0] != 0)
        if (const plat::MIDIOutputEventBlock* block = midiOutputEventBlock())
            (*block)(plat::kEventSampleTimeImmediate, 0, length, bytes);
    const DelegateHold hold(*this);
    if (QXAudioUnitDelegate* d = hold.get()) d->auDidSendMIDI(plat::kEventSampleTimeImmediate, 0, length, bytes);
}

void QXAudioUnit::releaseDelegate(QXAudioUnitDelegate* delegate) noexcept {
    if (!delegate) return;
    QXAudioUnitDelegate* expected = delegate;
    delegate_.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    // Seq-cst on both sides: a hold either saw the cleared pointer or is counted here.
    while (delegateHolds_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void QXAudioUnit::outputMIDINote(int note, int velocity) {
    // Notes outside 0-127 are not sent; velocities are held to 0-127.
    if (note < 0 || note > 127) return;
    const std::uint8_t message[3] = {0x90, static_cast<std::uint8_t>(note),
                                     static_cast<std::uint8_t>(clampToMIDIData(velocity))};
    outputMIDI(message, 3);
    // Only the main run loop runs: elsewhere (the render thread) the note-off does not come.
    plat::MainQueue& main = plat::MainQueue::main();
    if (!main.isMainThread()) return;
    main.performAfter(kNoteOffDelay, this, "resetNoteWith:", [box = mailbox_, note] {
        const Mailbox::Resolved r = box->resolve();
        if (r.unit) r.unit->resetNoteWith(note);
    });
}

void QXAudioUnit::outputMIDINote(int note) { outputMIDINote(note, kVelocityFull); }

void QXAudioUnit::outputMIDICC(int controller, int value, int channel) {
    // Controller and value are held to 0-127 and the channel to 0-15 before they become bytes.
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(0xB0 | std::clamp(channel, 0, 15)),
                                     static_cast<std::uint8_t>(clampToMIDIData(controller)),
                                     static_cast<std::uint8_t>(clampToMIDIData(value))};
    outputMIDI(message, 3);
}

void QXAudioUnit::resetNote(int note) {
    if (note < 0 || note > 127) return;
    const std::uint8_t message[3] = {0x80, static_cast<std::uint8_t>(note), 0};
    outputMIDI(message, 3);
}

void QXAudioUnit::resetNoteWith(int note) { resetNote(note); }

// --- MIDI input monitoring --------------------------------------------------------------------

const plat::MIDIOutputEventBlock& QXAudioUnit::midiMonitorBlock() {
    if (!midiMonitorBlock_) {
        midiMonitorBlock_ = [box = mailbox_](plat::EventSampleTime, std::uint8_t, std::int64_t length,
                                             const std::uint8_t* bytes) -> plat::AudioStatus {
            // The length is checked before any byte is read: a control change needs three.
            if (!bytes || length < 1) return plat::AudioError::NoError;
            const int status = bytes[0];
            const int type = status < 0xF1 ? (status & 0xF0) : status;
            const int channel = status < 0xF1 ? (status & 0x0F) + 1 : 0;
            if (type != 0xB0 || length < 3) return plat::AudioError::NoError;
            if (bytes[1] > 0x7F || bytes[2] > 0x7F) return plat::AudioError::NoError;  // not a MIDI message
            QXAudioUnit* unit = box->unit.load(std::memory_order_acquire);
            if (!unit) return plat::AudioError::NoError;
            // A mapped controller moves its parameter here, on its frame; the mapper reads the
            // defaults, may write its file and sets the tree (its observers follow): it runs on
            // the main queue.
            if (const QXMidiMapper* mapper = unit->midiMapper_) {
                const std::int64_t address = mapper->liveAddressFor(bytes[1], channel - 1);
                if (address >= 0) unit->applyMappedControl(static_cast<std::uint64_t>(address), bytes[2]);
            }
            unit->postMainThreadEvent({MainThreadEventKind::ControlChange, bytes[1], bytes[2], channel - 1});
            return plat::AudioError::NoError;
        };
    }
    return midiMonitorBlock_;
}

void QXAudioUnit::applyMappedControl(std::uint64_t, int) noexcept {}

// --- Render thread to main thread -------------------------------------------------------------

bool QXAudioUnit::postMainThreadEvent(const MainThreadEvent& event) noexcept {
    struct Post {
        Mailbox* box;
        MainThreadEvent event;
        void operator()() const {
            const Mailbox::Resolved r = box->resolve();
            if (r.unit) r.unit->handleMainThreadEvent(event);
        }
    };
    return plat::MainQueue::main().asyncFromRender(Post{mailbox_.get(), event});
}

void QXAudioUnit::handleMainThreadEvent(const MainThreadEvent& event) {
    switch (event.kind) {
        case MainThreadEventKind::ProgramChange: {
            const std::int64_t latest = mailbox_->program.exchange(Mailbox::kNoProgram, std::memory_order_acq_rel);
            const std::int32_t program = latest != Mailbox::kNoProgram ? Mailbox::programOf(latest) : event.a;
            const std::uint32_t table =
                latest != Mailbox::kNoProgram ? Mailbox::tableOf(latest) : static_cast<std::uint32_t>(event.b);
            if (table != 0)
                _followAppliedProgram(program, table);
            else
                _presetLibrarySelectIndex(program);
            break;
        }
        case MainThreadEventKind::VoiceTriggered:
            if (QXAudioUnitDelegate* d = delegate()) d->audioUnitDidTriggerVoiceForNote(*this, event.a);
            plat::diag("did trigger note: %i\n", event.a);
            break;
        case MainThreadEventKind::ControlChange:
            if (midiMapper_) midiMapper_->handleMidiCC(event.a, event.b, event.c);
            break;
        case MainThreadEventKind::TempoChanged:
            if (QXAudioUnitDelegate* d = delegate()) d->audioUnitDidChangeTempo(*this, std::bit_cast<float>(event.a));
            break;
        default: break;
    }
}

void QXAudioUnit::asyncOnMain(std::function<void(QXAudioUnit&)> task) {
    adoptOwnerForQueuedWork();
    plat::MainQueue::main().async([box = mailbox_, task = std::move(task)] {
        const Mailbox::Resolved r = box->resolve();
        if (r.unit) task(*r.unit);
    });
}

void QXAudioUnit::adoptOwnerForQueuedWork() {
    Mailbox& box = *mailbox_;
    int expected = Mailbox::kNoOwner;
    if (!box.ownerState.compare_exchange_strong(expected, Mailbox::kAdopting, std::memory_order_acquire)) return;
    std::weak_ptr<plat::AudioUnitBase> owner = weak_from_this();
    if (owner.expired()) {
        box.ownerState.store(Mailbox::kNoOwner, std::memory_order_release);
        return;
    }
    box.owner = std::move(owner);
    box.ownerState.store(Mailbox::kOwned, std::memory_order_release);
}

// --- Preset library hooks ---------------------------------------------------------------------

void QXAudioUnit::_presetLibraryOpen() {
    // Staging files of preset copies and dumps that a killed writer left: nothing lists these
    // folders, so they go at start (live writers hold theirs). A missing folder is not made.
    const std::string documents = plat::Paths::homeRoot() + "/Documents";
    plat::StagedFile::removeStale(documents);
    plat::StagedFile::removeStale(documents + "/export");
    // no availability test here: a stored location of 1 sets up the cloud as it finds it
    if (presetSource() == kCloudStorage) {
        _initCloudStorage();
        _migrateToiCloud();
    }
    // The preset files are read and merged into the suite on the first listing, not here: a
    // unit that never lists or selects a preset (an offline render) reads none of them.
}

void QXAudioUnit::_presetLibraryReload() { _reloadiCloudData(); }

void QXAudioUnit::_presetLibrarySelectIndex(int program) { setCurrentPresetWithIndex(program); }

// --- C callbacks ------------------------------------------------------------------------------

bool QXAudioUnit::postProgramChange(std::int32_t program, std::uint32_t appliedTable) noexcept {
    // While a selection waits, later programs replace its program: a flood of program changes
    // selects the last one once, and leaves the render ring to the other reports.
    const std::int64_t packed = Mailbox::pack(program, appliedTable);
    if (mailbox_->program.exchange(packed, std::memory_order_acq_rel) != Mailbox::kNoProgram) return true;
    if (postMainThreadEvent({MainThreadEventKind::ProgramChange, program, static_cast<std::int32_t>(appliedTable)}))
        return true;
    mailbox_->program.store(Mailbox::kNoProgram, std::memory_order_release);
    return false;
}

void QXAudioUnit::receiveProgramChange(std::int32_t program) noexcept { postProgramChange(program); }

void QXAudioUnit::_followAppliedProgram(std::int32_t program, std::uint32_t) { _presetLibrarySelectIndex(program); }

extern "C" int programChange(int program, void* context) {
    if (auto* unit = static_cast<QXAudioUnit*>(context)) unit->receiveProgramChange(program);
    return 0;
}

extern "C" int voiceTriggered(int note, int, void* context) {
    if (auto* unit = static_cast<QXAudioUnit*>(context))
        unit->postMainThreadEvent({QXAudioUnit::MainThreadEventKind::VoiceTriggered, note, 0});
    return 0;
}

extern "C" std::uint32_t fourCharCodeToOSType(const char* text) {
    // ASCII is the same in Mac OS Roman; nothing in the system passes other characters.
    std::uint32_t code = 0;
    if (!text) return code;
    std::memcpy(&code, text, std::min<std::size_t>(std::strlen(text), sizeof code));
    return code;
}

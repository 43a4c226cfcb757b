// Block-based modulation router of a voice: each row reads one source buffer, shapes it with a
// transform, scales it and adds it into the destination buffer of a parameter address. The voices
// of one instrument share one row table (the matrix core, from their engine context's shared
// matrix), so a routing made once exists in every voice while each voice keeps its own source and
// destination buffers. Global rows read the engine context's global source buffers.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "platform/runtime/AtomicFloat.h"
#include "platform/runtime/RenderLimits.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QXDSPEngineContext;
class QXDSPEntity;

// Shaping applied to a row's source samples x; stored in rows as a plain 32-bit number.
using QXDSPModMatrixTransform = std::int32_t;
inline constexpr QXDSPModMatrixTransform kModTransformLinear = 0;             // x
inline constexpr QXDSPModMatrixTransform kModTransformUnipolarToBipolar = 1;  // 2x - 1
inline constexpr QXDSPModMatrixTransform kModTransformBipolarToUnipolar = 2;  // 0.5x + 0.5
inline constexpr QXDSPModMatrixTransform kModTransformSquare = 3;             // x^2
inline constexpr QXDSPModMatrixTransform kModTransformFourth = 4;             // x^4
inline constexpr QXDSPModMatrixTransform kModTransformMidi = 5;               // x / 127
inline constexpr QXDSPModMatrixTransform kModTransformUnused6 = 6;            // no formula: read as x
inline constexpr QXDSPModMatrixTransform kModTransformSignedMidiSquare = 7;   // (x / 127)^2 with the sign of x
inline constexpr QXDSPModMatrixTransform kModTransformSquare80 = 8;           // (x / 80)^2 locally, x globally
inline constexpr QXDSPModMatrixTransform kModTransformSquareAlt = 9;          // x^2

// Names of the built-in sources 0 to 7 (slots 8 to 10 have buffers but no name).
inline constexpr std::array<const char*, 8> QXDSPModMatrixSourceNames = {
    "None", "NOTE", "Velocity", "Mod Wheel", "Pitch Wheel", "Pressure", "Slide", "Release"};
// What the editor shows for them: the spelling of the routings' sources ("WHEEL > Delay Send").
inline constexpr std::array<const char*, 8> QXDSPModMatrixSourceDisplayNames = {
    "NONE", "NOTE", "VELOCITY", "WHEEL", "PITCH WHEEL", "PRESS", "SLIDE", "RELEASE VEL"};

// Built-in source slots a voice writes every block.
inline constexpr int kModSourceNote = 1;
inline constexpr int kModSourceVelocity = 2;
inline constexpr int kModSourceModWheel = 3;
inline constexpr int kModSourcePitchWheel = 4;
inline constexpr int kModSourcePressure = 5;
inline constexpr int kModSourceSlide = 6;
inline constexpr int kModSourceSmoothedGate = 8;  // the gate through the voice's smoothing

class QXDSPModMatrix {
public:
    static constexpr int kSlots = 475;              // rows per table, source and destination slots per matrix
    static constexpr int kBuiltInSources = 11;      // slots 0..10, allocated at construction
    static constexpr int kFirstRegisteredSource = 11;
    static constexpr int kGlobalSources = 24;       // global buffers 0..23
    static constexpr int kBlockSize = plat::kMaxRenderFrames;  // block size of every matrix of the system

    struct modMatrixDestination {
        std::string name;
        std::int32_t index = 0;
    };

    struct modMatrixSource {
        std::string name;
        std::int32_t index = 0;  // negative for global sources
        bool global = false;
        bool isPublic = false;   // offered as a via source in the panels
        std::string displayName; // what the editor shows; the name unless the voice gave another
    };

    // A row's on/off flag, written on any thread: a change advances the switch count, so every
    // matrix that keeps a list of live rows rebuilds it.
    class RowSwitch {
    public:
        RowSwitch(bool on = true) noexcept : on_(on) {}
        RowSwitch& operator=(bool on) noexcept {
            if (on_.exchange(on, std::memory_order_relaxed) != on) QXDSPSwitchCount::advance();
            return *this;
        }
        operator bool() const noexcept { return on_.load(std::memory_order_relaxed); }

    private:
        std::atomic<bool> on_;
    };

    // A row's via source (0 = none), written on any thread: a change advances the switch count, so
    // every matrix looks at the rows again and passes read the via source that look found.
    class ViaSource {
    public:
        ViaSource(std::int32_t index = 0) noexcept : index_(index) {}
        ViaSource& operator=(std::int32_t index) noexcept {
            store(index);
            return *this;
        }
        void store(std::int32_t index, std::memory_order = std::memory_order_relaxed) noexcept {
            if (index_.exchange(index, std::memory_order_relaxed) != index) QXDSPSwitchCount::advance();
        }
        std::int32_t load(std::memory_order = std::memory_order_relaxed) const noexcept {
            return index_.load(std::memory_order_relaxed);
        }
        operator std::int32_t() const noexcept { return load(); }

    private:
        std::atomic<std::int32_t> index_;
    };

    // One routing. `depth` (when set) switches the row by its value and scales it by its normalized
    // value; it belongs to the voice that made the row. The panels and state restore write the depth
    // value, modSourceIndex and modAmount from the main thread, hence the relaxed atomics.
    // What a pass reads comes first, so a row's pass touches one cache line.
    struct modMatrixRow {
        QXDSPParameter* depth = nullptr;
        std::int32_t sourceIndex = 0;       // local source slot, or minus a global buffer index
        std::int32_t destinationIndex = 0;  // the destination parameter's address
        float amount = 0.0f;
        QXDSPModMatrixTransform transform = kModTransformLinear;
        RowSwitch active{true};
        bool global = false;
        ViaSource modSourceIndex{0};  // via source; 0 = none
        plat::RelaxedFloat modAmount = 0.0f;
        std::string identifier;
        std::string name;
        modMatrixDestination destination;
    };

    // The row table shared by an engine context's matrix and every voice matrix of that context.
    // Rows fill slots from 0 up and are never removed, so slots 0..filled-1 hold rows and the rest
    // are empty. A matrix whose rows part from the table's keeps a table of its own that still
    // holds the rows they had in common, hence rows shared between tables.
    struct modMatrixCore {
        std::array<std::shared_ptr<modMatrixRow>, kSlots> slots;
        int filled = 0;

        modMatrixRow* operator[](int slot) const {
            return slot >= 0 && slot < kSlots ? slots[static_cast<std::size_t>(slot)].get() : nullptr;
        }
    };

    // A matrix of the engine context current on this thread, which it keeps alive.
    explicit QXDSPModMatrix(int blockSize);
    // A matrix of the given context, which must outlive it (the context's own shared matrix, or
    // the matrix of an entity of that context).
    QXDSPModMatrix(int blockSize, QXDSPEngineContext& context);
    ~QXDSPModMatrix();

    QXDSPModMatrix(const QXDSPModMatrix&) = delete;
    QXDSPModMatrix& operator=(const QXDSPModMatrix&) = delete;

    // The shared matrix of the current engine context, replaced by a fresh one holding a fresh,
    // empty row table; matrices that adopted the previous table keep it.
    static QXDSPModMatrix* initSingleton();
    // The shared matrix of the current engine context, made as initSingleton does when there is none.
    static QXDSPModMatrix* sharedMatrix();

    QXDSPEngineContext& engineContext() const { return *context_; }

    std::shared_ptr<modMatrixCore> getMatrixCore() const { return rowTable; }
    void setMatrixCore(std::shared_ptr<modMatrixCore> core) {
        rowTable = std::move(core);
        liveValid_ = false;
        readersValid_ = false;
    }

    // Each returns the row in slot numRows: the one already there (made by another voice, returned
    // unchanged), or a new one. A row already there that reads another source, feeds another
    // destination or scales by another depth parameter was made for another kind of voice: this
    // matrix then takes a table of its own (the rows before that slot, shared) and makes its row
    // there, with a diagnostic. Returns nullptr, with a diagnostic, when there is no row table, the
    // table is full or the destination lies outside 0..474.
    modMatrixRow* addRow(int sourceIndex, int destinationIndex, QXDSPParameter* depth, float amount, int transform);
    modMatrixRow* addRow(std::string identifier, int sourceIndex, int destinationIndex, QXDSPParameter* depth,
                         float amount, int transform, bool global);
    modMatrixRow* addRow(std::string identifier, std::string sourceName, int sourceIndex, std::string destinationName,
                         int destinationIndex, QXDSPParameter* depth, float amount, int transform, bool global);

    // Index of the new source: 11, 12, ... for local sources (with a zeroed buffer), -11, -12, ...
    // for global ones (their samples live in globalSourceBuffer). An empty name takes the entity's.
    std::int32_t registerSource(QXDSPEntity* entity, bool global, bool isPublic, std::string name);
    // Gives the source of that index the name the editor shows; an unknown index changes nothing.
    void setSourceDisplayName(std::int32_t index, std::string displayName);

    // Rebuilds every destination of an active row from this block's sources. Allocates nothing.
    void runMatrix(int frames);
    // runMatrix for a caller that guarantees that no code but this matrix wrote a destination
    // buffer since this matrix's previous pass, in this block or the one before (except those it
    // reported with destinationWritten): a destination that pass left all +0 is not read again.
    // It runs the list of live routings (active, with a depth that switches them on) and of
    // destinations to check that the last look at every row made, and looks again only when a
    // routing switched on or off since (a depth crossing zero or an active flag changing, on any
    // thread: the switch count), another matrix added rows or the table changed. Rows' destination,
    // global flag or depth parameter changed after they were made must be reported with
    // routingsChanged. Same result as runMatrix, bit for bit.
    void rerunMatrix(int frames);
    // rerunMatrix for a caller that reads none of the destinations listed before a later
    // rerunChangedSources of the same block names a source (or via source) that their rows read:
    // this pass leaves them as they are, as that call computes them again anyway (a list of more
    // than 8 it computes whole). A trusting pass only; the same result as rerunMatrix, bit for bit,
    // by the time they are read.
    void rerunMatrix(int frames, std::initializer_list<int> deferredDestinations);
    // Reports a write into a destination buffer since the matrix's last pass.
    void destinationWritten(int destination) noexcept {
        if (destination < 0 || destination >= kSlots) return;
        const std::size_t di = static_cast<std::size_t>(destination);
        heldInPass_[di] = 0;
        if (!written_[di]) {
            written_[di] = true;
            writtenList_[static_cast<std::size_t>(writtenCount_++)] = destination;
        }
    }
    // rerunMatrix(frames, deferredDestinations) that keeps what the last pass before it computed
    // where nothing changed, when that pass was one of these too: a live destination whose rows all
    // read local sources reported held since, without a via source, with the scales and
    // transforms it was computed with, over no more frames, is left as that pass left it. Any
    // other pass between two of these makes the second compute every destination. Same result as
    // rerunMatrix, bit for bit.
    void rerunMatrixKeeping(int frames, std::initializer_list<int> deferredDestinations);
    // sourceHeld tells rerunMatrixKeeping that since this matrix's last pass nothing wrote into the
    // source's buffer but writers that report each write with sourceWritten (as the voice's own
    // sources and the envelopes do): a source held and not written since is known unchanged. A
    // source not told held (nor reporting every write, see sourceReportsWrites) is read anew by every
    // pass.
    void sourceHeld(int source) noexcept {
        if (source >= 0 && source < kSlots) heldReport_[static_cast<std::size_t>(source)] = look_;
    }
    void sourceWritten(int source) noexcept {
        if (source < 0 || source >= kSlots) return;
        writtenIn_[static_cast<std::size_t>(source)] = look_;
        alikeFrames_[static_cast<std::size_t>(source)] = 0;
    }
    // Tells the matrix that from now on every writer of the source reports each write with
    // sourceWritten (as the voice's own sources and the envelopes do): a trusting pass then takes
    // samples a pass found all alike as still alike until the next reported write, without a scan,
    // and rerunMatrixKeeping takes the source as held whenever it reported no write.
    void sourceReportsWrites(int source) noexcept {
        if (source >= 0 && source < kSlots) reportsWrites_[static_cast<std::size_t>(source)] = true;
    }
    // rerunLiveRoutings for a caller that also guarantees that, since this matrix's previous pass
    // over the same frames, no source changed but the local ones named (global sources included).
    // and no row's depth or amount changed (writes from other threads show from the next whole
    // pass). Only the destinations fed by a row that reads a named source (or via source), or
    // reported written, are computed again; the others hold what that pass left them. A changed
    // routing (a moved via source too), another frame count or untrusted marks make it a whole
    // pass. Same result as rerunLiveRoutings, bit for bit.
    void rerunChangedSources(int frames, std::initializer_list<int> changedSources);
    // rerunChangedSources for a caller that reads none of the destinations `leftAlone` lists before
    // the next rerunMatrix, which computes them (none of them deferred there): this pass leaves
    // them as they are. A pass that looks at every row computes them as usual.
    void rerunChangedSources(int frames, std::initializer_list<int> changedSources, std::initializer_list<int> leftAlone);
    // The same as rerunMatrix (the voice's passes after the first in a block).
    void rerunLiveRoutings(int frames);
    // Reports a change to a row's destination, depth parameter or global flag: the next pass looks
    // at every row again.
    void routingsChanged() noexcept {
        liveValid_ = false;
        readersValid_ = false;
    }
    // Whether every routing that is switched on (active, with a depth that is not 0) feeds one of
    // the destinations named. The routings are looked at again only after a switch, a changed
    // table or routingsChanged (a destination changed), and for another set.
    bool liveRowsFeedOnly(const std::bitset<kSlots>& destinations);
    // Whether a routing that is switched on reads the local source, as its source or its via
    // source, into a destination other than the unheard ones (looked at again as liveRowsFeedOnly
    // looks).
    bool liveRowsRead(int source);
    // Destinations whose buffers no code reads, set by the matrix's voice before it renders.
    std::bitset<kSlots> unheardDestinations;
    // Off: rerunMatrix and rerunLiveRoutings trust nothing, reading every destination and row as
    // runMatrix does (the reference that tests hold a voice's trusting passes against).
    bool trustZeroMarks = true;
    // The global pass alone: adds the active global rows into the destinations.
    void runGlobalMatrix(int frames);
    // The same result as runMatrix, computed the straightforward way, slot by slot; the reference
    // the tests and the benchmark hold runMatrix against.
    void runMatrixReference(int frames);

    // Readies the matrix for render calls of at most `frames` frames (clamped to 1..the block size
    // it was made with): the destination and source buffers are laid out `frames` samples long,
    // next to each other, so a short call touches few pages and cache lines, and every buffer the
    // render thread may touch is mapped, so no render call takes a page fault: written memory for
    // the registered sources and the destinations some row feeds, the kernel's shared zero page
    // for the other destinations (which cost no memory until other code writes them). A new
    // length moves the buffers (blockSize becomes `frames`) and clears them all; the same length
    // again changes nothing. A matrix nobody renders with (an instrument's shared one) maps nothing.
    void prepareBuffers(int frames);
    // Set before prepareBuffers by a voice whose code writes only into destinations its rows feed:
    // prepareBuffers then points every destination no row feeds at one shared buffer of zeros, so
    // memory follows the routings, not the 475 slots. A row that comes to feed such a destination
    // later gets the destination's own buffer at the next pass (its pages mapped then), and a pass
    // clears the shared buffer if something wrote into it (a trusting pass looks only after a
    // destination sharing it was reported written).
    bool shareUnfedDestinations = false;

    std::vector<modMatrixRow*> getActiveRows();
    std::vector<modMatrixRow*> getRowsWithDestination(const std::string& name);
    modMatrixRow* getRowAtIndex(int slot);
    // Throws std::out_of_range when this matrix did not create a row under that identifier.
    modMatrixRow* getRowWithIdentifier(const std::string& identifier);
    void resetActiveRows();

    std::vector<modMatrixSource*> getPublicSources();
    std::vector<std::string> getPublicSourceNames();
    int getNumPublicSources();
    int getNumRegisteredSources();
    std::string getNameForSource(int index);

    // Advances whenever an entry of sourceBuffers or destinationBuffers changes (the matrix alone
    // moves them): a reader may keep the pointers it looked up while the count stays the same.
    std::uint32_t bufferLayout() const noexcept { return layout_; }

    bool enabled = true;
    std::array<float*, kSlots> sourceBuffers{};       // blockSize samples each; null where nothing registered
    std::array<float*, kSlots> destinationBuffers{};  // blockSize samples each, all allocated
    std::int32_t numRows = 0;
    std::int32_t numRegisteredSources = 0;
    std::vector<std::unique_ptr<modMatrixSource>> sources;
    std::shared_ptr<modMatrixCore> rowTable;
    bool buffersAllocated = false;
    std::int32_t blockSize = 0;
    std::map<std::int32_t, std::string> sourceNames;
    std::map<std::string, modMatrixRow*> rowsByIdentifier;

private:
    struct RunEntry {
        modMatrixRow* row;
        int destination;
        bool global;
        // a local row's source as the look at the rows found it (null for a global row), and its
        // slot when the pass keeps whether its samples are alike (-1 otherwise)
        const float* source = nullptr;
        int sourceSlot = -1;
        int via = 0;  // the row's via source as that look found it
    };

    void setBlockSize(int size);
    bool _madeForThisMatrix(const modMatrixRow& row, int sourceIndex, int destinationIndex,
                            const QXDSPParameter* depth, bool global) const;
    void _takeOwnTable();
    void _initBuffers();
    void _freeBuffers();
    void _layOutBuffers(std::size_t frames);
    float* _ownDestination(std::size_t destination) const;
    // built for wide vectors too; the groups of the destinations `deferred` lists are left alone
    void _pass(int frames, bool trustZeroMarks, bool reuseLive = false, std::initializer_list<int> deferred = {});
    bool _planFor(std::initializer_list<int> deferred) const;
    void _plan(std::initializer_list<int> deferred);
    // rerunChangedSources, built for wide vectors too (kept apart from the public member)
    void _rerunChangedSources(int frames, std::initializer_list<int> changedSources,
                              std::initializer_list<int> leftAlone = {});
    struct ChangePlan;
    const ChangePlan& _changePlanFor(std::initializer_list<int> changedSources, std::initializer_list<int> leftAlone);
    std::size_t _findChangePlan(std::initializer_list<int> changedSources, std::initializer_list<int> leftAlone);
    void _runGroup(int group, int frames, bool trust, std::uint32_t previous, bool on, const float* shared);
    // built for wide vectors too
    void _runGroupsKeeping(const int* groups, int count, int frames, bool trust, std::uint32_t previous, bool on,
                           const float* shared);
    bool _kept(int group, std::size_t destination, int frames) const;
    void _keep(int group, std::size_t destination, int frames);
    void _nextLook();
    void _nextSourceLook() noexcept {
        if (++sourceLook_ != 0) return;
        sourceCheckedInPass_.fill(0);
        sourceLook_ = 1;
    }
    void _lookAtSources();
    void _dropKeeps() noexcept { keepFloor_ = look_ + 1; }
    void _dependOn(int source, int group);
    void _scanRows(int filled, std::uint64_t switches);
    void _globalPass(int frames, bool fused);
    void _runRow(modMatrixRow& row, int destination, bool globalPass, int frames, bool fused);
    bool _runDestination(int group, std::size_t destination, int frames, float& held, const float* shared);
    void _addRows(int begin, int end, float* d, int frames);
    // _addRows over at most kHeldLaneFrames frames in vector registers (processors with AVX2)
    static constexpr int kHeldLaneFrames = 32;
    void _addRowsHeld(int begin, int end, float* d, int frames);
    template <int R>
    void _addRowsInLanes(int begin, int end, float* d, int frames);
    bool _holds(std::size_t destination, std::uint32_t pass, std::uint32_t bits, int frames) const;
    void _hold(std::size_t destination, std::uint32_t bits, int frames);
    bool _sourceConstant(const float* x, int slot, int frames);
    RunEntry _localRun(modMatrixRow& row, int destination) const;
    void _applyTransform(int transform, const float* source, float* out, int frames, bool globalPass) const;
    const float* _localSource(int index) const;
    const float* _globalSource(int index) const;
    int _clampFrames(int frames) const;

    std::uint32_t layout_ = 0;
    QXDSPEngineContext* context_ = nullptr;
    std::shared_ptr<QXDSPEngineContext> contextOwner_;  // empty for a matrix its context owns

    struct FreeStorage {
        void operator()(float* p) const noexcept;
    };

    // Frames each buffer can hold at most (the block size the matrix was made with); prepareBuffers
    // may lay the buffers out shorter within the same storage.
    std::size_t capacity_ = 0;
    // Zeroed floats in pages of their own: a page costs memory once written, not before.
    class PageStorage {
    public:
        PageStorage() = default;
        ~PageStorage();
        PageStorage(const PageStorage&) = delete;
        PageStorage& operator=(const PageStorage&) = delete;
        void allocate(std::size_t count);  // throws std::bad_alloc
        void release() noexcept;
        float* get() const noexcept { return data_; }

    private:
        float* data_ = nullptr;
        std::size_t bytes_ = 0;
    };
    PageStorage destinationStorage_;
    PageStorage sourceStorage_;
    std::unique_ptr<float, FreeStorage> zeros_;  // stands in for sources that hold no samples
    std::unique_ptr<float, FreeStorage> unfed_;  // the destinations no row feeds, when shared
    bool sharing_ = false;                       // some destination points at unfed_
    int unfedZeroFrames_ = 0;                    // unfed_ known all +0 over this many frames
    bool movedBuffers_ = false;                  // laid out anew: storage may hold old samples
    std::unique_ptr<float, FreeStorage> w_;      // working buffers of a row, blockSize samples each
    std::unique_ptr<float, FreeStorage> m_;

    // Per-pass bookkeeping of runMatrix, sized once: which destinations this pass already cleared
    // or checked (marked with the pass number), and the rows to run in slot order.
    std::uint32_t pass_ = 0;
    std::array<std::uint32_t, kSlots> clearedInPass_{};
    std::array<std::uint32_t, kSlots> checkedInPass_{};
    std::array<RunEntry, kSlots> globalRuns_{};
    std::array<RunEntry, kSlots> localRuns_{};
    // The live rows grouped by destination, in the order of clearDestinations_: group g runs
    // runs_[groupBegin_[g]] to runs_[groupBegin_[g + 1] - 1], its global rows and then its local
    // ones, each in slot order, as the two passes of runMatrixReference add them.
    std::array<RunEntry, kSlots> runs_{};
    std::array<int, kSlots + 1> groupBegin_{};
    std::array<int, kSlots> groupOf_{};
    // Local sources whose samples were found all alike, checked at the look at the sources' samples
    // marked: every pass and every pass of changed sources takes the next look.
    std::uint32_t sourceLook_ = 0;
    std::array<std::uint32_t, kSlots> sourceCheckedInPass_{};
    std::array<bool, kSlots> sourceConstant_{};
    // Sources whose writers report every write, and for each the frames over which a pass found its
    // samples all alike since its last reported write (0: not known). trustReports_: the running
    // pass may take them as known (a trusting one).
    std::array<bool, kSlots> reportsWrites_{};
    std::array<int, kSlots> alikeFrames_{};
    bool trustReports_ = false;
    std::array<int, kSlots> zeroDepthDestinations_{};
    // What the last full look at the rows found: the live rows above (globalCount_, localCount_),
    // the destinations to clear (live rows') and to check (rows switched off by depth 0 alone,
    // those no live row clears), and the table it looked at.
    std::array<int, kSlots> clearDestinations_{};
    int globalCount_ = 0;
    int localCount_ = 0;
    int clearCount_ = 0;
    int checkCount_ = 0;
    const modMatrixCore* liveTable_ = nullptr;
    std::uint32_t liveMark_ = 0;  // the pass number that look marked its destinations with
    int liveFilled_ = -1;
    std::uint64_t liveSwitches_ = 0;  // the switch count read before that look
    bool liveValid_ = false;
    // Destinations a pass left holding one value in their first heldFrames_ samples: the pass number
    // that left them so (an older number means no such knowledge), the value's bits (0 for +0) and
    // the frame count. A trusting pass skips the check of a +0 destination and the writing of a sum
    // the buffer holds already.
    std::array<std::uint32_t, kSlots> heldInPass_{};
    std::array<std::uint32_t, kSlots> heldBits_{};
    std::array<int, kSlots> heldFrames_{};
    std::array<int, kSlots> touched_{};  // destinations cleared or checked in this pass
    // Which live destinations read each local source (as source or via source), as the last look at
    // the rows found (the sources each group reads change only with the live rows and their via
    // sources; a row without a formula adds nothing, whatever it reads): a list per source, valid
    // where depHeadIn_ holds that look's list number, linked through depNext_ over entries of
    // depGroup_. rerunChangedSources computes only the groups of the sources named changed and of
    // the destinations reported written since the last pass.
    std::array<std::uint32_t, kSlots> depHeadIn_{};
    std::array<int, kSlots> depHead_{};
    std::array<int, 2 * kSlots> depNext_{};
    std::array<int, 2 * kSlots> depGroup_{};
    int depCount_ = 0;
    std::uint32_t indexGen_ = 0;                   // the number the lists above were built under
    std::array<std::uint32_t, kSlots> readIn_{};  // list number a source was put in readSources_ under
    std::array<int, kSlots> destGroup_{};             // group of a live destination, as the last look found
    std::array<std::uint32_t, kSlots> groupRunIn_{};  // change number a group was computed again in
    std::array<std::uint32_t, kSlots> deferredIn_{};  // pass number a plan left a group alone in
    // What a pass given deferred destinations does, worked out once per list and look at the rows
    // (the one liveMark_ names): the groups it runs, in order.
    static constexpr std::size_t kPlanDeferred = 8;
    std::array<int, kPlanDeferred> planDeferred_{};
    int planDeferredCount_ = -1;  // none worked out
    std::uint32_t planMark_ = 0;
    std::array<int, kSlots> planRun_{};
    int planRunCount_ = 0;
    std::uint32_t change_ = 0;
    // What a pass of changed sources computes for one pair of lists (changed sources, destinations
    // left alone), worked out once per build of the lists above (the one indexGen_ names, 0 for
    // none): the groups, each once, in the order the lists give them.
    static constexpr std::size_t kChangePlans = 4;
    static constexpr std::size_t kChangeListed = 8;
    struct ChangePlan {
        std::uint32_t gen = 0;
        int changedCount = 0;
        int leftCount = 0;
        std::array<int, kChangeListed> listed{};  // the changed sources, then the destinations left alone
        std::size_t next = 0;                     // the plan the last pass after this one used
        std::array<int, kSlots> groups{};
        int groupCount = 0;
    };
    std::array<ChangePlan, kChangePlans> changePlans_{};
    std::size_t lastChangePlan_ = 0;
    std::size_t nextChangeSlot_ = 0;  // the slot worked out anew next, oldest first
    std::array<bool, kSlots> written_{};
    std::array<int, kSlots> writtenList_{};
    int writtenCount_ = 0;
    // The routings switched on when liveRowsFeedOnly or liveRowsRead last looked at every row, by
    // slot, and the local sources they read (as source or via source).
    bool _lookAtReaders();
    std::array<int, kSlots> readerSlots_{};
    std::bitset<kSlots> readSourcesLive_;
    int readerCount_ = 0;
    const modMatrixCore* readersTable_ = nullptr;
    int readersFilled_ = -1;
    std::uint64_t readersSwitches_ = 0;
    bool readersValid_ = false;
    const std::bitset<kSlots>* answeredFor_ = nullptr;  // the set the last answer was for, since that look
    bool answer_ = false;
    // Looks at the sources, numbered from 2: each pass of rerunMatrixKeeping takes the next. What
    // a look before keepFloor_ computed is not kept: one after another kind of pass, after moved
    // buffers or after the global or reference pass raises it. By source slot, the look a source
    // was last told held in and written in (as the look before the next one), and the last look
    // that may have seen its samples changed; the local sources the live rows read. By
    // destination, the look that computed it, over how many frames; by run, the scale and
    // transform it was computed with.
    std::uint32_t look_ = 1;
    std::uint32_t keepFloor_ = 2;
    std::uint32_t keptPass_ = 0;  // pass_ and change_ after the last pass of rerunMatrixKeeping
    std::uint32_t keptChange_ = 0;
    bool keeping_ = false;  // a pass of rerunMatrixKeeping runs
    std::array<std::uint32_t, kSlots> heldReport_{};
    std::array<std::uint32_t, kSlots> writtenIn_{};
    std::array<std::uint32_t, kSlots> changedAt_{};
    std::array<int, kSlots> readSources_{};
    int readSourceCount_ = 0;
    std::array<std::uint32_t, kSlots> keptAt_{};
    std::array<int, kSlots> keptFrames_{};
    std::array<std::uint32_t, kSlots> keptScale_{};
    std::array<QXDSPModMatrixTransform, kSlots> keptTransform_{};
    // frames of the last pass when it left the lists valid (enabled); kNoFrames, which no pass runs
    // over, when it did not
    static constexpr int kNoFrames = std::numeric_limits<int>::max();
    int lastFrames_ = kNoFrames;
    // The last pass checked every destination of the check list over checkedFrames_, and every
    // pass since trusted the marks: only destinations reported written can check otherwise now.
    bool checksValid_ = false;
    int checkedFrames_ = 0;   // the lists above hold every live row of the last pass
};

#include "engine/core/QXDSPModMatrix.h"

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPEntity.h"
#include "engine/core/PagePrefault.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define QX_MATRIX_HELD_LANES 1
#include <immintrin.h>
#endif

namespace {

using Row = QXDSPModMatrix::modMatrixRow;

bool slotInRange(int index) { return index >= 0 && index < QXDSPModMatrix::kSlots; }

// The row's on/off test: its depth value, 1 without a depth parameter. NaN counts as on.
float depthTest(const Row& row) { return row.depth ? row.depth->value.load() : 1.0f; }

[[gnu::always_inline]] inline float rowScale(const Row& row) { return row.depth ? row.depth->normalized.load() * row.amount : row.amount; }

// True when every sample is +0.0 bit for bit. Two OR accumulators over 32-byte lanes, folded as
// two halves and then two 64-bit words, so the scan runs at load speed; a 256-sample chunk with any bit set ends it.
PLAT_WIDE_VECTOR_CLONES
bool allBitsZero(const float* a, int n) {
    using Lanes = std::uint32_t __attribute__((vector_size(32)));
    using Words = std::uint64_t __attribute__((vector_size(32)));
    using HalfWords = std::uint64_t __attribute__((vector_size(16)));
    constexpr int kLane = 8;
    constexpr int kGroup = 2 * kLane;
    constexpr int kZeroChunk = 256;
    int i = 0;
    while (i + kGroup <= n) {
        // the last group of this chunk starts at `last`
        const int last = std::min(n - kGroup, i + kZeroChunk - kGroup);
        Lanes b0{}, b1{};
        do {
            Lanes v0, v1;
            std::memcpy(&v0, a + i, sizeof v0);
            std::memcpy(&v1, a + i + kLane, sizeof v1);
            b0 |= v0;
            b1 |= v1;
            i += kGroup;
        } while (i <= last);
        const Words w = reinterpret_cast<Words>(b0 | b1);
        const HalfWords h = __builtin_shufflevector(w, w, 0, 1) | __builtin_shufflevector(w, w, 2, 3);
        if ((h[0] | h[1]) != 0) return false;
    }
    std::uint32_t bits = 0;
    for (; i < n; ++i) bits |= std::bit_cast<std::uint32_t>(a[i]);
    return bits == 0;
}

// True when every sample has the bits of the first (n >= 1), so any formula gives one value for
// the whole block. A sounding source is told by its last sample without a scan. Inlined into the
// passes, which are built for AVX2 too: at short blocks a call cost more than the scan.
[[gnu::always_inline]] inline bool allSameBits(const float* a, int n) {
    using Lanes = std::uint32_t __attribute__((vector_size(32)));
    constexpr int kLane = 8;
    constexpr int kGroup = 2 * kLane;
    const std::uint32_t first = std::bit_cast<std::uint32_t>(a[0]);
    if (std::bit_cast<std::uint32_t>(a[n - 1]) != first) return false;
    const Lanes f = Lanes{} + first;
    const int whole = n - n % kGroup;
    Lanes b0{}, b1{};
    for (int i = 0; i < whole; i += kGroup) {
        Lanes v0, v1;
        std::memcpy(&v0, a + i, sizeof v0);
        std::memcpy(&v1, a + i + kLane, sizeof v1);
        b0 |= v0 ^ f;
        b1 |= v1 ^ f;
    }
    // the lanes folded as two halves and then two 64-bit words: fewer steps than eight 32-bit ones
    using Words = std::uint64_t __attribute__((vector_size(32)));
    using HalfWords = std::uint64_t __attribute__((vector_size(16)));
    const Words w = reinterpret_cast<Words>(b0 | b1);
    const HalfWords h = __builtin_shufflevector(w, w, 0, 1) | __builtin_shufflevector(w, w, 2, 3);
    std::uint64_t differs = h[0] | h[1];
    for (int i = whole; i < n; ++i) differs |= std::bit_cast<std::uint32_t>(a[i]) ^ first;
    return differs == 0;
}

// y with the sign of x; for eight lanes of floats too (the same bits, lane by lane).
[[gnu::always_inline]] inline float withSignOf(float y, float x) { return std::copysign(y, x); }

#ifdef QX_MATRIX_HELD_LANES
// The formulas below take eight lanes only inside code built for AVX2, inlined there.
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline __m256 withSignOf(__m256 y, __m256 x) {
    using Bits = std::uint32_t __attribute__((vector_size(32)));
    const Bits sign = Bits{} + 0x80000000u;
    return reinterpret_cast<__m256>((reinterpret_cast<Bits>(y) & ~sign) | (reinterpret_cast<Bits>(x) & sign));
}
#endif

// Sample formulas of the transforms; both passes and all run paths use these, so the optimised
// and the reference pass compute every sample the same way (a float, or eight lanes of them). Each
// is a lambda of its own type, so the loops below are instantiated per formula and inline it (a
// function pointer would leave one scalar loop making an indirect call per sample).
constexpr auto linear = [](auto x) { return x; };
constexpr auto unipolarToBipolar = [](auto x) { return 2.0f * x - 1.0f; };
constexpr auto bipolarToUnipolar = [](auto x) { return 0.5f * x + 0.5f; };
constexpr auto square = [](auto x) { return x * x; };
constexpr auto fourth = [](auto x) {
    const auto s = x * x;
    return s * s;
};
constexpr auto midi = [](auto x) { return x / 127.0f; };
constexpr auto signedMidiSquare = [](auto x) {
    const auto y = x / 127.0f;
    return withSignOf(y * y, x);
};
constexpr auto square80 = [](auto x) {
    const auto y = x / 80.0f;
    return y * y;
};

// Sources, destinations and working buffers are separate allocations, so the loops take restrict
// pointers; fixed-size chunks, unrolled whole, let the compiler vectorise them without run-time
// checks or a loop around each chunk's few vector steps.
constexpr int kChunk = 16;

template <class F>
void mapInto(const float* __restrict x, float* __restrict w, int n, F f) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
#pragma GCC unroll 16
        for (int k = 0; k < kChunk; ++k) w[i + k] = f(x[i + k]);
    for (; i < n; ++i) w[i] = f(x[i]);
}

template <class F>
[[gnu::always_inline]] inline void mapAddScaled(const float* __restrict x, float scale, float* __restrict d, int n, F f) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
#pragma GCC unroll 16
        for (int k = 0; k < kChunk; ++k) d[i + k] = f(x[i + k]) * scale + d[i + k];
    for (; i < n; ++i) d[i] = f(x[i]) * scale + d[i];
}

// Transforms 6 (both passes) and 8 (global pass) have no formula: they read as transform 0 rather
// than leave the working buffer unwritten. Numbers outside 0..9 have no formula either: -1.
int effectiveTransform(int transform, bool globalPass) {
    if (transform == kModTransformUnused6) return kModTransformLinear;
    if (transform == kModTransformSquare80 && globalPass) return kModTransformLinear;
    if (transform < 0 || transform > 9) return -1;
    return transform;
}

// effectiveTransform for the passes' rows: a number outside 0..9 told by one unsigned compare, and 6
// left for the formulas' switches below, which read it as 0.
[[gnu::always_inline]] inline int passTransform(int transform, bool globalPass) {
    if (static_cast<std::uint32_t>(transform) > 9) return -1;
    return globalPass && transform == kModTransformSquare80 ? kModTransformLinear : transform;
}

// Transforms that map +0 to +0: a row of one of them over a source of +0 samples adds only zeros.
bool keepsZero(int t) { return t != kModTransformUnipolarToBipolar && t != kModTransformBipolarToUnipolar; }

// d += T(x) * scale in one sweep, for a transform that effectiveTransform resolved; inlined into
// the rows' loop, which is built for AVX2 too.
[[gnu::always_inline]] inline void addTransformedInline(int t, const float* x, float scale, float* d, int n) {
    switch (t) {
    case kModTransformLinear:
    case kModTransformUnused6: mapAddScaled(x, scale, d, n, linear); break;
    case kModTransformUnipolarToBipolar: mapAddScaled(x, scale, d, n, unipolarToBipolar); break;
    case kModTransformBipolarToUnipolar: mapAddScaled(x, scale, d, n, bipolarToUnipolar); break;
    case kModTransformSquare:
    case kModTransformSquareAlt: mapAddScaled(x, scale, d, n, square); break;
    case kModTransformFourth: mapAddScaled(x, scale, d, n, fourth); break;
    case kModTransformMidi: mapAddScaled(x, scale, d, n, midi); break;
    case kModTransformSignedMidiSquare: mapAddScaled(x, scale, d, n, signedMidiSquare); break;
    case kModTransformSquare80: mapAddScaled(x, scale, d, n, square80); break;
    default: break;
    }
}

PLAT_WIDE_VECTOR_CLONES
void addTransformed(int t, const float* x, float scale, float* d, int n) { addTransformedInline(t, x, scale, d, n); }

template <class F>
[[gnu::always_inline]] inline void mapScaledOnto(const float* __restrict x, float scale, float c, float* __restrict d, int n, F f) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
#pragma GCC unroll 16
        for (int k = 0; k < kChunk; ++k) d[i + k] = f(x[i + k]) * scale + c;
    for (; i < n; ++i) d[i] = f(x[i]) * scale + c;
}

// d = T(x) * scale + c: addTransformed onto a destination that holds c in every sample, which it
// neither reads nor needs written first. Inlined into the passes, which are built for AVX2 too.
[[gnu::always_inline]] inline void transformedOnto(int t, const float* x, float scale, float c, float* d, int n) {
    switch (t) {
    case kModTransformLinear:
    case kModTransformUnused6: mapScaledOnto(x, scale, c, d, n, linear); break;
    case kModTransformUnipolarToBipolar: mapScaledOnto(x, scale, c, d, n, unipolarToBipolar); break;
    case kModTransformBipolarToUnipolar: mapScaledOnto(x, scale, c, d, n, bipolarToUnipolar); break;
    case kModTransformSquare:
    case kModTransformSquareAlt: mapScaledOnto(x, scale, c, d, n, square); break;
    case kModTransformFourth: mapScaledOnto(x, scale, c, d, n, fourth); break;
    case kModTransformMidi: mapScaledOnto(x, scale, c, d, n, midi); break;
    case kModTransformSignedMidiSquare: mapScaledOnto(x, scale, c, d, n, signedMidiSquare); break;
    case kModTransformSquare80: mapScaledOnto(x, scale, c, d, n, square80); break;
    default: break;
    }
}

// d += k, as addTransformed adds a source that holds one value over the block (k = T(x) * scale).
PLAT_WIDE_VECTOR_CLONES
void addConstant(float k, float* __restrict d, int n) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
#pragma GCC unroll 16
        for (int j = 0; j < kChunk; ++j) d[i + j] = k + d[i + j];
    for (; i < n; ++i) d[i] = k + d[i];
}

// inlined into the passes, as transformedOnto
[[gnu::always_inline]] inline void fill(float c, float* __restrict d, int n) {
    for (int i = 0; i < n; ++i) d[i] = c;
}

// T(x) for one sample, with the per-sample formulas above.
[[gnu::always_inline]] inline float transformed(int t, float x) {
    switch (t) {
    case kModTransformLinear: return linear(x);
    case kModTransformUnipolarToBipolar: return unipolarToBipolar(x);
    case kModTransformBipolarToUnipolar: return bipolarToUnipolar(x);
    case kModTransformSquare:
    case kModTransformSquareAlt: return square(x);
    case kModTransformFourth: return fourth(x);
    case kModTransformMidi: return midi(x);
    case kModTransformSignedMidiSquare: return signedMidiSquare(x);
    case kModTransformSquare80: return square80(x);
    default: return x;
    }
}

// Whether one of the `count` destinations listed points at `unfed`, the buffer of zeros.
[[gnu::always_inline]] inline bool anyShares(const int* listed, int count, float* const* buffers, const float* unfed) {
    bool shares = false;
    for (int k = 0; k < count; ++k) shares |= buffers[listed[k]] == unfed;
    return shares;
}

#ifdef QX_MATRIX_HELD_LANES
// Short passes add a destination's rows in vector registers (_addRowsHeld) on processors with AVX2.
const bool heldLanes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Eight lanes' masks: kLanesOn + 8 - k switches the first k lanes on.
alignas(32) constexpr std::int32_t kLanesOn[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
#endif

// Floats between the end of one destination (or source) buffer and the start of the next.
constexpr std::size_t kDestinationPad = 16;

// Zeroed floats from calloc: a large block comes as untouched zero pages, so no page is mapped
// until someone writes or reads it.
float* zeroedFloats(std::size_t count) {
    void* p = std::calloc(count > 0 ? count : 1, sizeof(float));
    if (!p) throw std::bad_alloc();
    return static_cast<float*>(p);
}

// The first count floats of p mapped writable, unchanged.
void prefaultWritable(float* p, std::size_t count) { pageprefault::prefaultWritable(p, count * sizeof(float)); }

}  // namespace

void QXDSPModMatrix::FreeStorage::operator()(float* p) const noexcept { std::free(p); }

QXDSPModMatrix::PageStorage::~PageStorage() { release(); }

void QXDSPModMatrix::PageStorage::allocate(std::size_t count) {
    release();
    const std::size_t bytes = (count > 0 ? count : 1) * sizeof(float);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<float*>(p);
    bytes_ = bytes;
}

void QXDSPModMatrix::PageStorage::release() noexcept {
    if (data_) munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}


QXDSPModMatrix::QXDSPModMatrix(int blockSize) : contextOwner_(QXDSPEngineContext::current()) {
    context_ = contextOwner_.get();
    setBlockSize(blockSize);
}

QXDSPModMatrix::QXDSPModMatrix(int blockSize, QXDSPEngineContext& context) : context_(&context) {
    setBlockSize(blockSize);
}

QXDSPModMatrix::~QXDSPModMatrix() = default;

void QXDSPModMatrix::setBlockSize(int size) {
    blockSize = size > 0 ? size : 0;
    _initBuffers();
}

void QXDSPModMatrix::_initBuffers() {
    if (buffersAllocated) _freeBuffers();
    sourceBuffers.fill(nullptr);
    destinationBuffers.fill(nullptr);
    ++layout_;
    capacity_ = static_cast<std::size_t>(blockSize);

    // every buffer starts zeroed; pages are mapped when first used or by prepareBuffers
    const std::size_t stride = capacity_ + kDestinationPad;
    destinationStorage_.allocate(stride * kSlots);
    // room for a source in every slot, laid out as the destinations; untouched pages cost nothing
    sourceStorage_.allocate(stride * kSlots);
    // the built-in slots are marked as having a buffer; the layout gives each its place
    for (int s = 0; s < kBuiltInSources; ++s) sourceBuffers[static_cast<std::size_t>(s)] = sourceStorage_.get();
    _layOutBuffers(capacity_);
    zeros_.reset(zeroedFloats(capacity_));
    unfed_.reset(zeroedFloats(capacity_));
    w_.reset(zeroedFloats(capacity_));
    m_.reset(zeroedFloats(capacity_));
    buffersAllocated = true;

    for (int i = 0; i < static_cast<int>(QXDSPModMatrixSourceNames.size()); ++i) {
        const std::string sourceName = QXDSPModMatrixSourceNames[static_cast<std::size_t>(i)];
        sources.push_back(std::make_unique<modMatrixSource>(
            modMatrixSource{sourceName, i, false, true, QXDSPModMatrixSourceDisplayNames[static_cast<std::size_t>(i)]}));
        sourceNames[i] = sourceName;
    }
}

// Buffers of `frames` samples one after the other in slot order, destinations in one storage and
// sources (the slots that have one) in the other. One cache line between neighbours: buffers a
// whole number of pages apart would all fall into the same cache sets and alias each other's
// loads and stores.
void QXDSPModMatrix::_layOutBuffers(std::size_t frames) {
    const std::size_t stride = frames + kDestinationPad;
    liveValid_ = false;  // the live list holds the sources' buffers
    _dropKeeps();
    alikeFrames_.fill(0);
    for (std::size_t d = 0; d < kSlots; ++d) destinationBuffers[d] = destinationStorage_.get() + stride * d;
    ++layout_;
    sharing_ = false;
    for (std::size_t s = 0; s < kSlots; ++s)
        if (sourceBuffers[s]) sourceBuffers[s] = sourceStorage_.get() + stride * s;
    blockSize = static_cast<std::int32_t>(frames);
}

void QXDSPModMatrix::prepareBuffers(int frames) {
    if (!buffersAllocated || capacity_ == 0) return;
    const std::size_t n = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(frames, 1)), 1, capacity_);
    const bool moved = n != static_cast<std::size_t>(blockSize);
    // the old samples lie across the new buffers' places: each buffer handed out below starts from
    // zeros, as in a new matrix (a destination's own buffer handed out later is cleared then)
    if (moved) {
        _layOutBuffers(n);
        movedBuffers_ = true;
    }
    // buffers handed out anew: what a pass left in them is not known
    heldInPass_.fill(0);
    _dropKeeps();
    alikeFrames_.fill(0);
    lastFrames_ = kNoFrames;
    checksValid_ = false;
    // The destinations a row feeds, whatever its depth now (a depth may switch it on at any time).
    std::array<bool, kSlots> fed{};
    if (rowTable) {
        const int filled = std::min(rowTable->filled, static_cast<int>(kSlots));
        for (int s = 0; s < filled; ++s)
            if (const modMatrixRow* row = (*rowTable)[s]; row && slotInRange(row->destinationIndex))
                fed[static_cast<std::size_t>(row->destinationIndex)] = true;
    }
    const std::array<float*, kSlots> before = destinationBuffers;
    for (std::size_t d = 0; d < kSlots; ++d) {
        if (shareUnfedDestinations && !fed[d]) {
            destinationBuffers[d] = unfed_.get();
            sharing_ = true;
        } else {
            destinationBuffers[d] = _ownDestination(d);
            prefaultWritable(destinationBuffers[d], n);
            if (moved) plat::vclr(destinationBuffers[d], static_cast<int>(n));
        }
    }
    if (destinationBuffers != before) ++layout_;
    if (sharing_) plat::vclr(unfed_.get(), static_cast<int>(n));
    unfedZeroFrames_ = sharing_ ? static_cast<int>(n) : 0;
    for (float* s : sourceBuffers) {
        prefaultWritable(s, n);
        if (moved && s) plat::vclr(s, static_cast<int>(n));
    }
    for (float* b : {zeros_.get(), w_.get(), m_.get(), unfed_.get()}) prefaultWritable(b, n);
}

float* QXDSPModMatrix::_ownDestination(std::size_t destination) const {
    return destinationStorage_.get() + (static_cast<std::size_t>(blockSize) + kDestinationPad) * destination;
}

void QXDSPModMatrix::_freeBuffers() {
    sourceBuffers.fill(nullptr);
    destinationBuffers.fill(nullptr);
    ++layout_;
    destinationStorage_.release();
    sourceStorage_.release();
    buffersAllocated = false;
}

QXDSPModMatrix* QXDSPModMatrix::initSingleton() { return QXDSPEngineContext::current()->initSharedMatrix(); }

QXDSPModMatrix* QXDSPModMatrix::sharedMatrix() { return QXDSPEngineContext::current()->sharedMatrix(); }

QXDSPModMatrix::modMatrixRow* QXDSPModMatrix::addRow(int sourceIndex, int destinationIndex, QXDSPParameter* depth,
                                                     float amount, int transform) {
    return addRow(std::string(), sourceIndex, destinationIndex, depth, amount, transform, false);
}

QXDSPModMatrix::modMatrixRow* QXDSPModMatrix::addRow(std::string identifier, int sourceIndex, int destinationIndex,
                                                     QXDSPParameter* depth, float amount, int transform, bool global) {
    return addRow(std::move(identifier), std::string(), sourceIndex, std::string(), destinationIndex, depth, amount,
                  transform, global);
}

QXDSPModMatrix::modMatrixRow* QXDSPModMatrix::addRow(std::string identifier, std::string sourceName, int sourceIndex,
                                                     std::string destinationName, int destinationIndex,
                                                     QXDSPParameter* depth, float amount, int transform, bool global) {
    if (!rowTable) {
        plat::diag("[ModMatrix] addRow refused: the matrix has no row table\n");
        return nullptr;
    }
    // A full table refuses the row instead of writing past its 475 slots.
    if (!slotInRange(numRows)) {
        plat::diag("[ModMatrix] addRow refused: row table full (%i rows)\n", kSlots);
        return nullptr;
    }
    if (modMatrixRow* existing = (*rowTable)[numRows]) {
        if (_madeForThisMatrix(*existing, sourceIndex, destinationIndex, depth, global)) {
            if (existing->depth) existing->depth->value.watch();
            ++numRows;
            return existing;
        }
        plat::diag("[ModMatrix] row %i of the shared table reads %i into %i, not %i into %i: this matrix keeps "
                   "rows of its own from there\n",
                   numRows, existing->sourceIndex, existing->destinationIndex, sourceIndex, destinationIndex);
        _takeOwnTable();
    }
    modMatrixCore& core = *rowTable;
    // A destination outside 0..474 has no buffer: the row is refused.
    if (!slotInRange(destinationIndex)) {
        plat::diag("[ModMatrix] addRow refused: destination %i outside 0..%i\n", destinationIndex, kSlots - 1);
        return nullptr;
    }

    auto row = std::make_unique<modMatrixRow>();
    row->identifier = identifier;
    row->name = identifier;
    row->sourceIndex = sourceIndex;
    row->destinationIndex = destinationIndex;
    row->depth = depth;
    // a write that switches the depth on or off tells every matrix to look at the rows again
    if (depth) depth->value.watch();
    row->amount = amount;
    row->transform = transform;
    row->global = global;
    row->active = true;
    if (!sourceName.empty()) row->destination = modMatrixDestination{std::move(destinationName), destinationIndex};

    modMatrixRow* added = row.get();
    core.slots[static_cast<std::size_t>(numRows)] = std::move(row);
    if (core.filled < numRows + 1) core.filled = numRows + 1;
    ++numRows;
    rowsByIdentifier[identifier] = added;
    return added;
}

// Voices of one kind number sources, addresses and depth parameters alike, so a row made by one
// of them matches in all three; the depth is told by its identifier, as each voice has its own.
bool QXDSPModMatrix::_madeForThisMatrix(const modMatrixRow& row, int sourceIndex, int destinationIndex,
                                        const QXDSPParameter* depth, bool global) const {
    if (row.sourceIndex != sourceIndex || row.destinationIndex != destinationIndex || row.global != global)
        return false;
    if ((row.depth == nullptr) != (depth == nullptr)) return false;
    return !depth || (row.depth->identifier == depth->identifier && row.depth->address == depth->address);
}

// A table holding this matrix's rows so far (shared with the tables they came from) and nothing past them.
void QXDSPModMatrix::_takeOwnTable() {
    auto own = std::make_shared<modMatrixCore>();
    for (int s = 0; s < numRows; ++s) {
        const auto slot = static_cast<std::size_t>(s);
        own->slots[slot] = rowTable->slots[slot];
    }
    own->filled = numRows;
    rowTable = std::move(own);
    liveValid_ = false;
}

std::int32_t QXDSPModMatrix::registerSource(QXDSPEntity* entity, bool global, bool isPublic, std::string name) {
    const std::int32_t slot = kFirstRegisteredSource + numRegisteredSources;
    const std::int32_t index = global ? -slot : slot;
    ++numRegisteredSources;
    if (!global) {
        liveValid_ = false;  // the live list holds the sources' buffers
        _dropKeeps();
        if (slotInRange(slot)) {
            alikeFrames_[static_cast<std::size_t>(slot)] = 0;
            sourceBuffers[static_cast<std::size_t>(slot)] =
                sourceStorage_.get() + (static_cast<std::size_t>(blockSize) + kDestinationPad) * static_cast<std::size_t>(slot);
            ++layout_;
            // a slot no source used before: zeros, whatever an earlier layout left there
            if (movedBuffers_) plat::vclr(sourceBuffers[static_cast<std::size_t>(slot)], blockSize);
        } else {
            // Past slot 474 there is no buffer: rows reading this index read zeros.
            plat::diag("[ModMatrix] source %i has no buffer: at most %i sources\n", slot, kSlots);
        }
    }
    if (name.empty() && entity) name = entity->name;
    sourceNames[index] = name;
    sources.push_back(std::make_unique<modMatrixSource>(modMatrixSource{name, index, global, isPublic, name}));
    return index;
}

void QXDSPModMatrix::setSourceDisplayName(std::int32_t index, std::string displayName) {
    for (auto& source : sources)
        if (source->index == index) source->displayName = displayName;
}

int QXDSPModMatrix::_clampFrames(int frames) const {
    // a block longer than the buffers is cut to their length
    return frames > blockSize ? blockSize : frames;
}

// An index that names no registered source, or lies outside 0..474, reads as zeros.
const float* QXDSPModMatrix::_localSource(int index) const {
    if (!slotInRange(index)) return zeros_.get();
    const float* buffer = sourceBuffers[static_cast<std::size_t>(index)];
    return buffer ? buffer : zeros_.get();
}

// A global source index of magnitude 24 or more names no global buffer: it reads as zeros.
const float* QXDSPModMatrix::_globalSource(int index) const {
    const long long magnitude = index < 0 ? -static_cast<long long>(index) : index;
    if (magnitude >= kGlobalSources) return zeros_.get();
    const float* buffer = context_->globalSourceBuffer[static_cast<std::size_t>(magnitude)];
    return buffer && context_->globalSourceFrames() >= blockSize ? buffer : zeros_.get();
}

void QXDSPModMatrix::_applyTransform(int transform, const float* x, float* w, int n, bool globalPass) const {
    switch (effectiveTransform(transform, globalPass)) {
    case kModTransformLinear: mapInto(x, w, n, linear); break;
    case kModTransformUnipolarToBipolar: mapInto(x, w, n, unipolarToBipolar); break;
    case kModTransformBipolarToUnipolar: mapInto(x, w, n, bipolarToUnipolar); break;
    case kModTransformSquare:
    case kModTransformSquareAlt: mapInto(x, w, n, square); break;
    case kModTransformFourth: mapInto(x, w, n, fourth); break;
    case kModTransformMidi: mapInto(x, w, n, midi); break;
    case kModTransformSignedMidiSquare: mapInto(x, w, n, signedMidiSquare); break;
    case kModTransformSquare80: mapInto(x, w, n, square80); break;
    default: break;
    }
}

// One row into its destination: w = T(source), times the via source when there is one, times the
// scale, added. `fused` does it without a via source in one sweep with the same arithmetic.
void QXDSPModMatrix::_runRow(modMatrixRow& row, int destination, bool globalPass, int frames, bool fused) {
    const int t = effectiveTransform(row.transform, globalPass);
    // a transform number without a formula contributes nothing rather than stale working samples
    if (t < 0) return;
    heldInPass_[static_cast<std::size_t>(destination)] = 0;
    const float* x = globalPass ? _globalSource(row.sourceIndex) : _localSource(row.sourceIndex);
    float* d = destinationBuffers[static_cast<std::size_t>(destination)];
    if (sharing_ && d == unfed_.get()) {
        // a pass that did not look at the rows (the global pass alone, the reference) meets a
        // destination fed since prepareBuffers: it gets its own buffer, cleared as a fed one is
        d = _ownDestination(static_cast<std::size_t>(destination));
        destinationBuffers[static_cast<std::size_t>(destination)] = d;
        ++layout_;
        plat::vclr(d, frames);
    }
    const float scale = rowScale(row);
    const int via = row.modSourceIndex.load(std::memory_order_relaxed);

    if (via == 0 && fused) {
        addTransformed(t, x, scale, d, frames);
        return;
    }

    float* w = w_.get();
    float* m = m_.get();
    _applyTransform(t, x, w, frames, globalPass);
    if (via == 0) {
        mapAddScaled(w, scale, d, frames, linear);
        return;
    }
    // Global via sources (negative) hold no samples in a voice matrix and read as zeros.
    const float* v = _localSource(via);
    const bool midiScaled = globalPass ? (via == 1 || via == 2 || via == 3 || via == 5)
                                       : (via == 1 || via == 2 || via == 3 || via == 5 || via == 6);
    if (midiScaled)
        mapInto(v, m, frames, midi);
    else
        mapInto(v, m, frames, linear);
    plat::vsmul(m, row.modAmount.load(), m, frames);
    plat::vmul(w, m, w, frames);
    mapAddScaled(w, scale, d, frames, linear);
}

void QXDSPModMatrix::runGlobalMatrix(int frames) { _globalPass(frames, true); }

void QXDSPModMatrix::_globalPass(int frames, bool fused) {
    frames = _clampFrames(frames);
    if (frames <= 0 || !rowTable) return;
    lastFrames_ = kNoFrames;
    checksValid_ = false;
    _dropKeeps();
    const modMatrixCore& core = *rowTable;
    for (int s = 0; s < kSlots; ++s) {
        modMatrixRow* row = core[s];
        if (!row || !row->active || !row->global || !(depthTest(*row) != 0.0f)) continue;
        if (!slotInRange(row->destinationIndex)) continue;
        _runRow(*row, row->destinationIndex, true, frames, fused);
    }
}

void QXDSPModMatrix::runMatrixReference(int frames) {
    frames = _clampFrames(frames);
    if (frames <= 0 || !rowTable) return;
    lastFrames_ = kNoFrames;
    checksValid_ = false;
    _dropKeeps();
    const modMatrixCore& core = *rowTable;

    for (int s = 0; s < kSlots; ++s) {
        modMatrixRow* row = core[s];
        if (!row || !row->active) continue;
        // rows aimed outside the destination table are skipped
        if (!slotInRange(row->destinationIndex)) continue;
        float* d = destinationBuffers[static_cast<std::size_t>(row->destinationIndex)];
        if (depthTest(*row) != 0.0f)
            plat::vclr(d, frames);
        else if (plat::sve(d, frames) != 0.0f)
            plat::vclr(d, frames);
    }
    if (!enabled) return;

    _globalPass(frames, false);
    for (int s = 0; s < kSlots; ++s) {
        modMatrixRow* row = core[s];
        if (!row || !row->active || row->global || !(depthTest(*row) != 0.0f)) continue;
        if (!slotInRange(row->destinationIndex)) continue;
        _runRow(*row, row->destinationIndex, false, frames, false);
    }
}

// Same result as runMatrixReference, bit for bit. The reference takes the sum of a depth-0 row's
// destination on every pass for every such row, a serial float sum that dominates the cost. Here:
// - a destination is cleared or checked at most once per pass (a second check would see the same
//   samples, or the cleared ones, and do nothing);
// - a destination that some running row clears needs no check: it ends cleared either way;
// - a check first tests the samples for all-zero bits (vectorised): such a buffer sums to 0, so
//   the reference leaves it alone too. Only a buffer with bits set pays for the exact ordered sum;
// - a running row that can add only zeros (its source holds +0 alone) is skipped (_runDestination);
// - each live destination takes its rows in one go, its global rows and then its local ones in
//   slot order (the order the reference adds them in); while they read sources that hold one value
//   over the block, the sum is one number and the buffer is written once, not cleared and re-read.
// Destination buffers are public and written by other code (the voice writes audio into its
// inputs), so nothing is assumed about their contents between passes: every check reads them.
// rerunMatrix: a destination the previous pass left all +0 sums to 0 and has no bits set, so its
// check would do nothing; it is skipped. Destinations that pass cleared or checked to all +0 and
// no row wrote into carry the mark; a pass that does not trust the marks still sets them.
void QXDSPModMatrix::runMatrix(int frames) { _pass(frames, false); }

void QXDSPModMatrix::rerunMatrix(int frames) { _pass(frames, trustZeroMarks, trustZeroMarks); }

void QXDSPModMatrix::rerunMatrix(int frames, std::initializer_list<int> deferredDestinations) {
    _pass(frames, trustZeroMarks, trustZeroMarks, trustZeroMarks ? deferredDestinations : std::initializer_list<int>{});
}

void QXDSPModMatrix::rerunMatrixKeeping(int frames, std::initializer_list<int> deferredDestinations) {
    if (!trustZeroMarks) {
        rerunMatrix(frames, deferredDestinations);
        return;
    }
    _nextLook();
    // any other pass since the last of these (a pass of changed sources too) may have computed a
    // destination again from other samples: nothing from before this look is kept
    if (pass_ != keptPass_ || change_ != keptChange_) keepFloor_ = look_;
    _lookAtSources();
    // a destination written since holds what its writer left
    for (int k = 0; k < writtenCount_; ++k) keptAt_[static_cast<std::size_t>(writtenList_[static_cast<std::size_t>(k)])] = 0;
    keeping_ = true;
    _pass(frames, true, true, deferredDestinations);
    keeping_ = false;
    keptPass_ = pass_;
    keptChange_ = change_;
}

// The routings switched on (active, with a depth that is not 0), looked at again after a switch, a
// changed table or routingsChanged; false without a row table.
bool QXDSPModMatrix::_lookAtReaders() {
    if (!rowTable) return false;
    const modMatrixCore& core = *rowTable;
    const int filled = std::min(core.filled, kSlots);
    // the switch count is read before the rows, so a switch during the look makes the next call look again
    const std::uint64_t switches = QXDSPSwitchCount::current();
    if (readersValid_ && readersTable_ == &core && readersFilled_ == filled && readersSwitches_ == switches) return true;
    int count = 0;
    readSourcesLive_.reset();
    for (int s = 0; s < filled; ++s) {
        const modMatrixRow* row = core.slots[static_cast<std::size_t>(s)].get();
        if (!row || !row->active || !(depthTest(*row) != 0.0f)) continue;
        readerSlots_[static_cast<std::size_t>(count++)] = s;
        // a row into a destination nobody reads reads nothing that is heard
        if (slotInRange(row->destinationIndex) && unheardDestinations.test(static_cast<std::size_t>(row->destinationIndex)))
            continue;
        for (const std::int32_t source : {row->global ? 0 : row->sourceIndex, row->modSourceIndex.load()})
            if (slotInRange(source)) readSourcesLive_.set(static_cast<std::size_t>(source));
    }
    readerCount_ = count;
    readersTable_ = &core;
    readersFilled_ = filled;
    readersSwitches_ = switches;
    readersValid_ = true;
    answeredFor_ = nullptr;
    return true;
}

bool QXDSPModMatrix::liveRowsFeedOnly(const std::bitset<kSlots>& destinations) {
    if (!_lookAtReaders()) return false;
    const modMatrixCore& core = *rowTable;
    // a row's destination changes only with routingsChanged: the answer holds until the next look
    if (answeredFor_ == &destinations) return answer_;
    bool feedsOnly = true;
    for (int k = 0; k < readerCount_ && feedsOnly; ++k) {
        const modMatrixRow* row = core.slots[static_cast<std::size_t>(readerSlots_[static_cast<std::size_t>(k)])].get();
        if (!row || !row->active || !(depthTest(*row) != 0.0f)) continue;
        const int destination = row->destinationIndex;
        feedsOnly = destination >= 0 && destination < kSlots && destinations.test(static_cast<std::size_t>(destination));
    }
    answeredFor_ = &destinations;
    answer_ = feedsOnly;
    return feedsOnly;
}

bool QXDSPModMatrix::liveRowsRead(int source) {
    if (!slotInRange(source)) return false;
    // without a row table no pass runs
    if (!_lookAtReaders()) return false;
    return readSourcesLive_.test(static_cast<std::size_t>(source));
}

void QXDSPModMatrix::rerunLiveRoutings(int frames) { _pass(frames, trustZeroMarks, trustZeroMarks); }

void QXDSPModMatrix::rerunChangedSources(int frames, std::initializer_list<int> changedSources) {
    _rerunChangedSources(frames, changedSources);
}

void QXDSPModMatrix::rerunChangedSources(int frames, std::initializer_list<int> changedSources,
                                         std::initializer_list<int> leftAlone) {
    _rerunChangedSources(frames, changedSources, leftAlone);
}

PLAT_WIDE_VECTOR_CLONES void QXDSPModMatrix::_rerunChangedSources(int frames, std::initializer_list<int> changedSources,
                                                                  std::initializer_list<int> leftAlone) {
    const int n = _clampFrames(frames);
    // a valid index comes from an enabled pass over at least one frame of the table the live rows
    // are of: lastFrames_ is kNoFrames otherwise
    const bool whole = !trustZeroMarks || !liveValid_ || n != lastFrames_ || !enabled || liveTable_ != rowTable.get() ||
                       liveFilled_ != std::min(rowTable->filled, static_cast<int>(kSlots)) ||
                       liveSwitches_ != QXDSPSwitchCount::current();
    if (whole) {
        rerunLiveRoutings(frames);
        return;
    }
    if (++change_ == 0) {
        groupRunIn_.fill(0);
        change_ = 1;
    }
    trustReports_ = true;
    // since the last pass only the destinations reported written may have been written: the
    // buffer of zeros needs a look only when one of them shares it
    if (sharing_) {
        if (anyShares(writtenList_.data(), writtenCount_, destinationBuffers.data(), unfed_.get())) {
            if (!allBitsZero(unfed_.get(), n)) plat::vclr(unfed_.get(), n);
            unfedZeroFrames_ = n;
        }
    }
    // The marks of this pass number still hold for every destination not computed again.
    const float* const shared = sharing_ ? unfed_.get() : nullptr;
    // every source's samples are looked at again (a changed one's before any group reads it)
    _nextSourceLook();
    const ChangePlan& plan = _changePlanFor(changedSources, leftAlone);
    const int* const groups = plan.groups.data();
    for (int k = 0; k < plan.groupCount; ++k) _runGroup(groups[k], n, true, pass_, true, shared);
    if (writtenCount_ == 0) return;
    // the groups computed and those left alone count as computed in this pass already
    for (int k = 0; k < plan.groupCount; ++k) groupRunIn_[static_cast<std::size_t>(groups[k])] = change_;
    for (int dest : leftAlone)
        if (slotInRange(dest) && clearedInPass_[static_cast<std::size_t>(dest)] == liveMark_)
            groupRunIn_[static_cast<std::size_t>(destGroup_[static_cast<std::size_t>(dest)])] = change_;
    const auto run = [this, n, shared](int group) __attribute__((always_inline)) {
        const std::size_t g = static_cast<std::size_t>(group);
        if (groupRunIn_[g] == change_) return;
        groupRunIn_[g] = change_;
        _runGroup(group, n, true, pass_, true, shared);
    };
    // destinations written since: a live one is computed again, one of rows off by depth alone
    // checked as a pass checks it
    for (int k = 0; k < writtenCount_; ++k) {
        const std::size_t di = static_cast<std::size_t>(writtenList_[static_cast<std::size_t>(k)]);
        written_[di] = false;
        if (clearedInPass_[di] == liveMark_) {
            run(destGroup_[di]);
            continue;
        }
        if (checkedInPass_[di] != liveMark_) continue;
        float* d = destinationBuffers[di];
        if (allBitsZero(d, n)) {
            _hold(di, 0, n);
        } else if (plat::sve(d, n) != 0.0f) {
            plat::vclr(d, n);
            _hold(di, 0, n);
        }
    }
    writtenCount_ = 0;
}

// The plan for these lists under the current lists of what each group reads. Calls come in the same
// order every block: the plan that followed the last one found is tried first.
[[gnu::always_inline]] inline const QXDSPModMatrix::ChangePlan&
QXDSPModMatrix::_changePlanFor(std::initializer_list<int> changedSources, std::initializer_list<int> leftAlone) {
    const auto matches = [&](const ChangePlan& p) __attribute__((always_inline)) {
        if (p.gen != indexGen_ || p.changedCount != static_cast<int>(changedSources.size()) ||
            p.leftCount != static_cast<int>(leftAlone.size()))
            return false;
        const int* listed = p.listed.data();
        for (int source : changedSources)
            if (*listed++ != source) return false;
        for (int dest : leftAlone)
            if (*listed++ != dest) return false;
        return true;
    };
    std::size_t slot = changePlans_[lastChangePlan_].next;
    if (!matches(changePlans_[slot])) slot = _findChangePlan(changedSources, leftAlone);
    changePlans_[lastChangePlan_].next = slot;
    lastChangePlan_ = slot;
    return changePlans_[slot];
}

// A slot holding the plan for these lists: one worked out before, or one worked out now in place of
// a stale or the oldest one (a list too long to keep is worked out each time).
std::size_t QXDSPModMatrix::_findChangePlan(std::initializer_list<int> changedSources,
                                            std::initializer_list<int> leftAlone) {
    const bool keeps = changedSources.size() + leftAlone.size() <= kChangeListed;
    for (std::size_t s = 0; s < kChangePlans && keeps; ++s) {
        const ChangePlan& p = changePlans_[s];
        if (p.gen == indexGen_ && p.changedCount == static_cast<int>(changedSources.size()) &&
            p.leftCount == static_cast<int>(leftAlone.size()) &&
            std::equal(changedSources.begin(), changedSources.end(), p.listed.begin()) &&
            std::equal(leftAlone.begin(), leftAlone.end(), p.listed.begin() + p.changedCount))
            return s;
    }
    const std::size_t slot = nextChangeSlot_;
    nextChangeSlot_ = (nextChangeSlot_ + 1) % kChangePlans;
    ChangePlan& p = changePlans_[slot];
    p.gen = keeps ? indexGen_ : 0;
    p.changedCount = static_cast<int>(changedSources.size());
    p.leftCount = static_cast<int>(leftAlone.size());
    if (keeps) {
        std::copy(changedSources.begin(), changedSources.end(), p.listed.begin());
        std::copy(leftAlone.begin(), leftAlone.end(), p.listed.begin() + p.changedCount);
    }
    // the groups of the named sources, each once, in the order the lists give them, but those left alone
    for (int dest : leftAlone)
        if (slotInRange(dest) && clearedInPass_[static_cast<std::size_t>(dest)] == liveMark_)
            groupRunIn_[static_cast<std::size_t>(destGroup_[static_cast<std::size_t>(dest)])] = change_;
    p.groupCount = 0;
    for (int source : changedSources) {
        if (!slotInRange(source)) continue;
        const std::size_t si = static_cast<std::size_t>(source);
        if (depHeadIn_[si] != indexGen_) continue;
        for (int k = depHead_[si]; k >= 0; k = depNext_[static_cast<std::size_t>(k)]) {
            const int group = depGroup_[static_cast<std::size_t>(k)];
            if (groupRunIn_[static_cast<std::size_t>(group)] == change_) continue;
            groupRunIn_[static_cast<std::size_t>(group)] = change_;
            p.groups[static_cast<std::size_t>(p.groupCount++)] = group;
        }
    }
    return slot;
}

[[gnu::always_inline]] inline void QXDSPModMatrix::_dependOn(int source, int group) {
    if (!slotInRange(source)) return;
    const std::size_t si = static_cast<std::size_t>(source);
    const std::size_t k = static_cast<std::size_t>(depCount_++);
    depGroup_[k] = group;
    depNext_[k] = depHeadIn_[si] == indexGen_ ? depHead_[si] : -1;
    depHead_[si] = static_cast<int>(k);
    depHeadIn_[si] = indexGen_;
}

// One look at every filled row: the live rows in slot order, the destinations they clear (each
// once) and the destinations of rows off by depth alone that no live row clears (each once). A
// destination is cleared or checked at most once per pass, and one a live row clears needs no
// check: it ends cleared either way.
void QXDSPModMatrix::_scanRows(int filled, std::uint64_t switches) {
    checksValid_ = false;
    // destinations computed before this look were computed from other rows, or other buffers
    if (keepFloor_ < look_) keepFloor_ = look_;
    const modMatrixCore& core = *rowTable;
    const std::uint32_t mark = pass_;
    int globalCount = 0;
    int localCount = 0;
    int clearCount = 0;
    int checkCount = 0;
    for (int s = 0; s < filled; ++s) {
        modMatrixRow* row = core.slots[static_cast<std::size_t>(s)].get();
        if (!row || !row->active) continue;
        const int dest = row->destinationIndex;
        if (!slotInRange(dest)) continue;
        const std::size_t di = static_cast<std::size_t>(dest);
        if (depthTest(*row) != 0.0f) {
            if (clearedInPass_[di] != mark) {
                clearedInPass_[di] = mark;
                // a row that came to feed a destination sharing the buffer of zeros gets its own
                // (cleared below, as every live row's destination)
                if (sharing_ && destinationBuffers[di] == unfed_.get()) {
                    destinationBuffers[di] = _ownDestination(di);
                    ++layout_;
                    heldInPass_[di] = 0;  // its samples are not known
                }
                groupOf_[di] = clearCount;
                destGroup_[di] = clearCount;
                clearDestinations_[static_cast<std::size_t>(clearCount++)] = dest;
            }
            if (row->global)
                globalRuns_[static_cast<std::size_t>(globalCount++)] = RunEntry{row, dest, true, nullptr, -1, row->modSourceIndex};
            else
                localRuns_[static_cast<std::size_t>(localCount++)] = _localRun(*row, dest);
        } else if (checkedInPass_[di] != mark) {
            checkedInPass_[di] = mark;
            zeroDepthDestinations_[static_cast<std::size_t>(checkCount++)] = dest;
        }
    }
    int kept = 0;
    for (int k = 0; k < checkCount; ++k) {
        const int dest = zeroDepthDestinations_[static_cast<std::size_t>(k)];
        if (clearedInPass_[static_cast<std::size_t>(dest)] != mark)
            zeroDepthDestinations_[static_cast<std::size_t>(kept++)] = dest;
    }
    // the rows by destination: counts, their running sums as group starts, then each row in place
    std::fill_n(groupBegin_.begin(), clearCount + 1, 0);
    for (int k = 0; k < globalCount; ++k)
        ++groupBegin_[static_cast<std::size_t>(groupOf_[static_cast<std::size_t>(globalRuns_[static_cast<std::size_t>(k)].destination)]) + 1];
    for (int k = 0; k < localCount; ++k)
        ++groupBegin_[static_cast<std::size_t>(groupOf_[static_cast<std::size_t>(localRuns_[static_cast<std::size_t>(k)].destination)]) + 1];
    for (int g = 0; g < clearCount; ++g) groupBegin_[static_cast<std::size_t>(g) + 1] += groupBegin_[static_cast<std::size_t>(g)];
    // groupOf_ now counts each group's next free place
    for (int g = 0; g < clearCount; ++g)
        groupOf_[static_cast<std::size_t>(clearDestinations_[static_cast<std::size_t>(g)])] = groupBegin_[static_cast<std::size_t>(g)];
    // with each row placed, the lists of the local sources (and via sources) each group reads, and
    // the local sources the live rows read, each once (both under the next list number)
    if (++indexGen_ == 0) {
        depHeadIn_.fill(0);
        readIn_.fill(0);
        for (ChangePlan& p : changePlans_) p.gen = 0;
        indexGen_ = 1;
    }
    const std::uint32_t gen = indexGen_;
    depCount_ = 0;
    readSourceCount_ = 0;
    for (int k = 0; k < globalCount; ++k) {
        const RunEntry& e = globalRuns_[static_cast<std::size_t>(k)];
        const std::size_t di = static_cast<std::size_t>(e.destination);
        runs_[static_cast<std::size_t>(groupOf_[di]++)] = e;
        if (e.via != 0) _dependOn(e.via, destGroup_[di]);
    }
    for (int k = 0; k < localCount; ++k) {
        const RunEntry& e = localRuns_[static_cast<std::size_t>(k)];
        const std::size_t di = static_cast<std::size_t>(e.destination);
        runs_[static_cast<std::size_t>(groupOf_[di]++)] = e;
        _dependOn(e.row->sourceIndex, destGroup_[di]);
        if (e.via != 0) _dependOn(e.via, destGroup_[di]);
        const int slot = e.sourceSlot;
        if (slot < 0 || readIn_[static_cast<std::size_t>(slot)] == gen) continue;
        readIn_[static_cast<std::size_t>(slot)] = gen;
        readSources_[static_cast<std::size_t>(readSourceCount_++)] = slot;
    }
    globalCount_ = globalCount;
    localCount_ = localCount;
    clearCount_ = clearCount;
    checkCount_ = kept;
    liveTable_ = rowTable.get();
    liveMark_ = mark;
    liveFilled_ = filled;
    liveSwitches_ = switches;
    liveValid_ = true;
}

PLAT_WIDE_VECTOR_CLONES void QXDSPModMatrix::_pass(int frames, bool trustZeroMarks, bool reuseLive,
                                                   std::initializer_list<int> deferred) {
    frames = _clampFrames(frames);
    if (frames <= 0 || !rowTable) return;
    const modMatrixCore& core = *rowTable;
    const int filled = core.filled < kSlots ? core.filled : kSlots;

    const std::uint32_t previous = pass_;
    if (++pass_ == 0) {
        clearedInPass_.fill(0);
        checkedInPass_.fill(0);
        heldInPass_.fill(0);
        deferredIn_.fill(0);
        liveValid_ = false;
        planDeferredCount_ = -1;
        pass_ = 1;
    }
    _nextSourceLook();
    // marks older than the previous pass, or from before a wrap of the pass number, are not trusted
    const bool trust = trustZeroMarks && previous != 0 && pass_ == previous + 1;
    trustReports_ = trust;
    // the count is read before the rows: a switch stored after this read shows at the next pass
    const std::uint64_t switches = QXDSPSwitchCount::current();
    if (!(reuseLive && liveValid_ && liveTable_ == rowTable.get() && liveFilled_ == filled &&
          liveSwitches_ == switches))
        _scanRows(filled, switches);
    int checkCount = 0;
    // nothing may be written into the destinations that share the buffer of zeros; if something was
    // it lasts until this pass. A trusting pass needs no look within the frames of the last look
    // unless a destination sharing it was reported written since.
    if (sharing_) {
        if (!trust || frames > unfedZeroFrames_ ||
            anyShares(writtenList_.data(), writtenCount_, destinationBuffers.data(), unfed_.get())) {
            if (!allBitsZero(unfed_.get(), frames)) plat::vclr(unfed_.get(), frames);
            unfedZeroFrames_ = frames;
        }
    }

    // A check finds what the last one over the same frames found unless the buffer was written
    // since: while the checks of the same list ran over these frames, a trusting pass checks only
    // the destinations reported written.
    int touchedCount = 0;
    if (trust && checksValid_ && frames == checkedFrames_) {
        // this pass looks at every destination a write could have changed
        for (int k = 0; k < writtenCount_; ++k) {
            const std::size_t di = static_cast<std::size_t>(writtenList_[static_cast<std::size_t>(k)]);
            written_[di] = false;
            if (checkedInPass_[di] != liveMark_ || clearedInPass_[di] == liveMark_) continue;
            float* d = destinationBuffers[di];
            if (allBitsZero(d, frames)) {
                _hold(di, 0, frames);
            } else if (plat::sve(d, frames) != 0.0f) {
                plat::vclr(d, frames);
                _hold(di, 0, frames);
            }
        }
        checkCount = 0;
    } else {
        for (int k = 0; k < writtenCount_; ++k) written_[static_cast<std::size_t>(writtenList_[static_cast<std::size_t>(k)])] = false;
        checkCount = checkCount_;
        checksValid_ = true;
        checkedFrames_ = frames;
    }
    writtenCount_ = 0;

    for (int k = 0; k < checkCount; ++k) {
        const int dest = zeroDepthDestinations_[static_cast<std::size_t>(k)];
        const std::size_t di = static_cast<std::size_t>(dest);
        if (trust && _holds(di, previous, 0, frames)) {
            touched_[static_cast<std::size_t>(touchedCount++)] = dest;
            continue;
        }
        float* d = destinationBuffers[di];
        if (allBitsZero(d, frames)) {
            touched_[static_cast<std::size_t>(touchedCount++)] = dest;
        } else if (plat::sve(d, frames) != 0.0f) {
            plat::vclr(d, frames);
            touched_[static_cast<std::size_t>(touchedCount++)] = dest;
        }
    }
    // every destination in touched_ is all +0 over `frames` now
    for (int k = 0; k < touchedCount; ++k) _hold(static_cast<std::size_t>(touched_[static_cast<std::size_t>(k)]), 0, frames);

    // groups of deferred destinations are computed by a later pass of the block, before anyone
    // reads them; a list longer than a plan holds defers nothing (running a group is always right)
    if (enabled && deferred.size() != 0 && deferred.size() <= kPlanDeferred) {
        if (!_planFor(deferred)) _plan(deferred);
        const float* const shared = sharing_ ? unfed_.get() : nullptr;
        if (keeping_)
            _runGroupsKeeping(planRun_.data(), planRunCount_, frames, trust, previous, true, shared);
        else
            for (int k = 0; k < planRunCount_; ++k)
                _runGroup(planRun_[static_cast<std::size_t>(k)], frames, trust, previous, true, shared);
    } else {
        // each live row's destination starts from +0 and takes its rows; one no row adds to stays +0
        const int groups = clearCount_;
        const bool on = enabled;
        const float* const shared = sharing_ ? unfed_.get() : nullptr;
        if (keeping_)
            _runGroupsKeeping(nullptr, groups, frames, trust, previous, on, shared);
        else
            for (int g = 0; g < groups; ++g) _runGroup(g, frames, trust, previous, on, shared);
    }
    lastFrames_ = enabled ? frames : kNoFrames;
}

// Whether the plan was worked out for this list of deferred destinations and the last look at the rows.
[[gnu::always_inline]] inline bool QXDSPModMatrix::_planFor(std::initializer_list<int> deferred) const {
    if (planMark_ != liveMark_ || planDeferredCount_ != static_cast<int>(deferred.size())) return false;
    const int* kept = planDeferred_.data();
    for (int dest : deferred)
        if (*kept++ != dest) return false;
    return true;
}

// The groups a pass with these deferred destinations runs, in order.
void QXDSPModMatrix::_plan(std::initializer_list<int> deferred) {
    std::copy(deferred.begin(), deferred.end(), planDeferred_.begin());
    planDeferredCount_ = static_cast<int>(deferred.size());
    planMark_ = liveMark_;
    bool leaves = false;
    for (int dest : deferred) {
        if (!slotInRange(dest) || clearedInPass_[static_cast<std::size_t>(dest)] != liveMark_) continue;
        deferredIn_[static_cast<std::size_t>(destGroup_[static_cast<std::size_t>(dest)])] = pass_;
        leaves = true;
    }
    planRunCount_ = 0;
    for (int g = 0; g < clearCount_; ++g)
        if (!leaves || deferredIn_[static_cast<std::size_t>(g)] != pass_)
            planRun_[static_cast<std::size_t>(planRunCount_++)] = g;
}

// `on`: the matrix is enabled (a disabled one leaves each live destination +0); `shared`: the
// buffer of zeros when destinations share it, null otherwise.
[[gnu::always_inline]] inline void QXDSPModMatrix::_runGroup(int group, int frames, bool trust, std::uint32_t previous, bool on,
                                                             const float* shared) {
    const std::size_t di = static_cast<std::size_t>(clearDestinations_[static_cast<std::size_t>(group)]);
    float held = 0.0f;
    if (on && !_runDestination(group, di, frames, held, shared)) {
        heldInPass_[di] = 0;
        return;
    }
    // a sum of one value over the block: the buffer may hold it already, over as many frames as it did
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(held);
    if (trust && _holds(di, previous, bits, frames)) {
        heldInPass_[di] = pass_;
        return;
    }
    fill(held, destinationBuffers[di], frames);
    _hold(di, bits, frames);
}

bool QXDSPModMatrix::_holds(std::size_t destination, std::uint32_t pass, std::uint32_t bits, int frames) const {
    return heldInPass_[destination] == pass && heldBits_[destination] == bits && heldFrames_[destination] >= frames;
}

void QXDSPModMatrix::_hold(std::size_t destination, std::uint32_t bits, int frames) {
    heldInPass_[destination] = pass_;
    heldBits_[destination] = bits;
    heldFrames_[destination] = frames;
}

// The groups listed (0 to count - 1 without a list) as _runGroup runs them, for a pass that keeps
// what the last one computed where nothing changed. Out of line: the passes that keep nothing
// compile as they would without it.
PLAT_WIDE_VECTOR_CLONES void QXDSPModMatrix::_runGroupsKeeping(const int* groups, int count, int frames, bool trust,
                                                               std::uint32_t previous, bool on, const float* shared) {
    for (int k = 0; k < count; ++k) {
        const int group = groups ? groups[k] : k;
        const std::size_t di = static_cast<std::size_t>(clearDestinations_[static_cast<std::size_t>(group)]);
        if (trust && on && _kept(group, di, frames)) {
            // the buffer holds what that pass computed, and what it held over the block with it
            if (heldInPass_[di] == previous) heldInPass_[di] = pass_;
            continue;
        }
        if (on)
            _keep(group, di, frames);
        else
            keptAt_[di] = 0;
        _runGroup(group, frames, trust, previous, on, shared);
    }
}

// The next look at the sources; after a wrap of the count no report or kept destination holds.
void QXDSPModMatrix::_nextLook() {
    if (++look_ > 1) return;
    heldReport_.fill(0);
    writtenIn_.fill(0);
    changedAt_.fill(0);
    keptAt_.fill(0);
    look_ = 2;
    keepFloor_ = 2;
}

// The sources the live rows read that may have changed since the last look: all but those told
// held or whose writers report every write, and not written since.
void QXDSPModMatrix::_lookAtSources() {
    const std::uint32_t before = look_ - 1;
    for (int k = 0; k < readSourceCount_; ++k) {
        const std::size_t si = static_cast<std::size_t>(readSources_[static_cast<std::size_t>(k)]);
        if ((heldReport_[si] != before && !reportsWrites_[si]) || writtenIn_[si] == before) changedAt_[si] = look_;
    }
}

// Whether the destination holds what its rows would give now: computed at a look since the last
// change of what it keeps, over at least these frames, each row local, without a via source, with
// the scale and transform it was computed with, reading a source unchanged since.
[[gnu::always_inline]] inline bool QXDSPModMatrix::_kept(int group, std::size_t di, int frames) const {
    const std::uint32_t at = keptAt_[di];
    if (at < keepFloor_ || frames > keptFrames_[di]) return false;
    const int end = groupBegin_[static_cast<std::size_t>(group) + 1];
    for (int k = groupBegin_[static_cast<std::size_t>(group)]; k < end; ++k) {
        const std::size_t r = static_cast<std::size_t>(k);
        const RunEntry& e = runs_[r];
        const modMatrixRow& row = *e.row;
        if (e.global || e.via != 0) return false;
        if (e.sourceSlot >= 0 && changedAt_[static_cast<std::size_t>(e.sourceSlot)] > at) return false;
        if (std::bit_cast<std::uint32_t>(rowScale(row)) != keptScale_[r] || row.transform != keptTransform_[r])
            return false;
    }
    return true;
}

// What a destination about to be computed is computed with, taken before the rows are read: a
// scale written meanwhile differs from the one kept, and the next pass computes it again.
[[gnu::always_inline]] inline void QXDSPModMatrix::_keep(int group, std::size_t di, int frames) {
    keptAt_[di] = look_;
    keptFrames_[di] = frames;
    const int end = groupBegin_[static_cast<std::size_t>(group) + 1];
    for (int k = groupBegin_[static_cast<std::size_t>(group)]; k < end; ++k) {
        const std::size_t r = static_cast<std::size_t>(k);
        const modMatrixRow& row = *runs_[r].row;
        keptScale_[r] = std::bit_cast<std::uint32_t>(rowScale(row));
        keptTransform_[r] = row.transform;
    }
}

// A run's source entry for a local row: its buffer, or the zeros for an index naming none.
QXDSPModMatrix::RunEntry QXDSPModMatrix::_localRun(modMatrixRow& row, int destination) const {
    const float* x = _localSource(row.sourceIndex);
    return RunEntry{&row, destination, false, x, x == zeros_.get() ? -1 : row.sourceIndex, row.modSourceIndex};
}

// Whether the source's first `frames` samples are alike; kept per pass for a local source's slot,
// and for a source whose writers report every write until its next write. A single frame is found
// alike by the scan itself: no test for it on every row.
[[gnu::always_inline]] inline bool QXDSPModMatrix::_sourceConstant(const float* x, int slot, int frames) {
    if (slot < 0) return allSameBits(x, frames);
    const std::size_t si = static_cast<std::size_t>(slot);
    // known alike since the last reported write: nothing to look at or keep
    if (trustReports_ && alikeFrames_[si] >= frames) return true;
    if (sourceCheckedInPass_[si] != sourceLook_) {
        sourceCheckedInPass_[si] = sourceLook_;
        const bool alike = allSameBits(x, frames);
        sourceConstant_[si] = alike;
        if (reportsWrites_[si]) alikeFrames_[si] = alike ? frames : 0;
    }
    return sourceConstant_[si];
}

// One live destination's rows in order, as _runRow adds them into a cleared buffer, with the same
// arithmetic per sample. While every row so far read a source that holds one value over the block,
// the sum is one value too and is kept as a number: c = T(x) * scale + c, the sample formula, with
// c = +0 at first (the cleared buffer). The buffer is written once, when a varying source comes
// (T(x) * scale + c over the block). False when it did; true when the sum is one value, left in
// `held` for the caller to write (+0 when no row added anything).
[[gnu::always_inline]] inline bool QXDSPModMatrix::_runDestination(int group, std::size_t di, int frames, float& held,
                                                                   const float* shared) {
    const int begin = groupBegin_[static_cast<std::size_t>(group)];
    const int end = groupBegin_[static_cast<std::size_t>(group) + 1];
    float* d = destinationBuffers[di];
    if (d == shared) {
        d = _ownDestination(di);
        destinationBuffers[di] = d;
        ++layout_;
        heldInPass_[di] = 0;
    }
    float c = 0.0f;
    for (int k = begin; k < end; ++k) {
        const RunEntry& e = runs_[static_cast<std::size_t>(k)];
        modMatrixRow& row = *e.row;
        const bool globalPass = e.global;
        const int t = passTransform(row.transform, globalPass);
        // a transform number without a formula contributes nothing
        if (t < 0) continue;
        const int via = e.via;
        const float* x = globalPass ? _globalSource(row.sourceIndex) : e.source;
        const bool constant = via == 0 && _sourceConstant(x, e.sourceSlot, frames);
        const float scale = rowScale(row);
        // A row over a source of +0 samples whose transform keeps +0, with a finite scale, adds +-0:
        // into a sum that started at +0 that changes nothing (such sums never reach -0 in
        // round-to-nearest; under flush-to-zero the sum may keep -0 where adding gives +0, the same
        // value), so the row is skipped.
        if (constant && std::bit_cast<std::uint32_t>(x[0]) == 0 && keepsZero(t) && std::isfinite(scale)) continue;
        if (constant) {
            c = transformed(t, x[0]) * scale + c;
            continue;
        }
        // the rest of the rows add into the buffer, starting from c
        if (via == 0) {
            transformedOnto(t, x, scale, c, d, frames);
        } else {
            fill(c, d, frames);
            _runRow(row, static_cast<int>(di), globalPass, frames, true);
        }
        if (k + 1 < end) _addRows(k + 1, end, d, frames);
        return false;
    }
    held = c;
    return true;
}

// Live rows `begin` to `end` - 1 of one destination added into its buffer d, as _runRow adds them.
PLAT_WIDE_VECTOR_CLONES void QXDSPModMatrix::_addRows(int begin, int end, float* d, int frames) {
#ifdef QX_MATRIX_HELD_LANES
    if (frames <= kHeldLaneFrames && heldLanes) {
        _addRowsHeld(begin, end, d, frames);
        return;
    }
#endif
    for (int run = begin; run < end; ++run) {
        const RunEntry& e = runs_[static_cast<std::size_t>(run)];
        modMatrixRow& row = *e.row;
        const int t = passTransform(row.transform, e.global);
        if (t < 0) continue;
        if (e.via != 0) {
            _runRow(row, e.destination, e.global, frames, true);
            continue;
        }
        const float* x = e.global ? _globalSource(row.sourceIndex) : e.source;
        const float scale = rowScale(row);
        if (_sourceConstant(x, e.sourceSlot, frames)) {
            if (std::bit_cast<std::uint32_t>(x[0]) == 0 && keepsZero(t) && std::isfinite(scale)) continue;
            addConstant(transformed(t, x[0]) * scale, d, frames);
        } else {
            addTransformedInline(t, x, scale, d, frames);
        }
    }
}

#ifdef QX_MATRIX_HELD_LANES
template <int R>
__attribute__((target("avx2"), always_inline)) inline void QXDSPModMatrix::_addRowsInLanes(int begin, int end, float* d,
                                                                                          int frames) {
    __m256i on[R];
    __m256 v[R];
    for (int r = 0; r < R; ++r) {
        const int lanes = std::clamp(frames - 8 * r, 0, 8);
        on[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanesOn + 8 - lanes));
        v[r] = _mm256_maskload_ps(d + 8 * r, on[r]);
    }
    const auto store = [&]() __attribute__((target("avx2"), always_inline)) {
        for (int r = 0; r < R; ++r) _mm256_maskstore_ps(d + 8 * r, on[r], v[r]);
    };
    const auto add = [&](const float* x, float scale, auto f) __attribute__((target("avx2"), always_inline)) {
        for (int r = 0; r < R; ++r) v[r] = f(_mm256_maskload_ps(x + 8 * r, on[r])) * scale + v[r];
    };
    for (int run = begin; run < end; ++run) {
        const RunEntry& e = runs_[static_cast<std::size_t>(run)];
        modMatrixRow& row = *e.row;
        const int t = passTransform(row.transform, e.global);
        if (t < 0) continue;
        if (e.via != 0) {
            store();
            _runRow(row, e.destination, e.global, frames, true);
            for (int r = 0; r < R; ++r) v[r] = _mm256_maskload_ps(d + 8 * r, on[r]);
            continue;
        }
        const float* x = e.global ? _globalSource(row.sourceIndex) : e.source;
        const float scale = rowScale(row);
        if (_sourceConstant(x, e.sourceSlot, frames)) {
            if (std::bit_cast<std::uint32_t>(x[0]) == 0 && keepsZero(t) && std::isfinite(scale)) continue;
            const float k = transformed(t, x[0]) * scale;
            for (int r = 0; r < R; ++r) v[r] = k + v[r];
            continue;
        }
        switch (t) {
        case kModTransformLinear:
        case kModTransformUnused6: add(x, scale, linear); break;
        case kModTransformUnipolarToBipolar: add(x, scale, unipolarToBipolar); break;
        case kModTransformBipolarToUnipolar: add(x, scale, bipolarToUnipolar); break;
        case kModTransformSquare:
        case kModTransformSquareAlt: add(x, scale, square); break;
        case kModTransformFourth: add(x, scale, fourth); break;
        case kModTransformMidi: add(x, scale, midi); break;
        case kModTransformSignedMidiSquare: add(x, scale, signedMidiSquare); break;
        case kModTransformSquare80: add(x, scale, square80); break;
        default: break;
        }
    }
    store();
}

// _addRows with the destination's frames kept in registers of eight lanes from the first row to
// the last (one load of each buffer and one store at the end, no scalar steps), lane by lane with
// the same arithmetic. A row with a via source goes through _runRow, the sum so far stored before it.
__attribute__((target("avx2"))) void QXDSPModMatrix::_addRowsHeld(int begin, int end, float* d, int frames) {
    if (frames <= 8)
        _addRowsInLanes<1>(begin, end, d, frames);
    else if (frames <= 16)
        _addRowsInLanes<2>(begin, end, d, frames);
    else
        _addRowsInLanes<kHeldLaneFrames / 8>(begin, end, d, frames);
}
#endif

std::vector<QXDSPModMatrix::modMatrixRow*> QXDSPModMatrix::getActiveRows() {
    std::vector<modMatrixRow*> rows;
    if (!rowTable) return rows;
    for (int s = 0; s < numRows; ++s) {
        modMatrixRow* row = (*rowTable)[s];
        if (row && row->depth && row->depth->normalized.load() != 0.0f) rows.push_back(row);
    }
    return rows;
}

std::vector<QXDSPModMatrix::modMatrixRow*> QXDSPModMatrix::getRowsWithDestination(const std::string& name) {
    std::vector<modMatrixRow*> rows;
    if (!rowTable) return rows;
    for (int s = 0; s < numRows; ++s) {
        modMatrixRow* row = (*rowTable)[s];
        if (row && row->destination.name == name) rows.push_back(row);
    }
    return rows;
}

QXDSPModMatrix::modMatrixRow* QXDSPModMatrix::getRowAtIndex(int slot) {
    return rowTable ? (*rowTable)[slot] : nullptr;
}

QXDSPModMatrix::modMatrixRow* QXDSPModMatrix::getRowWithIdentifier(const std::string& identifier) {
    return rowsByIdentifier.at(identifier);
}

void QXDSPModMatrix::resetActiveRows() {
    if (!rowTable) return;
    for (int s = 0; s < numRows; ++s) {
        modMatrixRow* row = (*rowTable)[s];
        if (!row) continue;
        if (row->depth) {
            row->depth->value = 0.0f;
            row->depth->normalized = 0.0f;
        }
        if (row->modAmount.load() != 0.0f) row->modAmount = 0.0f;
        row->modSourceIndex = 0;
    }
}

std::vector<QXDSPModMatrix::modMatrixSource*> QXDSPModMatrix::getPublicSources() {
    std::vector<modMatrixSource*> list;
    for (auto& source : sources)
        if (source->isPublic) list.push_back(source.get());
    return list;
}

std::vector<std::string> QXDSPModMatrix::getPublicSourceNames() {
    std::vector<std::string> names;
    for (auto& source : sources)
        if (source->isPublic) names.push_back(source->name);
    return names;
}

int QXDSPModMatrix::getNumPublicSources() { return static_cast<int>(getPublicSources().size()); }

int QXDSPModMatrix::getNumRegisteredSources() { return static_cast<int>(sources.size()); }

std::string QXDSPModMatrix::getNameForSource(int index) { return sourceNames[index]; }

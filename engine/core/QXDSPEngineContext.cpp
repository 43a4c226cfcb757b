/*
 * Decides which context a new DSP object joins, from two pointers per thread: the one a Scope
 * installed, else a lazily made default. It also builds the shared matrix together with the global
 * buffers sized to its block.
 */
#include "engine/core/QXDSPEngineContext.h"

#include "platform/dsp/VectorOps.h"

#include <utility>

namespace {

// Per thread, so two threads building at once never meet here.
thread_local std::shared_ptr<QXDSPEngineContext> tInstalled;
thread_local std::shared_ptr<QXDSPEngineContext> tDefault;

}  // namespace

QXDSPEngineContext::QXDSPEngineContext() = default;

QXDSPEngineContext::~QXDSPEngineContext() = default;

std::shared_ptr<QXDSPEngineContext> QXDSPEngineContext::current() {
    if (tInstalled) return tInstalled;
    if (!tDefault) tDefault = std::make_shared<QXDSPEngineContext>();
    return tDefault;
}

// previous_ is copied before the body overwrites tInstalled, so a nested scope's end brings the
// outer context back.
QXDSPEngineContext::Scope::Scope(std::shared_ptr<QXDSPEngineContext> context)
    : context_(std::move(context)), previous_(tInstalled) {
    tInstalled = context_;
}

QXDSPEngineContext::Scope::~Scope() { tInstalled = std::move(previous_); }

QXDSPModMatrix* QXDSPEngineContext::initSharedMatrix() {
    sharedMatrix_ = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize, *this);
    sharedMatrix_->setMatrixCore(std::make_shared<QXDSPModMatrix::modMatrixCore>());
    // Runs after the matrix is made, since its blockSize sets the buffer length.
    _initGlobalBuffers(sharedMatrix_->blockSize);
    return sharedMatrix_.get();
}

QXDSPModMatrix* QXDSPEngineContext::sharedMatrix() {
    if (!sharedMatrix_) return initSharedMatrix();
    return sharedMatrix_.get();
}

void QXDSPEngineContext::_initGlobalBuffers(int frames) {
    // Buffers large enough already are zeroed in place, so a pointer that an owner of a global
    // source took earlier stays valid.
    if (!globalStorage_ || globalStorageFrames_ < frames) {
        // make_unique zeroes the array, so both branches leave silence.
        globalStorage_ = std::make_unique<float[]>(static_cast<std::size_t>(frames) * QXDSPModMatrix::kGlobalSources);
        globalStorageFrames_ = frames;
    } else {
        plat::vclr(globalStorage_.get(), globalStorageFrames_ * QXDSPModMatrix::kGlobalSources);
    }
    globalSourceBuffer.fill(nullptr);
    // The stride is the stored length: with 64 frames, slot 2 starts at float 128.
    for (int g = 0; g < QXDSPModMatrix::kGlobalSources; ++g)
        globalSourceBuffer[static_cast<std::size_t>(g)] =
            globalStorage_.get() + static_cast<std::size_t>(globalStorageFrames_) * static_cast<std::size_t>(g);
}

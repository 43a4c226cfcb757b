// What the DSP objects of one instrument share: the counter that numbers parameter registrations,
// the modulation matrix's shared instance with the row table its voices adopt, and the global
// source buffers. Objects take the context installed on their thread while they are built
// (Scope), or the thread's default context when none is, so a block needs no code of its own to
// join its instrument and two instruments never share numbering or rows.
#pragma once

#include "engine/core/QXDSPModMatrix.h"

#include <array>
#include <cstdint>
#include <memory>

class QXDSPEngineContext {
public:
    QXDSPEngineContext();
    ~QXDSPEngineContext();

    QXDSPEngineContext(const QXDSPEngineContext&) = delete;
    QXDSPEngineContext& operator=(const QXDSPEngineContext&) = delete;

    // The context objects built now on this thread join: the innermost installed scope's, else the
    // thread's default (made on first use, kept alive by whatever joined it).
    static std::shared_ptr<QXDSPEngineContext> current();

    // Installs a context on the constructing thread for the scope's lifetime; scopes nest and must
    // end in reverse order on the thread that made them.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<QXDSPEngineContext> context);
        ~Scope();

        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<QXDSPEngineContext> context_;
        std::shared_ptr<QXDSPEngineContext> previous_;
    };

    // The address a registration without its own takes; every registration advances it.
    std::int32_t addressCounter() const { return addressCounter_; }
    std::int32_t advanceAddressCounter() { return addressCounter_++; }

    // Replaces the shared matrix with a fresh one holding a fresh, empty row table and zeroes the
    // global buffers in place; matrices that adopted the previous table keep it.
    QXDSPModMatrix* initSharedMatrix();
    // The shared matrix, made as initSharedMatrix does when there is none.
    QXDSPModMatrix* sharedMatrix();

    // Global source buffers: slots 0..23 hold globalSourceFrames() samples once a shared matrix
    // exists; the rest stay null.
    std::array<float*, QXDSPModMatrix::kSlots> globalSourceBuffer{};
    int globalSourceFrames() const { return globalStorageFrames_; }

private:
    void _initGlobalBuffers(int frames);

    std::int32_t addressCounter_ = 0;
    std::unique_ptr<QXDSPModMatrix> sharedMatrix_;
    std::unique_ptr<float[]> globalStorage_;
    int globalStorageFrames_ = 0;
};

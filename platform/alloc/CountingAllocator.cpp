// Global operator new/delete replacements that count per thread and forward to malloc.
#include "platform/alloc/CountingAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// One counter per thread, so other threads' allocations never show up in a reading.
thread_local std::uint64_t allocations = 0;

// Shared by all the operator new forms; an align of 0 means no special alignment and takes the
// malloc path. The count goes up before the attempt, so a failed allocation counts too.
void* allocate(std::size_t size, std::size_t align) {
    ++allocations;
    // malloc(0) may return null, which would be thrown below as a failure.
    if (size == 0) size = 1;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 128.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace testing_alloc {
std::uint64_t threadAllocations() { return allocations; }
}  // namespace testing_alloc

void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
// Turns the bad_alloc into null, since an exception leaving a noexcept function would terminate.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n, 0); } catch (...) { return nullptr; }
}
// Memory from malloc and aligned_alloc alike goes back through free, so every delete form can
// ignore size and alignment; null is a no-op.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

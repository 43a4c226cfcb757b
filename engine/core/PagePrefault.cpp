/*
 * Asks the kernel to populate the block's pages in one call, and touches them one by one if that
 * fails.
 */
#include "engine/core/PagePrefault.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace pageprefault {

void prefaultWritable(void* p, std::size_t bytes) {
    if (!p || bytes == 0) return;
    static const std::size_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = first & ~(page - 1);
    const auto end = first + bytes;
#ifdef MADV_POPULATE_WRITE
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0) return;
#endif
    volatile unsigned char* const v = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; i += page) v[i] = v[i];
    // Page-sized steps from an unaligned p can miss the last page: 200 bytes from offset 4000 of a
    // 4096-byte page end in the next.
    v[bytes - 1] = v[bytes - 1];
}

}  // namespace pageprefault

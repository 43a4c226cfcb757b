// Maps memory into the process ahead of the render thread: a block from calloc may come as
// untouched zero pages, each of which would fault on its first use.
#pragma once

#include <cstddef>

namespace pageprefault {

// Maps the pages under [p, p + bytes) writable without changing their contents: one call into
// the kernel where it can populate pages (a fault per page costs far more), else a load and store
// of the same byte per page. Null or zero bytes does nothing.
void prefaultWritable(void* p, std::size_t bytes);

}  // namespace pageprefault

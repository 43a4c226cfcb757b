// The counting allocator every test program links (see platform/alloc).
#pragma once

#include "platform/alloc/CountingAllocator.h"

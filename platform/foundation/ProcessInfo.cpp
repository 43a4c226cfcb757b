/*
 * Holds one process-wide flag, true at the start, in an atomic so that threads can read and set it
 * without a lock.
 */
#include "platform/foundation/ProcessInfo.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<bool> catalystApp{true};
}  // namespace

bool ProcessInfo::isMacCatalystApp() noexcept { return catalystApp.load(std::memory_order_relaxed); }

void ProcessInfo::setMacCatalystApp(bool catalyst) noexcept { catalystApp.store(catalyst, std::memory_order_relaxed); }

}  // namespace plat

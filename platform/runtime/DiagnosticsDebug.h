// Trace lines (touches, keys, probes) that tell a developer what the program does rather than a
// person something: posted as diag() posts them, only while enabled. On unless a program turns
// them off (the application does, unless asked for them).
#pragma once

#include "platform/runtime/Diagnostics.h"

namespace plat {

void diagDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As diagDeferred() (render thread), posted only while enabled.
void diagDebugDeferred(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool diagDebugEnabled();
void setDiagDebugEnabled(bool on);

// As diagKept() (render thread: a few stores), posted only while enabled.
template <class... Values>
void diagDebugKept(std::type_identity_t<DiagKeptFormat<Values...>> format, Values... values) {
    if (diagDebugEnabled()) diagKept<Values...>(format, values...);
}

}  // namespace plat

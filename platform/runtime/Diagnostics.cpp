#include "platform/runtime/Diagnostics.h"

#include "platform/runtime/BoundedRing.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace plat {
namespace {

// One numeric argument of a deferred message, as read from the caller's argument list.
using DiagValue = DiagKeptValue;

constexpr std::size_t kDeferredValues = 8;
// Longer conversion specifications (absurd widths) are formatted at once.
constexpr std::size_t kDeferredSpecBytes = 32;

struct Slot {
    std::size_t length = 0;
    // A message longer than a slot spans several, each with its message's number; all but the
    // last continue into a later slot.
    std::uint64_t message = 0;
    bool continues = false;
    const char* format = nullptr;  // set: text is made at drain from format and values
    std::size_t count = 0;
    DiagValue values[kDeferredValues];
    char text[Diagnostics::kSlotBytes];
};

// One printf conversion specification, from its '%' through its conversion character.
struct DiagSpec {
    enum Kind { Percent, Signed, Unsigned, Floating, Character, Other } kind = Other;
    enum Size { Int, Long, LongLong, IntMax, SizeT, PtrDiff } size = Int;
    std::size_t length = 0;
};

// Other: anything drain() does not format from a kept number (strings, pointers, %n, '*'
// widths, positional arguments, long double, wide characters, a format ending in '%').
DiagSpec parseDiagSpec(const char* p) {
    DiagSpec spec;
    std::size_t i = 1;
    if (p[1] == '%') {
        spec.kind = DiagSpec::Percent;
        spec.length = 2;
        return spec;
    }
    const auto is = [](char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; };
    while (is(p[i], "-+ #0'I")) ++i;
    while (is(p[i], "0123456789")) ++i;
    if (p[i] == '$' || p[i] == '*') return spec;
    if (p[i] == '.') {
        ++i;
        if (p[i] == '*') return spec;
        while (is(p[i], "0123456789")) ++i;
    }
    bool sized = true;  // a length modifier other than h, hh or l
    bool any = true;    // any length modifier
    if (p[i] == 'h') {
        i += p[i + 1] == 'h' ? 2 : 1;
        sized = false;
    } else if (p[i] == 'l' && p[i + 1] == 'l') {
        spec.size = DiagSpec::LongLong;
        i += 2;
    } else if (p[i] == 'l') {
        spec.size = DiagSpec::Long;
        ++i;
        sized = false;
    } else if (is(p[i], "qjzZt")) {
        spec.size = p[i] == 'q' ? DiagSpec::LongLong
                    : p[i] == 'j' ? DiagSpec::IntMax
                    : p[i] == 't' ? DiagSpec::PtrDiff
                                  : DiagSpec::SizeT;
        ++i;
    } else if (p[i] == 'L') {
        return spec;
    } else {
        sized = false;
        any = false;
    }
    const char c = p[i];
    if (c == '\0') return spec;
    spec.length = i + 1;
    if (spec.length >= kDeferredSpecBytes) return spec;
    if (is(c, "di"))
        spec.kind = DiagSpec::Signed;
    else if (is(c, "ouxX"))
        spec.kind = DiagSpec::Unsigned;
    else if (is(c, "fFeEgGaA") && !sized)
        spec.kind = DiagSpec::Floating;
    else if (c == 'c' && !any)
        spec.kind = DiagSpec::Character;
    return spec;
}

// Reads the arguments of a deferred message into the slot's values; false when the format holds
// a conversion that is formatted at once, or more arguments than a slot keeps.
bool keepDiagValues(const char* format, va_list args, DiagValue* values, std::size_t& count) {
    count = 0;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            ++p;
            continue;
        }
        const DiagSpec spec = parseDiagSpec(p);
        if (spec.kind == DiagSpec::Other) return false;
        p += spec.length;
        if (spec.kind == DiagSpec::Percent) continue;
        if (count == kDeferredValues) return false;
        DiagValue& v = values[count++];
        switch (spec.kind) {
        case DiagSpec::Floating: v.d = va_arg(args, double); break;
        case DiagSpec::Character: v.i = va_arg(args, int); break;
        default:
            switch (spec.size) {
            case DiagSpec::Int: v.i = spec.kind == DiagSpec::Signed ? va_arg(args, int) : va_arg(args, unsigned); break;
            case DiagSpec::Long: v.i = static_cast<long long>(va_arg(args, unsigned long)); break;
            case DiagSpec::LongLong: v.i = static_cast<long long>(va_arg(args, unsigned long long)); break;
            case DiagSpec::IntMax: v.i = static_cast<long long>(va_arg(args, std::uintmax_t)); break;
            case DiagSpec::SizeT: v.i = static_cast<long long>(va_arg(args, std::size_t)); break;
            case DiagSpec::PtrDiff: v.i = static_cast<long long>(va_arg(args, std::ptrdiff_t)); break;
            }
        }
    }
    return true;
}

template <class T>
void appendDiagValue(std::string& out, const char* spec, T value) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, spec, value);
    if (n <= 0) return;
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + start, static_cast<std::size_t>(n) + 1, spec, value);
    out.resize(start + static_cast<std::size_t>(n));
}

// The text vsnprintf would have made into the slot from the kept format and values.
void formatDeferred(const Slot& slot, std::string& out) {
    out.clear();
    std::size_t index = 0;
    for (const char* p = slot.format; *p != '\0';) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const DiagSpec spec = parseDiagSpec(p);
        char text[kDeferredSpecBytes];
        std::memcpy(text, p, spec.length);
        text[spec.length] = '\0';
        p += spec.length;
        if (spec.kind == DiagSpec::Percent) {
            out.push_back('%');
            continue;
        }
        if (index == slot.count) break;  // not reached: the values were kept from this format
        const DiagValue v = slot.values[index++];
        const bool sign = spec.kind == DiagSpec::Signed;
        switch (spec.kind) {
        case DiagSpec::Floating: appendDiagValue(out, text, v.d); break;
        case DiagSpec::Character: appendDiagValue(out, text, static_cast<int>(v.i)); break;
        default:
            switch (spec.size) {
            case DiagSpec::Int:
                if (sign) appendDiagValue(out, text, static_cast<int>(v.i));
                else appendDiagValue(out, text, static_cast<unsigned>(v.i));
                break;
            case DiagSpec::Long:
                if (sign) appendDiagValue(out, text, static_cast<long>(v.i));
                else appendDiagValue(out, text, static_cast<unsigned long>(v.i));
                break;
            case DiagSpec::LongLong:
                if (sign) appendDiagValue(out, text, v.i);
                else appendDiagValue(out, text, static_cast<unsigned long long>(v.i));
                break;
            case DiagSpec::IntMax:
                if (sign) appendDiagValue(out, text, static_cast<std::intmax_t>(v.i));
                else appendDiagValue(out, text, static_cast<std::uintmax_t>(v.i));
                break;
            case DiagSpec::SizeT:
            case DiagSpec::PtrDiff:
                if (sign) appendDiagValue(out, text, static_cast<std::ptrdiff_t>(v.i));
                else appendDiagValue(out, text, static_cast<std::size_t>(v.i));
                break;
            }
        }
    }
    // As an immediate message would be.
    if (out.size() > Diagnostics::kLongestMessage - 1) {
        out.resize(Diagnostics::kLongestMessage - 1);
        if (slot.format[std::strlen(slot.format) - 1] == '\n') out.back() = '\n';
    }
}

struct Ring {
    BoundedRing<Slot> slots{Diagnostics::kSlots};
    std::mutex sinkMutex;  // guards sink, partial and draining; never taken by producers
    Diagnostics::Sink sink;
    std::map<std::uint64_t, std::string> partial;  // long messages whose last slot is still to come
    std::atomic<std::uint64_t> lastMessage{0};

    Ring() {
        std::atexit([] { Diagnostics::drain(); });
    }
};

// Never destroyed: static destructors and the exit-time drain may still post or drain.
Ring& ring() {
    static Ring* const r = new Ring;
    return *r;
}

// Constructed before main so that the first post from a render thread allocates nothing.
[[maybe_unused]] const Ring& ringAtLoad = ring();

}  // namespace

namespace {

// The slots after the first of a message longer than one: formatted again, whole up to the longest
// message (a longer one is cut, keeping the line feed that ends it).
[[gnu::noinline]] void postRest(std::uint64_t message, const char* format, va_list args) {
    char text[Diagnostics::kLongestMessage];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) return;
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
    if (static_cast<std::size_t>(n) > length && length > 0 && format[std::strlen(format) - 1] == '\n') text[length - 1] = '\n';
    constexpr std::size_t piece = Diagnostics::kSlotBytes - 1;
    for (std::size_t at = piece; at < length; at += piece)
        ring().slots.pushWith([&](Slot& slot) {
            slot.format = nullptr;
            slot.length = std::min(piece, length - at);
            std::memcpy(slot.text, text + at, slot.length);
            slot.text[slot.length] = '\0';
            slot.message = message;
            slot.continues = at + piece < length;
        });
}

}  // namespace

void vdiag(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    std::uint64_t message = 0;
    ring().slots.pushWith([&](Slot& slot) {
        slot.format = nullptr;
        const int n = std::vsnprintf(slot.text, sizeof slot.text, format, args);
        slot.length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof slot.text - 1);
        slot.message = 0;
        slot.continues = false;
        if (n >= static_cast<int>(sizeof slot.text)) {
            message = ring().lastMessage.fetch_add(1, std::memory_order_relaxed) + 1;
            slot.message = message;
            slot.continues = true;
        }
    });
    if (message) postRest(message, format, again);
    va_end(again);
}

void diag(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vdiag(format, args);
    va_end(args);
}

void diagKeptValues(const char* format, const DiagKeptValue* values, std::size_t count) {
    count = std::min(count, kDeferredValues);
    ring().slots.pushWith([&](Slot& slot) {
        slot.format = format;
        slot.count = count;
        std::copy(values, values + count, slot.values);
        slot.length = 0;
        // a slot a long message used before is no part of one now
        slot.message = 0;
        slot.continues = false;
    });
}

namespace {

void vdiagDeferred(const char* format, va_list args) {
    DiagValue values[kDeferredValues];
    std::size_t count = 0;
    va_list scan;
    va_copy(scan, args);
    const bool kept = keepDiagValues(format, scan, values, count);
    va_end(scan);
    if (kept)
        diagKeptValues(format, values, count);
    else
        vdiag(format, args);
}

}  // namespace

void diagDeferred(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vdiagDeferred(format, args);
    va_end(args);
}

void diagDebugDeferred(const char* format, ...) {
    if (!diagDebugEnabled()) return;
    va_list args;
    va_start(args, format);
    vdiagDeferred(format, args);
    va_end(args);
}

void diagDebug(const char* format, ...) {
    if (!diagDebugEnabled()) return;
    va_list args;
    va_start(args, format);
    vdiag(format, args);
    va_end(args);
}

std::size_t Diagnostics::drain() {
    Ring& r = ring();
    std::lock_guard<std::mutex> lock(r.sinkMutex);
    std::size_t count = 0;
    std::string text;
    bool whole = true;
    while (r.slots.popWith([&](const Slot& slot) {
        if (slot.format)
            formatDeferred(slot, text);
        else
            text.assign(slot.text, slot.length);
        whole = true;
        if (slot.message == 0) return;
        // A long message is written once its last slot is drained.
        std::string& gathered = r.partial[slot.message];
        gathered += text;
        if (slot.continues) {
            whole = false;
            return;
        }
        text = std::move(gathered);
        r.partial.erase(slot.message);
    })) {
        if (!whole) continue;
        ++count;
        if (r.sink) {
            r.sink(text);
        } else {
            std::fwrite(text.data(), 1, text.size(), stderr);
            // Every message is a console line of its own, as the platform's log writes it.
            if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
        }
    }
    if (count && !r.sink) std::fflush(stderr);
    return count;
}

Diagnostics::Sink Diagnostics::setSink(Sink sink) {
    Ring& r = ring();
    std::lock_guard<std::mutex> lock(r.sinkMutex);
    Sink previous = std::move(r.sink);
    r.sink = std::move(sink);
    return previous;
}

namespace {
std::atomic<bool> diagVerbose{true};
}  // namespace

bool diagDebugEnabled() { return diagVerbose.load(std::memory_order_relaxed); }

void setDiagDebugEnabled(bool on) { diagVerbose.store(on, std::memory_order_relaxed); }

std::size_t Diagnostics::takeDropped() { return ring().slots.takeDropped(); }

void Diagnostics::startDrainThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            // Looks every 20 ms while lines come, backing off to 320 ms while none do, so a
            // quiet process is not woken fifty times a second.
            constexpr auto kBusyPause = std::chrono::milliseconds(20);
            constexpr auto kQuietPause = std::chrono::milliseconds(320);
            auto pause = kBusyPause;
            for (;;) {
                pause = drain() > 0 ? kBusyPause : std::min(pause * 2, kQuietPause);
                std::this_thread::sleep_for(pause);
            }
        }).detach();
    });
}

}  // namespace plat

// Console diagnostics that any thread may post without blocking: a message is formatted into
// a preallocated slot of a lock-free ring and written out later by drain(), called off the
// render thread (a host's drain thread, or a test). Texts are kept byte for byte.
// diagDeferred() leaves even the formatting to drain(): the slot keeps the format pointer and the
// numeric arguments, so a render-thread post costs a scan of the format and a few stores.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>

namespace plat {

// Posts one formatted message. Never allocates or locks; drops the message when the ring is full.
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vdiag(const char* format, va_list args);
// As diag(), but for a format with static storage (a string literal: it is read again when the
// message is drained). Numeric arguments are kept as they are and formatted by drain(), with the
// same text vsnprintf gives; a format with other conversions (%s, %p, %n, *, %1$...), or with more
// arguments than a slot keeps, is formatted at once as diag() does.
void diagDeferred(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One number a deferred message keeps: an int's value in i, a double in d.
union DiagKeptValue {
    long long i;
    double d;
};

// A string literal whose conversions match the values after it, checked at compile time: "%i" or
// "%d" for an int, "%f" for a double, "%%" for a percent sign, nothing else; at most eight values.
template <class... Values>
struct DiagKeptFormat {
    static_assert(((std::is_same_v<Values, int> || std::is_same_v<Values, double>) && ...),
                  "kept values are ints and doubles");
    static_assert(sizeof...(Values) <= 8, "a message keeps at most eight values");

    consteval DiagKeptFormat(const char* format) : text(format) {
        constexpr bool isInt[] = {std::is_same_v<Values, int>..., false};
        std::size_t n = 0;
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p != '%') continue;
            ++p;
            if (*p == '%') continue;
            const bool intConversion = *p == 'i' || *p == 'd';
            if (n == sizeof...(Values) || !(isInt[n] ? intConversion : *p == 'f'))
                throw "a conversion does not match its value";
            ++n;
        }
        if (n != sizeof...(Values)) throw "more values than conversions";
    }
    const char* text;
};

// Posts a message of a checked format and its values as they are: the calling thread stores them
// without reading the format, which drain() formats with the text vsnprintf gives.
void diagKeptValues(const char* format, const DiagKeptValue* values, std::size_t count);

template <class... Values>
void diagKept(std::type_identity_t<DiagKeptFormat<Values...>> format, Values... values) {
    const DiagKeptValue kept[] = {DiagKeptValue{.d = 0.0}, [](auto v) {
                                      DiagKeptValue k;
                                      if constexpr (std::is_same_v<decltype(v), int>) k.i = v;
                                      else k.d = v;
                                      return k;
                                  }(values)...};
    diagKeptValues(format.text, kept + 1, sizeof...(Values));
}

class Diagnostics {
public:
    using Sink = std::function<void(const std::string& text)>;

    static constexpr std::size_t kSlots = 1024;
    static constexpr std::size_t kSlotBytes = 240;
    // A longer message spans several slots; past this it is cut, keeping its final line feed.
    static constexpr std::size_t kLongestMessage = 4608;

    // Writes every pending message to the sink (stderr unless set) in posting order; on stderr
    // each message ends its line. Returns how many messages were written. One drainer at a time.
    static std::size_t drain();
    // Replaces the sink; an empty function restores stderr. Returns the previous sink.
    static Sink setSink(Sink sink);
    // Messages lost because the ring was full since the last call.
    static std::size_t takeDropped();
    // Starts a background thread that drains until exit: every 20 ms while lines come, less
    // often (up to 320 ms) while none do.
    static void startDrainThread();
};

}  // namespace plat

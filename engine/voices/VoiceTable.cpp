/*
 * Maps a voice's name to a function that builds an instrument playing it. One template does the
 * building, and each row of a constant table binds it to one voice class, so listing or searching
 * the table constructs nothing. A caller takes a row from voiceTable() or findVoice() and calls
 * its build, which makes a new instrument each time.
 */
#include "engine/voices/VoiceTable.h"

#include "engine/voices/QXDravikVoice.h"
#include "engine/voices/QXFendral.h"
#include "engine/voices/QXLunekVoice.h"
#include "engine/voices/QXOstrelVoice.h"
#include "engine/voices/QXTibbetVoice.h"
#include "engine/voices/QXVantorVoice.h"

#include <array>
#include <string>

namespace {

template <typename Voice>
std::shared_ptr<QXDSPInstrument> voiceTableInstrument(float sampleRate, int maxFrames, std::string_view key,
                                                 std::string_view name) {
    auto instrument = std::make_shared<QXDSPInstrument>(sampleRate);
    instrument->key = std::string(key);
    instrument->name = std::string(name);
    // The voice class enters only here, as a template argument; the steps above are the same for
    // every row.
    instrument->initWithNumberOfVoices<Voice>(kVoiceTableVoices, sampleRate, maxFrames, kVoiceTableGroups);
    return instrument;
}

// The lambdas capture nothing, so they convert to the plain function pointer in build. A row
// states its name twice, once for the lookup and once as the instrument's key, and the two must
// agree. The 6 must match the rows: a missing row would leave an entry with an empty name and a
// null build.
constexpr std::array<QXVoiceEntry, 6> kVoiceEntries = {{
    {"fendral", "siren: a wavetable tone swept by two LFOs, gliding pitch and lowpass, touch-pad controllers",
     kVoiceTableGroups,
     [](float rate, int frames) { return voiceTableInstrument<QXFendral>(rate, frames, "fendral", "Fendral"); }},
    {"tibbet", "saw-to-pulse oscillator through a squared ADSR envelope, mod wheel to level",
     kVoiceTableGroups,
     [](float rate, int frames) { return voiceTableInstrument<QXTibbetVoice>(rate, frames, "tibbet", "Tibbet"); }},
    {"dravik", "four phase-distortion oscillators in two cross-modulated pairs, a 350-routing grid, drive and Derez",
     kVoiceTableGroups,
     [](float rate, int frames) { return voiceTableInstrument<QXDravikVoice>(rate, frames, "dravik", "Dravik"); }},
    {"ostrel", "two phase-distortion oscillators, ring modulation, a ladder-filter feedback path, soft-clip drive",
     kVoiceTableGroups,
     [](float rate, int frames) { return voiceTableInstrument<QXOstrelVoice>(rate, frames, "ostrel", "Ostrel"); }},
    {"lunek", "mono subtractive: saw-to-pulse wavetable with sub and noise, tanh, morphing state-variable filter, drive",
     kVoiceTableGroups,
     [](float rate, int frames) { return voiceTableInstrument<QXLunekVoice>(rate, frames, "lunek", "Lunek"); }},
    {"vantor", "expressive mono: saw-to-pulse wavetable, morphing filter, pressure and slide depths everywhere, drive",
     kVoiceTableGroups,
     [](float rate, int frames) { return voiceTableInstrument<QXVantorVoice>(rate, frames, "vantor", "Vantor"); }},
}};

}  // namespace

std::span<const QXVoiceEntry> voiceTable() { return kVoiceEntries; }

// Exact, case-sensitive match: "lunek" finds its row, "Lunek" gives null. The pointer is into the
// static table, so it stays valid and is not the caller's to free.
const QXVoiceEntry* findVoice(std::string_view name) {
    for (const QXVoiceEntry& entry : kVoiceEntries)
        if (entry.name == name) return &entry;
    return nullptr;
}

/*
 * Turns the text of instrument settings into writes on a QXDSPInstrument. One table of member
 * pointers, kGlobals, serves both the lookup by identifier and the full listing, so a parameter
 * absent from it can be neither set nor listed here. A sequencer row is handled in two steps:
 * parseSeqRow checks the text without an instrument, and applySeqRow checks the request again
 * against the instrument's own sequencer before writing. Functions that can fail return an error
 * text, and an empty optional means success.
 */
#include "tools/render/InstrumentSettings.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/core/SequencerState.h"
#include "tools/render/QuotedText.h"

#include <charconv>
#include <cmath>
#include <vector>
#include <cstdio>

namespace render {

namespace {

using Member = QXDSPParameter QXDSPInstrument::*;

// Every global parameter of the instrument, published or not.
constexpr Member kGlobals[] = {
    &QXDSPInstrument::volume,           &QXDSPInstrument::pitchbendRange,     &QXDSPInstrument::modwheelAmount,
    &QXDSPInstrument::voiceMode,        &QXDSPInstrument::voiceNumber,        &QXDSPInstrument::voiceDetune,
    &QXDSPInstrument::midiMode,         &QXDSPInstrument::midiChannel,        &QXDSPInstrument::aftertouchAmount,
    &QXDSPInstrument::slideAmount,      &QXDSPInstrument::glideAmount,        &QXDSPInstrument::outputSaturation,
    &QXDSPInstrument::outputDistortion, &QXDSPInstrument::outputDistortionTone, &QXDSPInstrument::legato,
    &QXDSPInstrument::panSpread,        &QXDSPInstrument::arpEnabled,         &QXDSPInstrument::arpMode,
    &QXDSPInstrument::arpClockDivision, &QXDSPInstrument::arpRange,           &QXDSPInstrument::arpGateLength,
    &QXDSPInstrument::arpLatch,         &QXDSPInstrument::controlA,           &QXDSPInstrument::controlB,
    &QXDSPInstrument::controlC,         &QXDSPInstrument::controlX,           &QXDSPInstrument::controlY,
    &QXDSPInstrument::seqEnabled,       &QXDSPInstrument::seqMode,            &QXDSPInstrument::seqClockDivision,
    &QXDSPInstrument::seqRange,         &QXDSPInstrument::seqGateLength,      &QXDSPInstrument::seqScale,
    &QXDSPInstrument::seqRoot,          &QXDSPInstrument::seqKeyTranspose,    &QXDSPInstrument::seqVariation,
    &QXDSPInstrument::seqVariationType, &QXDSPInstrument::pitchbendRangeUp,   &QXDSPInstrument::pitchbendRangeDown,
};

// Six significant digits without trailing zeros, for the limits in error texts: 0.5 gives "0.5"
// and 12 gives "12".
std::string instrumentSettingsNumber(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// The end check refuses text that merely starts with a number: "12x" stops at the x. from_chars
// also refuses leading spaces and a plus sign, and reports a number too large for int through ec.
// A failed call may still have changed out, as "12x" leaves 12 there.
bool wholeNumber(std::string_view text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Fills a local request and copies it to out only after the last step has passed, so an error
// leaves out as it was.
std::optional<std::string> parseSeqRow(std::string_view text, SeqRowRequest& out) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return "--seq-row: " + quotedText(text) + " is not N=V1,...,V8";
    SeqRowRequest request;
    // The sign is accepted by wholeNumber, so "-1" reads as a number and has to be refused by the
    // range test.
    if (!wholeNumber(text.substr(0, equals), request.row) || request.row < 0 || request.row >= SeqRowRequest::kRows)
        return "--seq-row: row " + quotedText(text.substr(0, equals)) + " is not 0 to 3";
    std::string_view rest = text.substr(equals + 1);
    for (int step = 0; step < SeqRowRequest::kSteps; ++step) {
        const std::size_t comma = rest.find(',');
        // For the last item comma is npos, and substr then takes all that remains.
        const std::string_view item = rest.substr(0, comma);
        const auto s = static_cast<std::size_t>(step);
        // Only row 0 has steps without gate. In rows 1 to 3 a "-" falls through to the number test
        // and is refused there.
        if (item == "-" && request.row == 0) {
            request.values[s] = 0;
            request.gates[s] = false;
        } else if (!wholeNumber(item, request.values[s]) || request.values[s] < 0 || request.values[s] > 127) {
            return "--seq-row " + std::to_string(request.row) + ": step " + std::to_string(step + 1) + " " +
                   quotedText(item) + " is not a whole number from 0 to 127" + (request.row == 0 ? " or '-'" : "");
        } else {
            // Set in every row, though applySeqRow reads the gates for row 0 alone.
            request.gates[s] = true;
        }
        const bool last = step + 1 == SeqRowRequest::kSteps;
        // A comma must follow each of the first seven items and must not follow the eighth.
        // "1=5,6,7" fails at its third item, which has no comma, and nine items fail at the
        // eighth, which still has one. This also makes the substr below valid, since comma is a
        // real position whenever the step is not the last.
        if (last != (comma == std::string_view::npos))
            return "--seq-row: " + quotedText(text) + " needs exactly 8 steps";
        if (!last) rest = rest.substr(comma + 1);
    }
    out = request;
    return std::nullopt;
}

// The pointers lead into the instrument itself, so they are valid only as long as it lives, and
// writing through them changes it. The order is that of kGlobals.
std::vector<QXDSPParameter*> instrumentParameters(QXDSPInstrument& instrument) {
    std::vector<QXDSPParameter*> all;
    for (const Member m : kGlobals) all.push_back(&(instrument.*m));
    return all;
}

// The result keeps a pointer to the parameter's own valueNames, so it must not outlive the
// parameter. The value is the one held at the time of the call.
ParameterText parameterText(const QXDSPParameter& p) {
    ParameterText text;
    text.identifier = p.identifier;
    text.displayName = p.name;
    text.minimum = p.minimum;
    text.maximum = p.maximum;
    text.value = p.value;
    text.unit = p.unit;
    text.names = &p.valueNames;
    return text;
}

QXDSPParameter* instrumentParameter(QXDSPInstrument& instrument, std::string_view identifier) {
    for (const Member m : kGlobals)
        if ((instrument.*m).identifier == identifier) return &(instrument.*m);
    return nullptr;
}

// Nothing is written until the name, the text and the range have all been accepted, so a refused
// setting leaves the instrument unchanged.
std::optional<std::string> applyInstrumentSetting(QXDSPInstrument& instrument, std::string_view name,
                                                  std::string_view text) {
    QXDSPParameter* p = instrumentParameter(instrument, name);
    if (!p) return "--instrument: the instrument has no parameter " + quotedText(name);
    const std::optional<float> read = parameterText(*p).valueFromText(text);
    if (!read) return "--instrument: " + quotedText(text) + " is not a value of " + std::string(name);
    const float value = *read;
    // Both limits are themselves allowed values.
    if (value < p->minimum || value > p->maximum)
        return "--instrument: " + std::string(name) + " " + std::string(text) + " is outside " + instrumentSettingsNumber(p->minimum) +
               " to " + instrumentSettingsNumber(p->maximum);
    // A published parameter goes the host's way (its side effects included); the others are set directly.
    if (instrument.parameterMap.count(p->address) && instrument.parameterMap.at(p->address) == p) {
        // Reached only when the map holds this very parameter at its address. Another parameter
        // registered under the same address would otherwise receive the value instead.
        instrument.setParameterValueForAddress(p->address, value);
        instrument.applyPendingChanges();
    } else {
        *p = value;
    }
    // The sequencer quantizes through the instrument's quantizer, which only the sequencer group brings.
    if (name.substr(0, 3) == "seq" && !instrument.quantizer) instrument.quantizer = std::make_unique<QXDSPMIDIQuantizer>();
    return std::nullopt;
}

std::optional<std::string> applySeqRow(QXDSPInstrument& instrument, const SeqRowRequest& request) {
    ::sequencerState& state = instrument.sequencerState;
    // parseSeqRow knows only its fixed limit of 4 rows, so the row is tested again against what
    // this instrument really has before it is used as an index.
    if (request.row < 0 || request.row >= state.numRows || !state.rows)
        return "--seq-row: the instrument's sequencer has no row " + std::to_string(request.row);
    sequencerRow& row = state.rows[request.row];
    if (row.numSteps < SeqRowRequest::kSteps || !row.steps)
        return "--seq-row: the instrument's sequencer rows hold fewer than 8 steps";
    // Steps past the eighth keep their contents when the instrument's row is longer.
    for (int s = 0; s < SeqRowRequest::kSteps; ++s) {
        sequencerStep& step = row.steps[s];
        step.note = request.values[static_cast<std::size_t>(s)];
        // A "-" step arrives as value 0 with gate false, so it stores note 0 and gate 0. Rows 1 to
        // 3 leave the gates they find.
        if (request.row == 0) step.gate = request.gates[static_cast<std::size_t>(s)] ? 1 : 0;
    }
    // Created only when there is none, so a quantizer already in place is kept.
    if (!instrument.quantizer) instrument.quantizer = std::make_unique<QXDSPMIDIQuantizer>();
    return std::nullopt;
}

}  // namespace render

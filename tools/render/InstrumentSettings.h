// Instrument settings of the render tool: --instrument NAME=VALUE writes any global parameter of
// the unit's instrument by identifier, the groups the product does not publish (arpeggiator,
// step sequencer) included; --seq-row N=V1,...,V8 fills a row of the instrument's step
// sequencer. Both apply before the render starts.
#pragma once

#include "tools/render/ParameterText.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QXDSPInstrument;
struct QXDSPParameter;

namespace render {

struct SeqRowRequest {
    static constexpr int kRows = 4;
    static constexpr int kSteps = 8;
    int row = 0;
    std::array<int, kSteps> values{};
    std::array<bool, kSteps> gates{};  // row 0: false for a "-" step
};

// "N=V1,...,V8": N from 0 to 3, eight whole numbers from 0 to 127; in row 0 "-" is a step
// without gate.
std::optional<std::string> parseSeqRow(std::string_view text, SeqRowRequest& out);

// The instrument's global parameter with that identifier, published or not; null when none.
QXDSPParameter* instrumentParameter(QXDSPInstrument& instrument, std::string_view identifier);
// Every global parameter of the instrument, published or not, in a fixed order.
std::vector<QXDSPParameter*> instrumentParameters(QXDSPInstrument& instrument);
// A DSP parameter as the render tool reads and lists its values.
ParameterText parameterText(const QXDSPParameter& parameter);

// Sets the parameter by identifier from a number or one of its value names ("UP/DWN", "1/16"),
// read as ParameterText reads them.
// Unknown names and values outside the parameter's range are errors.
std::optional<std::string> applyInstrumentSetting(QXDSPInstrument& instrument, std::string_view name,
                                                  std::string_view value);

// Writes the row into the instrument's sequencer state; row 0's gates from the request, other
// rows' values only.
std::optional<std::string> applySeqRow(QXDSPInstrument& instrument, const SeqRowRequest& request);

}  // namespace render

/*
 * Shows an audio unit's parameters as a check list and writes random values into the ticked ones.
 * setAudioUnit fills parameters from the unit's tree, less the excluded identifiers. The table
 * rows, the group buttons and selectAll all work on that list and record ticks as raw pointers in
 * enabledParameters. randomize then walks the ticks, scaling each draw by the amount knob and, for
 * continuous parameters, by the mode that setBase stored. The pointers lead into the unit's tree,
 * so audioUnit_ is held alongside them and the ticks are dropped when the unit changes.
 */
#include "ui/browsers/QXPresetRandomizerViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/controller/TraitCollection.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The three groups hold parameter identifiers, which preselect compares exactly, case included. A
// name the unit does not offer ticks nothing.
const std::vector<std::string> kRandomizerOscillators{"oscMainLevel",  "oscSubLevel", "oscNoiseLevel",  "oscPulseWidth",
                                                      "oscWave",       "oscSubOctave", "oscSubWave",    "filterCutoff",
                                                      "filterResonance", "filterMode"};
const std::vector<std::string> kRandomizerModulation{
    "oscEnvModAmount",    "oscLFOModAmount",        "oscPulsewidthLFOModAmount", "oscWaveLFOModAmount", "lfoAmount",
    "lfoFreq",            "filterEnvModAmount",     "filterLFOModeModAmount",    "filterQLFOAmount",    "env1Attack",
    "env1Decay",          "env1Sustain",            "env1Release",               "env2Attack",          "env2Decay",
    "env2Sustain",        "env2Release"};
const std::vector<std::string> kRandomizerEffects{"chorusBypass", "chorusMix",   "chorusModFreq", "chorusModAmount",
                                                  "reverbBypass", "reverbMix",   "reverbSize",    "reverbDecay",
                                                  "echoBypass",   "echoMix",     "echoTime",      "echoFeedback"};

bool randomizerOffersAll(const plat::Parameter&) { return true; }

// A draw of 0 .. n - 1 for a count that may have come from a bad range.
int randomizerDraw(double count) {
    // A NaN, infinite or below-one count becomes 1, so the modulo never divides by zero and the
    // draw is 0. The cap at 2147483647 keeps the cast to int in range. A count of 3.0 draws 0, 1
    // or 2.
    const int n = std::isfinite(count) && count >= 1.0 ? static_cast<int>(std::min(count, 2147483647.0)) : 1;
    return std::rand() % n;
}

}  // namespace

QXPresetRandomizerViewController::QXPresetRandomizerViewController() {
    setTitle("Randomizer");
    registerActionTable(this, {
        {"preselect:", &QXPresetRandomizerViewController::preselect},
        {"selectAll:", &QXPresetRandomizerViewController::selectAll},
        {"selectNone:", &QXPresetRandomizerViewController::selectNone},
        {"setBase:", &QXPresetRandomizerViewController::setBase},
        {"randomize:", &QXPresetRandomizerViewController::randomize},
    });
}

QXPresetRandomizerViewController::~QXPresetRandomizerViewController() {
    // The table is shared and may outlive this controller, yet viewDidLoad gave it raw pointers to
    // this object. Clearing both keeps later callbacks from reaching a destroyed controller.
    if (parameterTableView) {
        parameterTableView->setDataSource(nullptr);
        parameterTableView->setTableDelegate(nullptr);
    }
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. setAudioUnit copies it into excludedParameters, the member the filter really reads.
const std::vector<std::string>& QXPresetRandomizerViewController::excludedIdentifiers() {
    static const std::vector<std::string> excluded{
        "midiMode",  "pitchbendRange", "modwheelAmount", "voiceMode",    "voiceNumber",  "glideAmount", "slideAmount",
        "controlA",  "controlB",       "controlC",       "controlX",     "controlY",     "chorusSpread", "modShape",
        "inputVolume", "outputVolume", "echoRelative",   "highpass",     "voiceDetune",  "volume"};
    return excluded;
}

// Applies two filters: first the identifiers in excludedParameters, then keep, which therefore
// never sees an excluded parameter. Without a unit or a tree the result is empty.
std::vector<plat::Parameter*> QXPresetRandomizerViewController::offeredParameters(bool (*keep)(const plat::Parameter&)) const {
    std::vector<plat::Parameter*> out;
    if (!audioUnit_ || !audioUnit_->parameterTree()) return out;
    for (plat::Parameter* p : audioUnit_->parameterTree()->allParameters()) {
        if (std::find(excludedParameters.begin(), excludedParameters.end(), p->identifier()) != excludedParameters.end())
            continue;
        if (keep(*p)) out.push_back(p);
    }
    return out;
}

// Setting the same unit again rebuilds the list but keeps the ticks. The table is not reloaded
// here, so a list already on screen needs reloadTableView afterwards.
void QXPresetRandomizerViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    // Ticks point into the former unit's tree: a new unit starts with none.
    if (unit != audioUnit_) enabledParameters.clear();
    audioUnit_ = std::move(unit);
    // This has to come before offeredParameters, which reads excludedParameters, and after
    // audioUnit_ is stored, since the tree is taken from there.
    excludedParameters = excludedIdentifiers();
    parameters = offeredParameters(&randomizerOffersAll);
}

void QXPresetRandomizerViewController::viewDidLoad() {
    // The limits go in before the value they are to hold. randomize reads the knob's normalized
    // value, not this 0 to 100 number.
    if (amountKnob) {
        amountKnob->setMinValue(0);
        amountKnob->setMaxValue(100);
        amountKnob->setValue(50);
        amountKnob->setIncrement(2);
    }
    // Ticks made before the view loaded are dropped here, so the list opens with none.
    enabledParameters.clear();
    if (parameterTableView) {
        parameterTableView->setDataSource(this);
        parameterTableView->setTableDelegate(this);
    }
    reloadTableView();
}

void QXPresetRandomizerViewController::viewWillAppear(bool) { reloadTableView(); }

void QXPresetRandomizerViewController::reloadTableView() {
    if (parameterTableView) parameterTableView->reloadData();
}

// An override can hand other lists to groupFromLists and keep the same tag numbering.
std::vector<std::string> QXPresetRandomizerViewController::groupForTag(int tag) const {
    return groupFromLists(tag, kRandomizerOscillators, kRandomizerModulation, kRandomizerEffects);
}

std::vector<std::string> QXPresetRandomizerViewController::groupFromLists(int tag, const std::vector<std::string>& oscillators,
                                                                          const std::vector<std::string>& modulation,
                                                                          const std::vector<std::string>& effects) {
    // Appends the lists in the order given. With the lists above, tag 2 yields 10 + 17 = 27 names
    // and tag 4 adds the 12 effects for 39.
    auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
        std::vector<std::string> out;
        for (const auto* part : parts) out.insert(out.end(), part->begin(), part->end());
        return out;
    };
    switch (tag) {
        case 0: return oscillators;
        case 1: return modulation;
        case 2: return join({&oscillators, &modulation});
        case 3: return effects;
        case 4: return join({&oscillators, &modulation, &effects});
        default: return {};
    }
}

// Compares pointers, not identifiers, so the parameter must come from the same tree as the ticks.
bool QXPresetRandomizerViewController::isEnabled(const plat::Parameter* parameter) const {
    return std::find(enabledParameters.begin(), enabledParameters.end(), parameter) != enabledParameters.end();
}

// --- Actions ------------------------------------------------------------------------------------

void QXPresetRandomizerViewController::preselect(plat::Sender sender) {
    // A call without a view takes tag 5, which groupFromLists answers with an empty group, and an
    // empty group ticks every row.
    const int tag = sender.view ? sender.view->tag() : 5;
    const std::vector<std::string> group = groupForTag(tag);
    // Appends without clearing or skipping: a group pressed twice stands in the set twice.
    for (plat::Parameter* p : parameters)
        if (group.empty() || std::find(group.begin(), group.end(), p->identifier()) != group.end())
            enabledParameters.push_back(p);
    reloadTableView();
}

void QXPresetRandomizerViewController::selectAll(plat::Sender) {
    // Replaces the set instead of adding to it, so entries that preselect had put in twice are
    // gone afterwards.
    enabledParameters = parameters;
    reloadTableView();
}

void QXPresetRandomizerViewController::selectNone(plat::Sender) {
    enabledParameters.clear();
    reloadTableView();
}

void QXPresetRandomizerViewController::setBase(plat::Sender sender) {
    // All base buttons are deselected before the sender is selected; the other way round the
    // pressed button would lose its mark again.
    for (const auto& b : baseButtons)
        if (b) b->setSelected(false);
    if (auto* button = dynamic_cast<QXButton*>(sender.view)) button->setSelected(true);
    // The tag itself becomes the mode. randomize only tests it against kModeRelative, so 0 and any
    // other number mean a draw within the range.
    mode = sender.view ? sender.view->tag() : 0;
}

void QXPresetRandomizerViewController::randomize(plat::Sender) {
    // A parameter standing twice in the set is drawn twice: within the range the second draw
    // replaces the first, while relative steps add up.
    for (plat::Parameter* p : enabledParameters) {
        // Without a knob the amount is 0: every count below becomes 1 and every step 0, so a
        // relative draw leaves the value alone and the other cases write the minimum.
        const float amount = amountKnob ? static_cast<float>(amountKnob->normalizedValue()) : 0.0f;
        const float lo = p->minValue();
        const float hi = p->maxValue();
        const float span = hi - lo;
        switch (p->unit()) {
            // Counted from the minimum over the span, so every draw lands inside the range.
            case plat::ParameterUnit::Indexed:
                // With limits 0 and 8 and an amount of 0.5 the count is trunc(4) + 1 = 5, so 0 to
                // 4 can come up. The added 1 makes the top reachable: a full amount gives 9
                // values, 0 to 8.
                p->setValue(lo + static_cast<float>(randomizerDraw(std::trunc(static_cast<double>(span) * amount) + 1.0)));
                break;
            case plat::ParameterUnit::Boolean:
                // With limits 0 and 1 the count is trunc(amount + 1): 2 at a full amount, so both
                // states can come up, and 1 below it, which writes the minimum.
                p->setValue(lo + static_cast<float>(randomizerDraw(
                                     std::trunc(std::trunc(static_cast<double>(span)) * amount + 1.0))));
                break;
            default: {
                // f runs from 0 to 0.99 in hundredths, so a range of 0 to 10 at full amount gives
                // at most 9.9.
                const float f = static_cast<float>(std::rand() % 100) / 100.0f;
                float step = amount * f;
                if (mode == kModeRelative) {
                    // A second draw picks the direction. An amount of 0.5, an f of 0.4 and a span
                    // of 10 move the value by 2 up or down.
                    if (std::rand() % 2 != 0) step = -step;
                    p->setValue(p->value() + step * span);
                    // The value is read back after the write, so the limits are tested against
                    // what the parameter now holds.
                    const float now = p->value();
                    if (now < lo)
                        p->setValue(lo);
                    else if (now > hi)
                        p->setValue(hi);
                } else {
                    p->setValue(lo + step * span);
                }
                break;
            }
        }
    }
}

// --- Table ----------------------------------------------------------------------------------------

int QXPresetRandomizerViewController::numberOfRowsInSection(plat::TableView&, int) {
    return static_cast<int>(parameters.size());
}

std::optional<double> QXPresetRandomizerViewController::heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) {
    // The traits may leave the idiom unspecified; the device's own idiom decides then.
    plat::InterfaceIdiom idiom = traitCollection().userInterfaceIdiom;
    if (idiom == plat::InterfaceIdiom::unspecified) idiom = plat::TraitCollection::deviceIdiom();
    return idiom == plat::InterfaceIdiom::pad ? 32.0 : 24.0;
}

std::shared_ptr<plat::TableViewCell> QXPresetRandomizerViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                              plat::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, indexPath);
    // A row outside the list, as when parameters changed before the table reloaded, gets the
    // dequeued cell as it is instead of a read past the end.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= parameters.size()) return cell;
    const plat::Parameter* p = parameters[static_cast<std::size_t>(indexPath.row)];
    cell->textLabel()->setText(p->displayName());
    // The accessory is the only sign of a tick; selection is not drawn, because a tap toggles the
    // row and is deselected at once.
    cell->setAccessoryType(isEnabled(p) ? plat::TableViewCellAccessory::checkmark : plat::TableViewCellAccessory::none);
    cell->setSelectionStyle(plat::TableViewCellSelectionStyle::none);
    return cell;
}

void QXPresetRandomizerViewController::didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) {
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= parameters.size()) return;
    plat::Parameter* p = parameters[static_cast<std::size_t>(indexPath.row)];
    // Unticking removes every entry of the parameter, so one tap clears it even if preselect had
    // added it twice.
    if (isEnabled(p))
        enabledParameters.erase(std::remove(enabledParameters.begin(), enabledParameters.end(), p), enabledParameters.end());
    else
        enabledParameters.push_back(p);
    // The selection serves only as the tap. It is lifted again, and just this row is redrawn to
    // show its new mark.
    table.deselectRowAtIndexPath(indexPath, false);
    table.reloadRowsAtIndexPaths({indexPath}, plat::TableViewRowAnimation::none);
}

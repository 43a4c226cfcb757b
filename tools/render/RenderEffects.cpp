/*
 * Turns effect requests given as text into a chain of audio processors and runs that chain over
 * stereo buffers in place. A static table ties each effect name to its settings, their ranges and
 * defaults, and a factory for a small adapter class around an engine effect. Parsing checks a
 * request against the table, and building then makes each adapter, writes the table's defaults and
 * lays the requested values over them. Adapters ignore setting names they do not know, so the
 * names in the table and in the adapters have to agree.
 */
#include "tools/render/RenderEffects.h"

#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXStateVariableFilter.h"
#include "engine/blocks/QXToneStack.h"
#include "engine/effects/QXBasicChorus.h"
#include "engine/effects/QXBitcrusher.h"
#include "engine/effects/QXDigiVerb.h"
#include "engine/effects/QXEQEffect.h"
#include "engine/effects/QXSpectrumAnalyzer.h"
#include "engine/effects/QXSpringVerb.h"
#include "engine/effects/QXDigiDelay.h"
#include "engine/effects/QXDigiPhaser.h"
#include "engine/effects/QXTimeModEffects.h"
#include "engine/effects/QXVAChorus.h"
#include "engine/effects/QXVADelay.h"
#include "platform/dsp/MultiBiquadCascade.h"
#include "platform/runtime/DenormalGuard.h"
#include "tools/render/QuotedText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace render {

namespace {

// A mono filter run once per channel, each with its own state.
template <typename Filter>
class DualMonoFilter : public RenderEffect {
public:
    // Both filters are constructed with the address of the same counter. The scratch buffer is
    // sized to maxFrames once here, so that run needs no allocation.
    DualMonoFilter(float sampleRate, int maxFrames)
        : left_(sampleRate, &counter_), right_(sampleRate, &counter_), scratch_(static_cast<std::size_t>(maxFrames)) {}

    // Writes the same value to both channels. Overload resolution on the filter type picks the
    // matching apply, so another Filter type needs an apply overload of its own.
    void set(std::string_view setting, float value) override {
        for (Filter* f : {&left_, &right_}) apply(*f, setting, value);
    }
    // Works in pieces no longer than the scratch buffer, so a call may be longer than the
    // maxFrames given at construction. With a scratch of 512 and 1200 frames the pieces are 512,
    // 512 and 176. An empty scratch buffer leaves the audio as it was, because the loop condition
    // fails before the first piece.
    void run(float* left, float* right, int frames, double) override {
        const int chunk = static_cast<int>(scratch_.size());
        for (int offset = 0; offset < frames && chunk > 0; offset += chunk) {
            const int n = std::min(chunk, frames - offset);
            // Input and output are the same address, so the channel is filtered in place. Both
            // channels can share the scratch buffer because they run one after the other and
            // nothing reads it afterwards.
            left_.runFilter(left + offset, nullptr, left + offset, scratch_.data(), n);
            right_.runFilter(right + offset, nullptr, right + offset, scratch_.data(), n);
        }
    }

private:
    // Compares the name with each member in turn; a name that matches none changes nothing and
    // reports nothing.
    static void apply(QXMoogFilter& f, std::string_view setting, float value) {
        if (setting == "filterCutoff") f.filterCutoff = value;
        if (setting == "filterResonance") f.filterResonance = value;
        if (setting == "filterMode") f.filterMode = value;
        if (setting == "outputLevel") f.outputLevel = value;
    }
    // Takes the cutoff in Hz like the other filters, but this filter stores a coefficient. The
    // conversion depends on the sample rate, which is read from the filter itself, so the filter
    // has to be constructed with the render's rate.
    static void apply(QXStateVariableFilter& f, std::string_view setting, float value) {
        if (setting == "filterCutoff")
            f.filterCutoff = QXStateVariableFilter::coefficientForFrequency(value, f.sampleRate);
        if (setting == "filterResonance") f.filterResonance = value;
    }

    // Declared before the filters, so it is initialised before their constructors receive its
    // address and is still there when they are destroyed. Keep this order.
    int counter_ = 0;
    Filter left_;
    Filter right_;
    std::vector<float> scratch_;  // the second output the filters write
};

// Adapter for a filter that takes left and right in one call, so one instance serves both channels
// and no scratch buffer is needed. The block length in the constructor is unused and is there only
// to give the signature the factory calls.
class SEMEffect : public RenderEffect {
public:
    SEMEffect(float sampleRate, int) : filter_(sampleRate, &counter_) {}
    void set(std::string_view setting, float value) override {
        if (setting == "filterCutoff") filter_.filterCutoff = value;
        if (setting == "filterResonance") filter_.filterResonance = value;
        if (setting == "filterMode") filter_.filterMode = value;
    }
    void run(float* left, float* right, int frames, double) override {
        filter_.runFilter(left, right, left, right, frames);
    }

private:
    // Has to stay above the filter, which is constructed with its address.
    int counter_ = 0;
    QXSEMFilter filter_;
};

// Adapter for the tone stack, whose three controls are set together and whose coefficients are
// then handed on to the object that filters with them.
class ToneStackEffect : public RenderEffect {
public:
    ToneStackEffect(float sampleRate, int) : stack_(sampleRate) {}
    void set(std::string_view setting, float value) override {
        // setControls takes all three values at once, so the current ones are read first and only
        // the named one is replaced. Setting treble to 0.8 on a stack at 0.5, 0.5, 0.5 therefore
        // passes 0.5, 0.5, 0.8.
        float bass = stack_.bass, mid = stack_.mid, treble = stack_.treble;
        if (setting == "bass") bass = value;
        if (setting == "mid") mid = value;
        if (setting == "treble") treble = value;
        stack_.setControls(bass, mid, treble);
        // Has to follow setControls, so that the coefficients handed over belong to the new
        // controls. The two zeros start at the first section and first channel, and the counts
        // cover all of them.
        stack_.setup->setCoefficients(stack_.coefficients.data(), 0, 0, stack_.numSections, stack_.numChannels);
    }
    void run(float* left, float* right, int frames, double) override {
        stack_.runFilter(left, right, left, right, frames);
    }

private:
    QXToneStack stack_;
};

// A library effect whose settings are its parameters, written by address as a host writes them.
template <typename Effect>
class ParameterEffect : public RenderEffect {
public:
    // Prepares inside the constructor, so the effect is ready before EffectChain::build writes the
    // first setting.
    ParameterEffect(float sampleRate, int maxFrames) : effect_(sampleRate) { effect_.prepare(sampleRate, maxFrames); }
    // Looks the parameter up by its identifier and then writes through its address. An identifier
    // the effect does not have gives a null pointer and the value is dropped without a message, so
    // a misspelt table entry shows only as a setting without effect.
    void set(std::string_view setting, float value) override {
        if (QXDSPParameter* p = effect_.parameterForIdentifier(std::string(setting)))
            effect_.setParameterValueForAddress(p->address, value);
    }
    void run(float* left, float* right, int frames, double tempo) override {
        effect_.runEffect(left, right, left, right, frames, static_cast<float>(tempo));
    }

private:
    Effect effect_;
};

// Adapter for the delay, whose settings are plain members. The setting names are those of the
// table and differ from the member in one case: mix is stored in mixAmount.
class DigiDelayEffect : public RenderEffect {
public:
    DigiDelayEffect(float sampleRate, int maxFrames) : delay_(sampleRate) { delay_.prepare(sampleRate, maxFrames); }
    void set(std::string_view setting, float value) override {
        if (setting == "time") delay_.time = value;
        if (setting == "feedback") delay_.feedback = value;
        if (setting == "mix") delay_.mixAmount = value;
        if (setting == "spread") delay_.spread = value;
        if (setting == "modDepth") delay_.modDepth = value;
        if (setting == "modRate") delay_.modRate = value;
        if (setting == "modFeedback") delay_.modFeedback = value;
        // The cast drops the fraction, so 2.7 selects type 2. The program and sync division
        // settings below are cut the same way.
        if (setting == "modType") delay_.modType = static_cast<int>(value);
        if (setting == "program") delay_.program = static_cast<int>(value);
        // Switches arrive as floats from 0 to 1 and turn on from 0.5 upward; delayOff uses the
        // same threshold.
        if (setting == "tempoSync") delay_.tempoSync = value >= 0.5f;
        if (setting == "syncDivision") delay_.syncDivision = static_cast<int>(value);
        if (setting == "delayOff") delay_.delayOff = value >= 0.5f;
        if (setting == "lowPassCutoff") delay_.lowPassCutoff = value;
        if (setting == "highPassCutoff") delay_.highPassCutoff = value;
    }
    void run(float* left, float* right, int frames, double tempo) override {
        delay_.runEffect(left, right, left, right, frames, static_cast<float>(tempo));
    }

private:
    QXDigiDelay delay_;
};

// Adapter for the phaser. It has no prepare step here and takes only the sample rate, so the block
// length is ignored. As in the delay, the mix setting goes to mixAmount.
class PhaserEffect : public RenderEffect {
public:
    PhaserEffect(float sampleRate, int) : phaser_(sampleRate) {}
    void set(std::string_view setting, float value) override {
        if (setting == "mix") phaser_.mixAmount = value;
        if (setting == "feedback") phaser_.feedback = value;
        if (setting == "depth") phaser_.depth = value;
        if (setting == "rate") phaser_.rate = value;
    }
    void run(float* left, float* right, int frames, double tempo) override {
        phaser_.runEffect(left, right, left, right, frames, static_cast<float>(tempo));
    }

private:
    QXDigiPhaser phaser_;
};

// The digital reverb: its settings are members; prepared first, because preparing sets the
// algorithm back to 0.
class DigiVerbEffect : public RenderEffect {
public:
    DigiVerbEffect(float sampleRate, int maxFrames) : verb_(sampleRate) { verb_.prepare(sampleRate, maxFrames); }
    void set(std::string_view setting, float value) override {
        // The fraction is dropped, not rounded: 7.9 selects algorithm 7.
        if (setting == "algorithm") verb_.algorithm = static_cast<int>(value);
        if (setting == "highShelfFrequency") verb_.highShelfFrequency = value;
        if (setting == "diffusion") verb_.diffusion = value;
        if (setting == "decay") verb_.decay = value;
        if (setting == "preDelay") verb_.preDelay = value;
        if (setting == "damping") verb_.damping = value;
        if (setting == "size") verb_.size = value;
        if (setting == "mixAmount") verb_.mixAmount = value;
        if (setting == "width") verb_.width = value;
        if (setting == "modDepth") verb_.modDepth = value;
        if (setting == "modRate") verb_.modRate = value;
        if (setting == "earlyLevel") verb_.earlyLevel = value;
        if (setting == "reverbLevel") verb_.reverbLevel = value;
        if (setting == "dryLevel") verb_.dryLevel = value;
        if (setting == "lowShelfGain") verb_.lowShelfGain = value;
        if (setting == "highShelfGain") verb_.highShelfGain = value;
    }
    void run(float* left, float* right, int frames, double tempo) override {
        verb_.runEffect(left, right, left, right, frames, static_cast<float>(tempo));
    }

private:
    QXDigiVerb verb_;
};

// Passes the audio and analyses the left channel; its last analysis is reported when the render
// ends (the chain is released).
class AnalyzerEffect : public RenderEffect {
public:
    // Starts at an FFT size of 1024, the same as the table's default for fftSize. The callback
    // keeps a raw pointer to this object, so the object must stay where it was made. It does,
    // because the factory puts it on the heap and moving a chain moves only the owning pointers.
    AnalyzerEffect(float sampleRate, int) : analyzer_(sampleRate, 1024, 4) {
        // The lambda captures nothing and gets the effect back through its last argument. It
        // ignores the analysis data and only counts the call; the destructor reads the results
        // from the analyzer.
        analyzer_.setDataCallback([](const float*, int, void* self) { ++static_cast<AnalyzerEffect*>(self)->analyses_; },
                                  this);
    }
    // Reports to stderr on destruction. The count is tested first, so a render too short for any
    // analysis is told apart from one whose last analysis found no peak.
    ~AnalyzerEffect() override {
        if (analyses_ == 0)
            std::fprintf(stderr, "analyzer: nothing analysed (the render is shorter than the FFT size, %d frames)\n",
                         analyzer_.fftSize);
        else if (analyzer_.binCount == 0)
            std::fprintf(stderr, "analyzer: no peak (the last %d frames analysed are silent)\n", analyzer_.fftSize);
        else
            std::fprintf(stderr, "analyzer: last peak %.1f Hz (bin %d of %d)\n",
                         static_cast<double>(analyzer_.peakFrequency), analyzer_.peakBin, analyzer_.halfSize);
    }
    void set(std::string_view setting, float value) override {
        // The table refuses the sizes the analyzer does not take before the effect is made.
        if (setting == "fftSize") analyzer_.setupFFT(static_cast<int>(value));
    }
    void run(float* left, float* right, int frames, double tempo) override {
        analyzer_.runEffect(left, right, left, right, frames, static_cast<float>(tempo));
    }

    // A power of two the analyzer's window holds.
    static std::string refusesSize(float value) {
        // The table's range check runs before this one in parseEffect, so the value fits the
        // integer. Comparing the cast back with the value refuses fractions such as 2.5. A power
        // of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 & 999 is
        // 992. The lower bound is needed because 0 and 1 would pass that bit test.
        const auto size = static_cast<long long>(value);
        const bool powerOfTwo = static_cast<float>(size) == value && size >= 2 &&
                                size <= QXSpectrumAnalyzer::kMaxSize && (size & (size - 1)) == 0;
        // An empty text means the size is accepted; parseEffect puts any other text into its error
        // message.
        return powerOfTwo ? std::string() : "the analyzer takes a power of two (2, 4, 8, ... 32768)";
    }

private:
    QXSpectrumAnalyzer analyzer_;
    long long analyses_ = 0;
};

// Gives each adapter a factory with one common signature, so its address can stand in the table.
// An adapter must therefore be constructible from a sample rate and a block length, even if it
// ignores the second.
template <typename Effect>
std::unique_ptr<RenderEffect> make(float sampleRate, int maxFrames) {
    return std::make_unique<Effect>(sampleRate, maxFrames);
}


// Formats a limit for an error message with up to six significant digits and no trailing zeros, so
// 0.95f reads 0.95 and 20000 reads 20000.
std::string renderEffectsNumber(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

// Built on the first call and kept until the program ends, so pointers and references to its
// entries stay valid. A row holds the name, the help text, the settings and the factory; a setting
// holds its name, minimum, maximum, default, help and, where needed, a function that can refuse a
// value in range. To add a setting, also handle its name in the adapter. Defaults are written
// without the checks parseEffect applies, so keep each one inside its own range.
const std::vector<EffectSpec>& effectTable() {
    static const std::vector<EffectSpec> table = {
        {"ladder",
         "four-stage ladder filter, 24 dB low-pass, high-pass or band-pass, per channel",
         {{"filterCutoff", 25.0f, 20000.0f, 1000.0f, "cutoff in Hz"},
          {"filterResonance", 0.0f, 1.0f, 0.3f, "resonance, self-oscillating at 1"},
          {"filterMode", 0.0f, 1.0f, 0.0f, "0 low-pass, 0.5 high-pass, 1 band-pass"},
          {"outputLevel", 0.0f, 4.0f, 1.0f, "output gain"}},
         &make<DualMonoFilter<QXMoogFilter>>},
        {"sem",
         "stereo state-variable filter morphing low-pass, high-pass, band-pass",
         {{"filterCutoff", 25.0f, 20000.0f, 1000.0f, "cutoff in Hz"},
          {"filterResonance", 0.0f, 1.0f, 0.2f, "resonance, Q 0.5 to 25.5"},
          {"filterMode", 0.0f, 2.0f, 0.0f, "0 low-pass, 1 high-pass, 2 band-pass, crossfading"}},
         &make<SEMEffect>},
        {"svf",
         "classic state-variable low-pass, per channel",
         {{"filterCutoff", 25.0f, 20000.0f, 1000.0f, "cutoff in Hz (up to a sixth of the rate)"},
          {"filterResonance", 0.0f, 1.0f, 0.2f, "resonance"}},
         &make<DualMonoFilter<QXStateVariableFilter>>},
        {"tonestack",
         "passive bass, mid and treble tone stack",
         {{"bass", 0.0f, 1.0f, 0.5f, "bass control"},
          {"mid", 0.0f, 1.0f, 0.5f, "mid control"},
          {"treble", 0.0f, 1.0f, 0.5f, "treble control"}},
         &make<ToneStackEffect>},
        {"digidelay",
         "stereo delay with a filter stage and a modulation stage in an order chosen by the program",
         {{"time", 0.0f, 9000.0f, 250.0f, "ms; with tempoSync the power of 2 of the sync unit (0 to 8)"},
          {"feedback", 0.0f, 0.95f, 0.25f, "feedback gain"},
          {"mix", 0.0f, 1.0f, 0.5f, "wet share"},
          {"spread", -10.0f, 10.0f, 0.0f, "left/right offset in units of 50 ms"},
          {"modDepth", 0.0f, 1.0f, 0.0f, "modulation depth"},
          {"modRate", 0.0f, 20.0f, 1.0f, "modulation rate in Hz"},
          {"modFeedback", 0.0f, 0.95f, 0.0f, "feedback of modulation types 2, 4 and 6"},
          {"modType", 0.0f, 6.0f, 0.0f, "0 chorus, 1 vibrato, 2 flanger, 3 tremolo, 4 phaser, 5 mono tremolo, 6 echo"},
          {"program", 0.0f, 2.0f, 1.0f, "0 mod, filter, delay; 1 filter, delay, mod; 2 no modulation"},
          {"tempoSync", 0.0f, 1.0f, 0.0f, "1 follows the tempo"},
          {"syncDivision", 0.0f, 2.0f, 0.0f, "0 sixteenth, 1 dotted sixteenth, 2 sixteenth triplet"},
          {"delayOff", 0.0f, 1.0f, 0.0f, "1 skips the delay stage"},
          {"lowPassCutoff", 10.0f, 20000.0f, 20000.0f, "Hz"},
          {"highPassCutoff", 0.0f, 20000.0f, 10.0f, "Hz"}},
         &make<DigiDelayEffect>},
        {"vadelay",
         "tape echo with wow, flutter, hum and hiss; bucket-brigade and vintage digital programs",
         {{"mix", 0.0f, 100.0f, 50.0f, "wet share in percent"},
          {"program", 0.0f, 3.0f, 1.0f, "0 Analog, 1 Tape, 2 VintageDigital, 3 silent"},
          {"time", 20.0f, 1000.0f, 250.0f, "ms"},
          {"feedback", 0.0f, 100.0f, 40.0f, "percent"},
          {"spread", 0.0f, 100.0f, 0.0f, "left/right offset, 100 is 5 s"},
          {"tempoSync", 0.0f, 1.0f, 0.0f, "1 follows the tempo"},
          {"oversample", 0.0f, 1.0f, 0.0f, "1 runs eight times oversampled"}},
         &make<ParameterEffect<QXVADelay>>},
        {"phaser",
         "stereo four-stage phaser with feedback",
         {{"mix", 0.0f, 1.0f, 0.5f, "wet share"},
          {"feedback", 0.0f, 0.95f, 0.0f, "feedback around the stages"},
          {"depth", 0.0f, 1.0f, 0.0f, "sweep depth"},
          {"rate", 0.0f, 10.0f, 0.2f, "LFO rate in Hz"}},
         &make<PhaserEffect>},
        {"timemod",
         "chorus, flanger, six-stage phaser, tremolo or vibrato on one cosine LFO",
         {{"timeModType", 0.0f, 5.0f, 0.0f, "0 chorus, 1 flanger, 2 phaser, 3 and 5 tremolo, 4 vibrato"},
          {"timeModMix", 0.0f, 100.0f, 50.0f, "wet share in percent"},
          {"timeModDepth", 0.0f, 1.0f, 0.5f, "modulation depth"},
          {"timeModRate", 0.01f, 10.0f, 0.5f, "LFO rate in Hz"},
          {"timeModFeedback", 0.0f, 100.0f, 0.0f, "flanger and phaser feedback in percent"},
          {"timeModStereoPhase", 0.0f, 1.0f, 0.0f, "right LFO phase offset, 1 is opposite"}},
         &make<ParameterEffect<QXTimeModEffects>>},
        {"chorus",
         "single-stage stereo chorus with sine or random modulation",
         {{"chorusMix", 0.0f, 100.0f, 50.0f, "wet share in percent"},
          {"chorusSpread", 0.0f, 100.0f, 75.0f, "left/right LFO spread in percent"},
          {"chorusModFreq", 0.1f, 5.0f, 0.25f, "LFO rate in Hz"},
          {"chorusModAmount", 0.0f, 100.0f, 25.0f, "modulation amount in percent"},
          {"chorusModShape", 0.0f, 1.0f, 0.0f, "0 sine, 1 noise"},
          {"inputVolume", 0.0f, 100.0f, 100.0f, "percent"},
          {"outputVolume", 0.0f, 100.0f, 100.0f, "percent"}},
         &make<ParameterEffect<QXBasicChorus>>},
        {"vachorus",
         "stereo chorus: bucket-brigade, digital or vintage digital, one to three stages, band gains and shelves",
         {{"program", 0.0f, 3.0f, 1.0f, "0 Analog, 1 Digital, 2 VintageDigital, 3 second bucket-brigade model"},
          {"chorusMix", 0.0f, 100.0f, 50.0f, "wet share in percent"},
          {"spread", 0.0f, 100.0f, 50.0f, "left/right LFO spread in percent"},
          {"modFreq", 0.1f, 5.0f, 0.25f, "LFO rate in Hz"},
          {"modAmount", 0.0f, 100.0f, 25.0f, "modulation amount in percent"},
          {"modShape", 0.0f, 1.0f, 0.0f, "0 sine, 1 noise"},
          {"modRouting", 0.0f, 1.0f, 0.0f, "0 serial, 1 parallel"},
          {"numStages", 0.0f, 2.0f, 0.0f, "0 to 2: one to three stages"},
          {"shape", -1.0f, 1.0f, 0.0f, "cross-feed amount"},
          {"animate", 0.0f, 1.0f, 0.0f, "LFO-driven cross-feed"},
          {"minDelay", 0.0f, 150.0f, 25.0f, "base delay in tenths of a millisecond"},
          {"inGainLow", 0.0f, 1.0f, 1.0f, "gain below 1 kHz"},
          {"inGainMid", 0.0f, 1.0f, 1.0f, "gain from 1 to 5 kHz"},
          {"inGainHigh", 0.0f, 1.0f, 1.0f, "gain above 5 kHz"},
          {"lowShelf", -6.0f, 6.0f, 0.0f, "dB at 250 Hz"},
          {"highShelf", -6.0f, 6.0f, 0.0f, "dB"},
          {"inputVolume", 0.0f, 100.0f, 75.0f, "percent"},
          {"outputVolume", 0.0f, 100.0f, 75.0f, "percent"}},
         &make<ParameterEffect<QXVAChorus>>},
        {"bitcrusher",
         "driven bit-depth and sample-rate reduction",
         {{"bitReduction", 0.0f, 1.0f, 0.0f, "0 keeps 511 levels, 1 leaves three"},
          {"rateReduction", 0.0f, 1.0f, 0.0f, "0 every sample, 1 holds each value for 129"},
          {"drive", 0.0f, 1.0f, 0.2f, "tanh drive, 0.2 is unity"}},
         &make<ParameterEffect<QXBitcrusher>>},
        {"eq",
         "three-band equaliser: low shelf at 250 Hz, peak at 1 kHz, high shelf at 4 kHz",
         {{"eqLowGain", -24.0f, 24.0f, 0.0f, "dB"},
          {"eqMidGain", -24.0f, 24.0f, 0.0f, "dB"},
          {"eqHighGain", -24.0f, 24.0f, 0.0f, "dB"}},
         &make<ParameterEffect<QXEQEffect>>},
        {"springverb",
         "block-based spring reverb: a hundred allpasses recirculating from block to block",
         {{"springMix", 0.0f, 100.0f, 30.0f, "wet share in percent"},
          {"springFeedback", 0.0f, 100.0f, 70.0f, "recirculation in percent"},
          {"springGain", 0.0f, 100.0f, 100.0f, "stage gain in percent"}},
         &make<ParameterEffect<QXSpringVerb>>},
        {"digiverb",
         "nine-algorithm reverb: plate, rooms, chorus and tremolo rooms, half-rate room, spring, echo room, resonator",
         {{"algorithm", 0.0f, 8.0f, 0.0f,
           "0 plate, 1 room, 2 chorus room, 3 tremolo room, 4 half-rate room, 5 spring, 6 echo room, 7 resonator, "
           "8 mono room"},
          {"highShelfFrequency", 0.0f, 20000.0f, 500.0f, "high shelf frequency value in Hz"},
          {"diffusion", 0.0f, 1.0f, 0.5f, "allpass gains, plate diffusion, echo and spring feedback"},
          {"decay", 0.0f, 1.0f, 0.5f, "decay amount"},
          {"preDelay", 0.0f, 1999.0f, 80.0f, "ms; 0.1 and less bypasses the pre-delay"},
          {"damping", 0.0f, 1.0f, 0.0f, "high-frequency damping"},
          {"size", 0.0f, 1.0f, 0.25f, "room size"},
          {"mixAmount", 0.0f, 1.0f, 0.5f, "wet share"},
          {"width", 0.0f, 1.0f, 0.0f, "stereo width of comb lengths and LFO phases"},
          {"modDepth", 0.0f, 1.0f, 0.0f, "modulation depth"},
          {"modRate", 0.0f, 10.0f, 0.2f, "modulation LFO rate in Hz"},
          {"earlyLevel", 0.0f, 2.0f, 1.0f, "early term in the wet sum (plate)"},
          {"reverbLevel", 0.0f, 2.0f, 1.0f, "reverb term in the wet sum"},
          {"dryLevel", 0.0f, 2.0f, 1.0f, "dry term"},
          {"lowShelfGain", -24.0f, 24.0f, 0.0f, "low shelf gain in dB"},
          {"highShelfGain", -24.0f, 24.0f, 0.0f, "high shelf gain in dB"}},
         &make<DigiVerbEffect>},
        {"analyzer",
         "passes the audio; prints the left channel's last peak frequency at the end (or that there was none)",
         {{"fftSize", 2.0f, 32768.0f, 1024.0f, "FFT size, a power of two", &AnalyzerEffect::refusesSize}},
         &make<AnalyzerEffect>},
    };
    return table;
}

// Compares names exactly, including case, and returns null for an unknown one. The pointer leads
// into the static table and is not owned by the caller.
const EffectSpec* findEffect(std::string_view name) {
    for (const EffectSpec& spec : effectTable())
        if (spec.name == name) return &spec;
    return nullptr;
}

// Reads "name" or "name:setting=value,setting=value", for example "phaser:mix=0.3,rate=2". Returns
// an error text at the first problem and nothing on success. The request is collected in a local
// object, so out keeps its old content when parsing fails.
std::optional<std::string> parseEffect(std::string_view text, EffectRequest& out) {
    const std::size_t colon = text.find(':');
    // Without a colon the position is npos, and substr then takes the whole text as the name.
    const std::string_view name = text.substr(0, colon);
    const EffectSpec* spec = findEffect(name);
    if (!spec) return "--effect: no effect " + quotedText(name) + " (see --list-effects)";
    EffectRequest request;
    request.name = std::string(name);
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // "phaser" alone is valid and uses the defaults, but "phaser:" is refused. Both leave rest
    // empty, so the colon has to be tested as well.
    if (colon != std::string_view::npos && rest.empty()) return "--effect: " + quotedText(text) + " has no setting after ':'";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // The loop ends when rest is empty, so a trailing comma would pass unnoticed without this
        // test. An empty item in the middle, as in "mix=1,,rate=2", is caught below because it has
        // no equals sign.
        if (comma != std::string_view::npos && rest.empty())
            return "--effect: " + quotedText(text) + " ends with ','";
        const std::size_t equals = item.find('=');
        // Refuses an item with no equals sign, with nothing before it or with nothing after it.
        // Only the first equals sign splits, so "mix=1=2" gets this far with the value "1=2" and
        // fails as a number.
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == item.size())
            return "--effect " + std::string(name) + ": " + quotedText(item) + " is not setting=value";
        const std::string_view key = item.substr(0, equals);
        const std::string_view valueText = item.substr(equals + 1);
        const EffectSetting* setting = nullptr;
        for (const EffectSetting& s : spec->settings)
            if (s.name == key) setting = &s;
        if (!setting) return "--effect " + std::string(name) + ": no setting " + quotedText(key) + " (see --list-effects)";
        float value = 0.0f;
        // from_chars does not depend on the locale and skips neither spaces nor a leading plus
        // sign. It stops at the first character it cannot use, so the end has to be compared to
        // refuse "0.5x". It also reads "inf" and "nan", which the isfinite test turns away.
        const auto [end, ec] = std::from_chars(valueText.data(), valueText.data() + valueText.size(), value);
        if (ec != std::errc() || end != valueText.data() + valueText.size() || !std::isfinite(value))
            return "--effect " + std::string(name) + ": " + quotedText(valueText) + " is not a number for " +
                   std::string(key);
        // Both limits are themselves allowed.
        if (value < setting->minimum || value > setting->maximum)
            return "--effect " + std::string(name) + ": " + std::string(key) + " " + shownText(valueText) +
                   " is outside " + renderEffectsNumber(setting->minimum) + " to " + renderEffectsNumber(setting->maximum);
        // Only settings with a rule beyond their range carry this function. For the analyzer's
        // fftSize, 1000 is in range but is refused here.
        if (setting->refuses)
            if (const std::string reason = setting->refuses(value); !reason.empty())
                return "--effect " + std::string(name) + ": " + std::string(key) + " " + shownText(valueText) +
                       " is refused: " + reason;
        // A setting given twice is kept twice, in the order written. build applies them in that
        // order, so "mix=0.2,mix=0.8" ends with 0.8.
        request.settings.emplace_back(std::string(key), value);
    }
    out = std::move(request);
    return std::nullopt;
}

// Lists the effects in table order, each followed by one indented line per setting, with the
// limits and defaults read from the same table the parser uses.
std::string effectListing() {
    std::string text;
    for (const EffectSpec& spec : effectTable()) {
        text += std::string(spec.name) + "  " + std::string(spec.help) + "\n";
        for (const EffectSetting& s : spec.settings) {
            char line[200];
            // The help text is a view with no promised terminator, so its length is passed along.
            // Names are padded to 16 characters, and longer ones such as highShelfFrequency push
            // the rest to the right. snprintf cuts at 199 characters, which would also drop the
            // newline, so keep help texts short enough.
            std::snprintf(line, sizeof line, "  %-16s %g to %g, default %g: %.*s\n", std::string(s.name).c_str(),
                          static_cast<double>(s.minimum), static_cast<double>(s.maximum),
                          static_cast<double>(s.defaultValue), static_cast<int>(s.help.size()), s.help.data());
            text += line;
        }
    }
    return text;
}

// Makes the effects in request order in a local chain and moves it to out only when all exist, so
// an unknown name leaves out unchanged. Names are looked up again here, but values are not checked
// again: a request that did not come from parseEffect must already respect the ranges.
std::optional<std::string> EffectChain::build(const std::vector<EffectRequest>& requests, float sampleRate,
                                              int maxFrames, EffectChain& out) {
    EffectChain chain;
    for (const EffectRequest& request : requests) {
        const EffectSpec* spec = findEffect(request.name);
        if (!spec) return "--effect: no effect " + quotedText(request.name) + " (see --list-effects)";
        std::unique_ptr<RenderEffect> effect = spec->make(sampleRate, maxFrames);
        // Every setting in the table is written first, so one the request leaves out has the
        // listed default, whatever the engine class starts with. The requested values must come
        // second or the defaults would overwrite them.
        for (const EffectSetting& s : spec->settings) effect->set(s.name, s.defaultValue);
        for (const auto& [key, value] : request.settings) effect->set(key, value);
        chain.effects_.push_back(std::move(effect));
    }
    // The chain out held before is replaced, and its effects are destroyed with it.
    out = std::move(chain);
    return std::nullopt;
}

// Runs the effects in series on the same two buffers, each one reading what the one before it
// wrote, so the request order shapes the sound. An empty chain leaves the audio unchanged. Keep
// frames within the maxFrames given to build: the effects that prepare were prepared for that
// length, and only the per-channel filters split a longer call.
void EffectChain::run(float* left, float* right, int frames, double tempo) {
    // flush-to-zero and denormals-are-zero, as the unit renders: decaying tails stay fast
    const plat::DenormalGuard denormals;
    for (auto& effect : effects_) effect->run(left, right, frames, tempo);
}

}  // namespace render

/*
 * Builds the displays section as two stacked panels. One short note is rendered up front and
 * passed by reference to the helpers that draw audio, so the scopes and meters trace the same
 * samples. Each helper places its controls at fixed coordinates inside the panel it is given, and
 * sets them to chosen values so that the picture shows typical states. The caller's unit only
 * lends parameters for ranges and names, while the audio comes from a second unit made just for
 * the render.
 */
#include "tools/snapshot/ControlsGalleryDisplays.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/ui/widgets/Label.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "tools/snapshot/SketchView.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLegendView.h"
#include "ui/controls/QXLevelMeterBackgroundView.h"
#include "ui/controls/QXLevelMeterView.h"
#include "ui/controls/QXScopeView.h"
#include "ui/controls/QXScrollView.h"
#include "ui/controls/QXStackView.h"
#include "ui/controls/QXTextFader.h"
#include "ui/controls/QXXYPad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Color;
using plat::Font;
using plat::FontWeight;
using plat::Rect;

// A recessed screen behind a display.
void displaysScreen(plat::View& box, const Rect& r) {
    // The screen must be added before the control it frames, because later subviews draw on top of
    // earlier ones. It takes no interaction, so it cannot catch touches meant for the controls.
    auto screen = std::make_shared<plat::View>(r);
    screen->setBackgroundColor(kGalleryLCD);
    screen->setCornerRadius(4);
    screen->setBorder(1, kGalleryEdge);
    screen->setUserInteractionEnabled(false);
    box.addSubview(screen);
}

// The modulation amounts: parameters named "source > destination".
std::vector<plat::Parameter*> displaysModulationAmounts(TZ1Unit& unit) {
    // Two tests must both hold: the name contains " > " and the range reaches below zero, which
    // the sliders running from -1 to 1 rely on. The pointers keep the order of the tree and are
    // not owned here.
    std::vector<plat::Parameter*> amounts;
    for (plat::Parameter* p : unit.parameterTree()->allParameters())
        if (p->displayName().find(" > ") != std::string::npos && p->minValue() < 0) amounts.push_back(p);
    return amounts;
}

// A note the product renders: A3 held for half a second, in 256-frame blocks, handed to each
// consumer as the editor's buffer callback would.
struct DisplaysRenderedNote {
    // Both channels grow by the same number of samples in each callback, so they have equal
    // length. Both are empty when the host could not be prepared.
    std::vector<float> left, right;
};

// Plays the note on a private unit in an offline host, collecting the output block by block. A
// failed preparation returns an empty note, which the rest of the section tolerates: no blocks are
// fed, the levels come out as zero and the gain stays at 1.
DisplaysRenderedNote displaysRenderNote() {
    DisplaysRenderedNote note;
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    plat::OfflineHost::Config config;
    config.maximumFrames = 256;
    plat::OfflineHost host(unit, config);
    if (host.prepare() != plat::AudioError::NoError) return note;
    // A note-on for channel 1, key 57, velocity 110, at the first frame. No note-off follows, so
    // the key is still down when the render ends and the last blocks, which the scopes and meters
    // show, hold sound rather than a release tail.
    host.scheduleMIDI(0, {0x90, 57, 110});
    // Half a second is counted as 0.5 * 44100 = 22050 frames. The block size matches the maximum
    // given to the host above, so a larger block here needs a larger maximum there.
    host.renderFrames(static_cast<std::uint64_t>(0.5 * 44100), 256,
                      [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                          note.left.insert(note.left.end(), out.samples(0), out.samples(0) + n);
                          // With a single output buffer the left samples stand in for the right,
                          // which keeps the two vectors equally long.
                          const float* r = out.size() > 1 ? out.samples(1) : out.samples(0);
                          note.right.insert(note.right.end(), r, r + n);
                      });
    return note;
}

// Converts a linear amplitude to decibels: 1.0 gives 0 and 0.5 gives about -6. The floor of 1e-9
// turns silence into -180 dB, where log10(0) would give minus infinity.
float displaysDecibels(double amplitude) { return static_cast<float>(20 * std::log10(std::max(amplitude, 1e-9))); }

// Feeds blocks of 256 frames as the render thread would.
template <class Feed>
void displaysFeedBlocks(const std::vector<float>& samples, Feed&& feed) {
    // One buffer is refilled for every block and described by a list with one channel of 256
    // floats, 1024 bytes. The list and its data live only for this call, so feed must take what it
    // needs before it returns.
    std::vector<float> block(256);
    plat::FixedBufferList<1> list;
    list[0] = {1, static_cast<std::uint32_t>(block.size() * sizeof(float)), block.data()};
    // Only whole blocks are passed on: 22050 samples make 86 blocks, and the last 34 samples are
    // dropped. Testing at + 256 against the size, rather than at against size - 256, avoids
    // unsigned wraparound when the vector is shorter than a block.
    for (std::size_t at = 0; at + 256 <= samples.size(); at += 256) {
        std::copy(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + 256), block.begin());
        feed(&list);
    }
}

// Makes a meter with the gallery's look and adds it to box, leaving it without levels. The caller
// supplies those through the returned pointer, either as four decibel values or as audio blocks.
std::shared_ptr<QXLevelMeterView> displaysMeter(plat::View& box, const Rect& frame, bool mirror) {
    auto meter = std::make_shared<QXLevelMeterView>(frame);
    meter->setMirror(mirror);
    meter->setMaxValue(1.0f);
    meter->setTextColor(kGalleryLegend);
    // The meter is created in code and not loaded from an interface file, so this hook has to be
    // called by hand. Mirroring, maximum and text colour are set before it and the tint after it;
    // keep that order.
    meter->awakeFromNib();
    meter->setTintColor(galleryMainColor());
    box.addSubview(meter);
    return meter;
}

// Shows the note in four ways: a running scope, a paused scope, a meter given computed levels and
// a mirrored meter that receives raw samples. The captions sit in the strip below the screens, at
// y 188.
void displaysScopesAndMeters(plat::View& box, const DisplaysRenderedNote& note) {
    // The editor's scope: a 2048-sample ring fed with the unit's output, eight samples a point.
    displaysScreen(box, {16, 36, 392, 150});
    auto scope = std::make_shared<QXScopeView>(2048, Rect{22, 42, 380, 138});
    scope->setLineColor(galleryMainColor());
    scope->setLineWidth(1.5f);
    scope->setFramesToSkip(4);
    scope->setOpaque(false);
    box.addSubview(scope);
    displaysFeedBlocks(note.left, [&](const plat::BufferList* b) { scope->setBuffer(b, 256); });
    galleryCaption(box, {16, 188, 392, 12}, "scope  ·  A3 rendered by the unit");

    displaysScreen(box, {424, 36, 200, 150});
    auto paused = std::make_shared<QXScopeView>(2048, Rect{430, 42, 188, 138});
    paused->setLineColor(galleryMainColor());
    paused->setOpaque(false);
    // The blocks go in while the scope is still enabled and it is disabled afterwards, so that it
    // has a trace to freeze.
    displaysFeedBlocks(note.left, [&](const plat::BufferList* b) { paused->setBuffer(b, 256); });
    paused->setEnabled(false);
    box.addSubview(paused);
    galleryCaption(box, {424, 188, 200, 12}, "paused by a tap");

    // Levels of the last 2048 frames: RMS as the level, the largest sample as the peak.
    const auto levels = [&](const std::vector<float>& x, double& rms, double& peak) {
        // Starts 2048 samples before the end, or at 0 for a shorter note, which keeps the unsigned
        // subtraction from wrapping. For 22050 samples the window begins at 20002.
        const std::size_t from = x.size() > 2048 ? x.size() - 2048 : 0;
        double sum = 0;
        peak = 0;
        for (std::size_t i = from; i < x.size(); ++i) {
            sum += static_cast<double>(x[i]) * x[i];
            peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
        }
        // An empty note has no samples in the window, so the level is set to zero instead of
        // dividing by zero.
        rms = x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0.0;
    };
    double rmsL, peakL, rmsR, peakR;
    levels(note.left, rmsL, peakL);
    levels(note.right, rmsR, peakR);
    // The meters read the note as a host's input gain would bring it up: peaks just under full scale.
    const double gain = std::max(peakL, peakR) > 0 ? 0.85 / std::max(peakL, peakR) : 1.0;
    auto meter = displaysMeter(box, {640, 40, 300, 64}, false);
    // The order is left level, right level, left peak, right peak, in decibels. One gain serves
    // both channels so that their balance survives: peaks of 0.2 and 0.1 give a gain of 0.85 / 0.2
    // = 4.25 and become 0.85 and 0.425, about -1.4 and -7.4 dB.
    const float values[] = {displaysDecibels(rmsL * gain), displaysDecibels(rmsR * gain), displaysDecibels(peakL * gain),
                            displaysDecibels(peakR * gain)};
    meter->setValues(values);
    galleryCaption(box, {640, 106, 300, 12}, "level meter  ·  levels and peaks of the note");
    auto mirrored = displaysMeter(box, {640, 122, 300, 64}, true);
    std::vector<float> louder(note.left);
    // A further 20 percent on top of the shared gain. If the left channel holds the larger peak,
    // its last 2048 samples now reach 0.85 * 1.2 = 1.02, just above full scale. The work is done
    // on a copy because the note is shared with the other views.
    for (float& v : louder) v = static_cast<float>(v * gain * 1.2);
    displaysFeedBlocks(louder, [&](const plat::BufferList* b) { mirrored->setBuffer(b, 256); });
    galleryCaption(box, {640, 188, 300, 12}, "mirrored  ·  fed from the buffer");
}

// Stacks two faders with values, 72 points apart, and puts a third beside them that is never given
// one.
void displaysTextFaders(plat::View& box) {
    struct Spec {
        const char* title;
        double value;
        const char* suffix;
        int valueType;
    };
    // The first entry has no title, and the null pointer marks that. The loop must test it before
    // building a std::string, since constructing one from null is undefined. Both values lie
    // within the common range of 20 to 300.
    const Spec specs[] = {{nullptr, 120.0, " bpm", 0}, {"Swing", 54.0, " %", 1}};
    double y = 44;
    for (const Spec& s : specs) {
        auto fader = std::make_shared<QXTextFader>(Rect{960, y, 150, 52});
        fader->setFontSize(22);
        fader->setTextAlignment(plat::TextAlignment::center);
        fader->setMinValue(20);
        fader->setMaxValue(300);
        fader->setValueType(s.valueType);
        fader->setTintColor(galleryMainColor());
        if (s.title) fader->setTitle(std::string(s.title));
        fader->setValueSuffix(std::string(s.suffix));
        fader->setValue(s.value);
        box.addSubview(fader);
        y += 72;
    }
    galleryCaption(box, {960, 188, 150, 12}, "text faders  ·  drag sideways");
    // No setValue call may be added for this fader, because its purpose is to show the look before
    // a value arrives.
    auto fresh = std::make_shared<QXTextFader>(Rect{1126, 44, 130, 52});
    fresh->setFontSize(22);
    fresh->setTextAlignment(plat::TextAlignment::center);
    fresh->setTintColor(kGalleryDim);
    box.addSubview(fresh);
    galleryCaption(box, {1126, 98, 130, 12}, "before its first value");
}

// Builds five rows, each a drawn name and kind beside a slider. The stack divides its height
// equally: 196 less four gaps of 4 leaves 36 points a row, enough for the 30-point contents placed
// at y 2.
void displaysSliders(plat::View& box, TZ1Unit& unit) {
    const std::vector<plat::Parameter*> amounts = displaysModulationAmounts(unit);
    auto stack = std::make_shared<QXStackView>(Rect{16, 38, 380, 196});
    stack->setAxis(plat::LayoutAxis::vertical);
    stack->setDistribution(plat::StackDistribution::fillEqually);
    stack->setSpacing(4);
    stack->setBackgroundColor(kGalleryPanel);
    box.addSubview(stack);
    struct Spec {
        const char* name;
        float min;
        int type;
        float value;
        bool info;
    };
    const Spec specs[] = {
        {"linear", -1, QXBipolarSlider::kLinear, -0.45f, false},
        {"squared", -1, QXBipolarSlider::kSquared, 0.36f, false},
        {"square root", -1, QXBipolarSlider::kSquareRoot, 0.7f, false},
        {"plain", 0, QXBipolarSlider::kLinear, 0.62f, false},
        {"info mode", -1, QXBipolarSlider::kLinear, 0.25f, true},
    };
    std::size_t next = 0;
    for (const Spec& s : specs) {
        auto row = std::make_shared<plat::View>(Rect{0, 0, 380, 34});
        row->setBackgroundColor(kGalleryPanel);
        // Only rows whose minimum is negative take a modulation amount, in tree order, so four of
        // the five can be bound and "plain" never is. When the amounts run out, the pointer is
        // null and the row shows the name from the table.
        plat::Parameter* p = s.min < 0 && next < amounts.size() ? amounts[next++] : nullptr;
        const std::string name = p ? p->displayName() : std::string(s.name);
        const std::string kind = s.name;
        // The lambda captures copies of both strings, because the sketch draws after this loop
        // iteration, and its locals, are gone.
        row->addSubview(std::make_shared<SketchView>(Rect{0, 2, 150, 30}, [name, kind](plat::DrawingContext& ctx, const Rect&) {
            galleryText(ctx, name, {0, 2, 150, 14}, Font::systemFont(11), kGalleryLegend, plat::TextAlignment::left);
            galleryText(ctx, kind, {0, 17, 150, 12}, Font::systemFont(9, FontWeight::medium), kGalleryDim,
                         plat::TextAlignment::left);
        }));
        auto slider = std::make_shared<QXBipolarSlider>(Rect{156, 2, 220, 30});
        slider->setMinimumValue(s.min);
        slider->setMaximumValue(1);
        slider->setType(s.type);
        slider->setTintColor(galleryMainColor());
        if (p) slider->setAuParameter(p);  // shown only: no observer, no writes
        // The value comes after the range, curve and parameter have been set, so the table's value
        // is the last one the slider receives.
        slider->setValue(s.value);
        slider->setInfoModeEnabled(s.info);
        row->addSubview(slider);
        stack->addArrangedSubview(row);
    }
    galleryCaption(box, {16, 238, 380, 12}, "bipolar sliders on modulation amounts, in an opaque stack view");
}

// Prepares an XY pad with a made-up recording and replays it, so that the picture holds a finished
// preview and a playback position.
void displaysPad(plat::View& box) {
    displaysScreen(box, {412, 36, 264, 200});
    auto pad = std::make_shared<QXXYPad>(Rect{414, 38, 260, 196});
    pad->setTintColor(galleryMainColor());
    pad->setAutomationPreviewColor(galleryMainColor());
    pad->setAutomationTimelineColor(galleryAccentColor());
    // Sample rate, tempo, block size and length are all given before the buffers are initialised,
    // and the loop length is read only after that. The recording below has to match that length.
    pad->setAutomationSampleRate(44100);
    pad->setAutomationTempo(120);
    pad->setAutomationBlocksize(256);
    pad->setAutomationLength(0);
    pad->initAutomationBuffers();
    // A recorded loop: a circling gesture over the first two thirds of the bar.
    const int L = pad->automationLoopLength();
    // Both axes start as zeros over the whole loop, so the last third, which the gesture does not
    // reach, stays at zero.
    std::vector<double> x(static_cast<std::size_t>(L), 0.0), y(x);
    for (int i = 0; i < L * 2 / 3; ++i) {
        // One full turn is spread over two thirds of the loop. With L = 300, i runs from 0 to 199
        // and t = 2π * i / 200. The point starts at (0.8, 0.5) and at i = 25 is near (0.71, 0.8).
        // As y moves twice as fast as x, the path is a figure of eight, kept between 0.2 and 0.8.
        const double t = 2 * std::numbers::pi * i / (L * 2.0 / 3);
        x[static_cast<std::size_t>(i)] = 0.5 + 0.3 * std::cos(t);
        y[static_cast<std::size_t>(i)] = 0.5 + 0.3 * std::sin(2 * t);
    }
    // The pad takes each axis as raw bytes, x first and then y. Each blob is the plain memory of L
    // doubles, so it is valid only for the same number type and byte order.
    std::vector<std::vector<std::uint8_t>> blobs(2);
    for (int a = 0; a < 2; ++a) {
        const std::vector<double>& v = a == 0 ? x : y;
        blobs[static_cast<std::size_t>(a)].resize(v.size() * sizeof(double));
        std::memcpy(blobs[static_cast<std::size_t>(a)].data(), v.data(), blobs[static_cast<std::size_t>(a)].size());
    }
    pad->setAutomationBuffers(blobs);
    box.addSubview(pad);
    // For L = 300 this makes 400 calls, a full lap and 100 more, which is still inside the 200
    // recorded steps of the second lap.
    for (int i = 0; i < L + L / 3; ++i) pad->runAutomation();  // one lap draws the preview, then on
    pad->setLinesArePersistent(true);
    // Set after the replay, so that this is the last position the pad is given.
    pad->setValues(0.66f, 0.72f);
    galleryCaption(box, {412, 238, 264, 12}, "XY pad  ·  recorded loop along the bottom edge");
}

// Places four knobs and one label in a legend view. The order in which they are added matters,
// since the lines run from a knob to the view that follows it.
void displaysLegend(plat::View& box, TZ1Unit& unit) {
    displaysScreen(box, {692, 36, 268, 200});
    auto legend = std::make_shared<QXLegendView>(Rect{694, 38, 264, 196});
    legend->setOpaque(false);
    legend->setTintColor(galleryMainColor().withAlpha(0.6));
    const char* identifiers[] = {"lfoFreq", "osc1Pan", "delaySend", "crossMod"};
    const plat::Point at[] = {{20, 24}, {150, 30}, {40, 112}, {176, 110}};
    for (int i = 0; i < 4; ++i) {
        auto knob = std::make_shared<QXKnob>(Rect{at[i].x, at[i].y, 62, 62}, 1);
        knob->setUiSize(1);
        if (plat::Parameter* p = galleryParameter(unit, identifiers[i])) knob->setAuParameter(p);
        // The value is worked out from the knob's own range after any binding, so it also fits
        // when the parameter is not found. The four knobs stand at 25, 45, 65 and 85 percent of
        // their ranges.
        knob->setValue(knob->minValue() + (0.25 + 0.2 * i) * (knob->maxValue() - knob->minValue()), false, false, false);
        legend->addSubview(knob);
        if (i == 1) {
            // Added straight after the second knob, so that knob's line leads to the label and not
            // to the third knob.
            auto label = std::make_shared<plat::Label>(Rect{at[i].x + 10, at[i].y + 70, 80, 14});
            label->setText("modulates");
            label->setFont(Font::systemFont(9, FontWeight::medium));
            label->setTextColor(kGalleryDim);
            legend->addSubview(label);
        }
    }
    box.addSubview(legend);
    galleryCaption(box, {692, 238, 268, 12}, "legend view  ·  lines from each knob to the next view");
}

// Fills a scroll view with more content than its 196-point height can show, then scrolls it
// slightly. The subviews use content coordinates, so the meter at y 290 lies on the second page.
void displaysScroll(plat::View& box, TZ1Unit& unit, const DisplaysRenderedNote& note) {
    displaysScreen(box, {976, 36, 288, 200});
    auto scroll = std::make_shared<QXScrollView>(Rect{978, 38, 284, 196});
    scroll->setNumberOfPages(2);
    scroll->setBackgroundColor(kGalleryDark);
    scroll->setClipsToBounds(true);
    // A page of controls: knobs, a scope and a slider, then a meter on the second page.
    const char* identifiers[] = {"osc1Level", "osc2Level", "volume"};
    for (int i = 0; i < 3; ++i) {
        auto knob = std::make_shared<QXKnob>(Rect{14 + i * 90.0, 40, 70, 70}, 1);
        knob->setUiSize(1);
        if (plat::Parameter* p = galleryParameter(unit, identifiers[i])) knob->setAuParameter(p);
        knob->setValue(knob->minValue() + (0.3 + 0.25 * i) * (knob->maxValue() - knob->minValue()), false, false, false);
        scroll->addSubview(knob);
    }
    auto scope = std::make_shared<QXScopeView>(2048, Rect{14, 150, 256, 70});
    scope->setLineColor(galleryAccentColor());
    scope->setFramesToSkip(8);
    scope->setOpaque(false);
    // Uses the right channel, while the scopes in the upper panel use the left.
    displaysFeedBlocks(note.right, [&](const plat::BufferList* b) { scope->setBuffer(b, 256); });
    scroll->addSubview(scope);
    auto slider = std::make_shared<QXBipolarSlider>(Rect{14, 236, 256, 26});
    slider->setMinimumValue(-1);
    slider->setMaximumValue(1);
    slider->setTintColor(galleryMainColor());
    slider->setValue(0.4f);
    scroll->addSubview(slider);
    auto meter = displaysMeter(*scroll, {14, 290, 256, 56}, false);
    // Fixed decibel values in the same order as for the upper meter: levels of -9 and -12, then
    // peaks of -3 and -5, each peak above its level.
    const float values[] = {-9, -12, -3, -5};
    meter->setValues(values);
    box.addSubview(scroll);
    // The visible part becomes y 24 to 220, which holds the knobs and ends exactly at the lower
    // edge of the scope.
    scroll->setContentOffset({0, 24});
    galleryCaption(box, {976, 238, 288, 12}, "scroll view  ·  two pages of controls, scrolled a little");
}

}  // namespace

// Renders the note once and lends it to both panels. The upper panel is 212 high and the lower
// starts 10 points below it, taking the rest: 260 points when the area has the section's height of
// 482.
void buildDisplaysGallery(plat::View& root, TZ1Unit& unit, Rect area) {
    const DisplaysRenderedNote note = displaysRenderNote();
    auto top = galleryPanel(root, {area.x(), area.y(), area.width(), 212}, "Displays  ·  scope, level meters, text fader");
    displaysScopesAndMeters(*top, note);
    displaysTextFaders(*top);
    auto bottom = galleryPanel(root, {area.x(), area.y() + 222, area.width(), area.height() - 222},
                                "Sliders, pad and panels  ·  bipolar sliders, XY pad, legend view, scroll view");
    displaysSliders(*bottom, unit);
    displaysPad(*bottom);
    displaysLegend(*bottom, unit);
    displaysScroll(*bottom, unit, note);
}

}  // namespace snapshot

// The product's editor: the generic editor with the product's own outlets, named parameters and
// dependent controls. One observer on the unit's tree keeps the controls that depend on other
// parameters (source buttons, tune ranges, LFO rate knobs, step-knob note names) in step; it
// hops to the main queue through the render-safe path, so it never allocates on the thread of
// the change, and it is removed whenever the editor binds another unit or goes.
#pragma once

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterObserverToken.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/runtime/RenderLimits.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/widgets/ScrollView.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/panels/ScopeSourceSelectTableViewController.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class StackView;
class View;
class Parameter;
}
class QXBoxView;
class QXKnob;
class QXLabel;
class QXLevelIndicatorView;
class QXModernKnob;
class QXSlider;
class TSMIDIOutputSettingsViewController;

// Stand-in for a layout constraint of the interface file: a constant and an active flag.
struct TZ1LayoutConstraint {
    double constant = 0.0;
    bool active = true;
};

class TZ1PluginViewController : public QXAUViewController,
                                public TessarynAUDelegate,
                                public ScopeSourceSelectTableViewControllerDelegate,
                                public plat::ScrollViewDelegate {
public:
    // The colours the theme hands to the controls.
    struct ColorThemePalette {
        std::optional<plat::Color> main, accent;
        plat::Color grey;
        plat::Color pastel;
        std::string backgroundImage;
        long capStyle = 1;
    };

    static constexpr const char* kColorThemeKey = "UIColorTheme";
    static constexpr const char* kIconFontName = "fontaudio";
    static constexpr double kDisplayLinkRate = 15.0;
    static constexpr int kDisplayLinkFallbackInterval = 3;
    // After this many frames in which no LED or ring moved, the link polls at the idle rate
    // until something moves again.
    static constexpr int kDisplayLinkQuietFrames = 15;
    static constexpr double kDisplayLinkIdleRate = 2.0;
    static constexpr double kPluginContentHeight = 915.0;
    static constexpr int kDivisionCount = 9;
    static const std::array<const char*, kDivisionCount> kDivisionLabels;
    // Source slot of LFO 2 in voice 0's matrix.
    static constexpr int kLFO2Slot = 17;
    // The scope feed: the output in blocks of up to this many frames; the samples on their way to
    // the main queue, at most this many (four of the largest calls: a burst of calls between two
    // turns of the main loop goes through whole).
    static constexpr int kScopeBlockFrames = 1024;
    static constexpr int kScopeFifoFrames = 4 * plat::kMaxRenderFrames;
    static constexpr float kFlashSeconds = 0.1f;
    // Step knobs: first mapping address of each row.
    static constexpr int kFirstRowMappingAddress = 1000;
    static constexpr int kSecondRowMappingOffset = 1007;
    // Preset-name prefix to category, in the browser's order.
    static const std::array<std::pair<const char*, const char*>, 7> kPresetCategories;

    TZ1PluginViewController();
    ~TZ1PluginViewController() override;

    // --- View loading, theme and display link (TZ1PluginViewControllerSetup.cpp) -----------
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void loadColorTheme();
    static ColorThemePalette colorThemePalette(long theme, std::optional<plat::Color> main,
                                               std::optional<plat::Color> accent);
    // One display-link frame: the four module LEDs and, in x-ray mode, the knobs' activity rings.
    void update();
    void prefsChanged(const plat::Notification& notification) override;
    bool displayLinkActive() const { return displayLink_.active(); }
    int displayLinkFrameInterval() const { return displayLinkFrameInterval_; }
    bool displayLinkIdle() const { return displayLinkIdle_; }
    // Tests: a platform whose display link has no preferred rate falls back to a frame interval.
    static void setDisplayLinkSupportsPreferredRate(bool supported);

    // --- Binding and observer (TZ1PluginViewControllerBinding.cpp) -------------------------
    void connectAUParameters() override;
    plat::Parameter* findParameter(const std::string& identifier) const;
    plat::View* controlForIdentifier(const std::string& identifier) const;
    void _loadKeyboardControls();
    void scopeSourceTableViewDidSelectSource(int source) override;
    // What the observer's main-queue half does with a reported address.
    void parameterDidChange(plat::ParameterAddress address);
    // The same, dropped when the hop belongs to an earlier binding.
    void parameterDidChangeInBinding(std::uint64_t generation, plat::ParameterAddress address);
    bool parameterObserverInstalled() const { return parameterObserverToken.active(); }
    std::shared_ptr<TZ1Unit> tz1Unit() const;

    // --- Dependent controls (TZ1PluginViewControllerControls.cpp) --------------------------
    void _updateEnv1SourceButtons();
    void _updateEnv2SourceButtons();
    void _updateEnvButtons() {}
    void _updateNoteSourceButtons();
    void _updateLFOFreqKnob();
    void _updateLFO2FreqKnob();
    void _updateModButtons();
    // Sequencer step knobs and tracks (TZ1PluginViewControllerSequencer.cpp).
    void _setupSequencerKnobs();
    void _updateSequencerTrackButtons();
    void _updateSequencerKnobs();
    void _updateSequencer();
    void setSequencerActiveTrack(plat::Sender sender);
    // A step's value as its knob shows it (0 silent, else note + 1); 0 for a step that is not there.
    double stepKnobValue(int row, int step) const;
    // "OFF" and the thirteen note names from the root (0 to 11; clamped, a non-finite root reads 0).
    static std::vector<std::string> stepNames(double root);

    // --- Unit callbacks (TZ1PluginViewControllerCallbacks.cpp) ------------------------------
    std::shared_ptr<QXAudioUnit> createAudioUnitWithComponentDescription(const plat::ComponentDescription& description,
                                                                        std::string* error) override;
    void audioUnitDidChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>& preset) override;
    void audioUnitDidChangePlaybackState(QXAudioUnit&, int) override {}
    void audioUnitDidProcessBuffer(QXAudioUnit& unit, const plat::BufferList& buffers, int frames) override;
    void auModuleStateChanged(int module, int state) override;
    void auDidOutputMIDI() override;
    void audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t cable, int length, const std::uint8_t* bytes) override;
    // Main queue: what the render-thread callbacks handed over.
    void handleIncomingMIDI(const std::uint8_t* bytes, int length);
    // Main queue: the samples the feed queued since the last call, onto the scope.
    void scopeSamplesArrived();
    // Main thread: the live editor of an id, or null once it went.
    static TZ1PluginViewController* liveEditor(std::uint64_t id);

    // --- Actions and segues (TZ1PluginViewControllerActions.cpp) ----------------------------
    void lfoBPMSyncChanged(plat::Sender sender);
    void env2LoopChanged(plat::Sender sender);
    void env2SyncChanged(plat::Sender sender);
    void env1TriggerSourceChanged(plat::Sender sender);
    void env2TriggerSourceChanged(plat::Sender sender);
    void setOSC1NoteSource(plat::Sender sender);
    void setOSC2NoteSource(plat::Sender sender);
    void triggerEnvelope(plat::Sender sender);
    // TRIG let go: the envelope it started ends as a note's would.
    void releaseEnvelope(plat::Sender sender);
    void panic(plat::Sender sender);
    void setActiveModSection(plat::Sender sender);
    void toggleXRay(plat::Sender sender) override;
    void toggleFXView(plat::Sender sender);
    void toggleMIDIOutputSettings(plat::Sender sender);
    void toggleModMatrixView(plat::Sender sender) override;
    std::vector<plat::View*> modeControls(ControlMode mode) const override;
    void prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) override;
    // Value-changed actions of the LFO rate knobs and the step knobs.
    void lfoFreqChanged(plat::Sender sender);
    void lfo2FreqChanged(plat::Sender sender);
    void setSequencerStepValue(plat::Sender sender);
    // Which of the two mod-knob actions a knob of modKnobs carries now.
    bool modKnobHasLFOAction(std::size_t index) const;
    bool modKnobHasStepAction(std::size_t index) const;

    // --- Layout and pages (TZ1PluginViewControllerLayout.cpp) ------------------------------
    void _setupPages();
    void _setupDesktopPageConstraints();
    void _updateScrollView(plat::ScrollView& scrollView);
    // Page button action: scrolls to the page of the sender's tag (0 to 2); other tags stay.
    void switchView(plat::Sender sender);
    double pageHeight() const;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    void scrollViewDidScroll(plat::ScrollView&) override {}
    void scrollViewDidEndDragging(plat::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(plat::ScrollView& scrollView) override;
    void scrollViewDidEndScrollingAnimation(plat::ScrollView& scrollView) override;

    // --- State -------------------------------------------------------------------------------
    bool latchActive = false;
    std::int32_t seqActiveTrack = 0;
    std::int32_t modActiveSection = 0;
    // Read on the render thread too.
    std::atomic<std::int32_t> scopeActiveSource{0};
    std::atomic<bool> isVisible{false};
    // The OUTPUT box's level meter: the render thread feeds it the output.
    std::atomic<QXSlider*> outputMeter{nullptr};
    bool xrayEnabled = false;
    std::vector<plat::Parameter*> seqCtrlParameters;
    // A step knob is named with its row: "SEQ 2 STEP 4".
    std::string mappingName(plat::Control& control, const std::string& name) const override;

    // Outlet collections, in the order the scene gives them.
    std::vector<std::shared_ptr<QXButton>> viewButtons;
    std::vector<std::shared_ptr<QXModernKnob>> sequencerKnobs;
    std::vector<std::shared_ptr<QXButton>> sequencerTrackButtons;
    std::vector<std::shared_ptr<QXButton>> env1SourceButtons, env2SourceButtons;
    std::vector<std::shared_ptr<QXButton>> osc1NoteSourceButtons, osc2NoteSourceButtons;
    std::vector<std::shared_ptr<QXModernKnob>> modKnobs;
    std::vector<std::shared_ptr<QXButton>> modSectionButtons;
    std::vector<std::shared_ptr<QXButton>> envelopeTriggerButtons;

    // Outlets.
    std::weak_ptr<QXModernKnob> osc1TuneKnob, osc2TuneKnob, lfoFreqKnob, lfo2FreqKnob, volumeKnob, clockRateKnob,
        modIndexKnob, osc1ShapeKnob, osc2ShapeKnob, lfo1ShapeKnob, lfo2ShapeKnob;
    std::weak_ptr<QXLevelIndicatorView> env1LED, env2LED, lfoLED, noteGenLED, midiOutLED, lfoResetLED,
        triggerDividerLED, chanceLED, logicLED, sampleAndHoldLED, seqGlobalLED;
    std::weak_ptr<plat::StackView> mainStackView, quantizerStack, seq1Stack, seq2Stack;
    std::weak_ptr<plat::View> midiOutputContainer, fxContainer;
    std::shared_ptr<plat::StackView> mpeStackView, effectsStack, keysStack;
    std::weak_ptr<plat::View> controlsView;
    std::weak_ptr<QXBoxView> mainBoxView;
    std::weak_ptr<QXLabel> parameterLabel;
    std::weak_ptr<plat::StackView> topStackView, playmodeStackView, centerStack, seqStack, ioStack;
    std::shared_ptr<TZ1LayoutConstraint> stacksEqualWidthConstraint, vcoWidthConstraint, scopeHeightConstraint,
        playmodeWidthConstraint, outputWidthConstraint;

    // The embedded MIDI output settings panel (set by its embed segue).
    std::shared_ptr<TSMIDIOutputSettingsViewController> midiOutputSettingsViewController;

    // Named parameters of the unit's "tessaryn" group; null when the tree has no such child.
    plat::Parameter* midiModeParameter = nullptr;
    plat::Parameter* lfoRateParameter = nullptr;
    plat::Parameter* lfoKeySyncParameter = nullptr;
    plat::Parameter* lfoBPMSyncParameter = nullptr;
    plat::Parameter* lfoRangeParameter = nullptr;
    plat::Parameter* lfo2RateParameter = nullptr;
    plat::Parameter* lfo2BPMSyncParameter = nullptr;
    plat::Parameter* env2LoopParameter = nullptr;
    plat::Parameter* env2SyncParameter = nullptr;
    plat::Parameter* voieModeParameter = nullptr;
    plat::Parameter* oscSubWaveParameter = nullptr;
    plat::Parameter* oscLFOParameter = nullptr;
    plat::Parameter* env1TriggerSourceParameter = nullptr;
    plat::Parameter* env2TriggerSourceParameter = nullptr;
    plat::Parameter* osc1NoteSourceParameter = nullptr;
    plat::Parameter* osc2NoteSourceParameter = nullptr;
    plat::Parameter* seqRootParameter = nullptr;
    plat::Parameter* vcfKeytrackParamter = nullptr;

    plat::ParameterObserverToken parameterObserverToken;

private:
    void installParameterObserver(plat::ParameterTree& tree);
    void setModKnobAction(std::size_t index, bool lfo, bool attached);
    void applyTuneRange(QXModernKnob& knob, plat::Parameter* noteSource);
    void updateLFORateKnob(QXModernKnob* knob, plat::Parameter* sync, plat::Parameter* rate);
    void showLFORate(QXModernKnob* knob, plat::Parameter* sync, plat::Parameter* rate);
    void _showLFORates(bool first);
    void writeLFORate(plat::Sender sender, plat::Parameter* sync, plat::Parameter* rate);
    void setLabelFontOfModernKnobs(double size);

    void startDisplayLink(bool idle);
    plat::RegistrationToken displayLink_;
    int displayLinkFrameInterval_ = 0;
    bool displayLinkIdle_ = false;
    int quietFrames_ = 0;
    std::array<float, 4> shownLEDs_{};
    // Identifies this editor and its current binding to the observer's main-queue half.
    std::uint64_t editorId_ = 0;
    std::uint64_t bindingGeneration_ = 0;
    // Value-changed actions attached to the mod knobs, by index.
    std::map<std::size_t, plat::RegistrationToken> modKnobLFOActions_, modKnobStepActions_;
    // Scope samples on their way from the render thread (the one writer) to the main queue (the
    // one reader): a ring the counters of samples written and read index, and whether a drain is
    // queued.
    std::array<float, kScopeFifoFrames> scopeFifo_{};
    std::atomic<std::uint64_t> scopeFifoWritten_{0}, scopeFifoRead_{0};
    std::atomic<bool> scopeDrainQueued_{false};
    // The scope's ring length as the main thread last saw it (none yet: nothing is left out).
    std::atomic<int> scopeRingLength_{std::numeric_limits<int>::max()};
    // Render thread: the zeros of one source queued since its last other sample, and for which
    // source and ring length they were counted.
    int scopeZeroRun_ = 0;
    int scopeZeroRunSource_ = -1;
    int scopeZeroRunRing_ = 0;
    // Render thread: one block into the ring (a ring of zeros after zeros is left out, a block
    // the ring has no room for is dropped) and a drain queued when none is.
    void _queueScopeSamples(int source, const float* samples, int frames);
};

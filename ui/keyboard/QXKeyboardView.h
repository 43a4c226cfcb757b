// The playable on-screen keyboard: one control over the whole keybed that builds its keys from
// its settings (scale, root, layout, octave range, rows), routes every touch to the key under the
// finger (sliding from key to key, with a ring overlay per finger), turns the keys' reports into
// notes with velocity, latch and chord memory, and their movement into pitch bend, slide and
// pressure, on one channel or a channel per note. Messages leave as MIDI 1.0 bytes through one
// output: the output block, a QXQueue or the schedule-MIDI block, each copied to an optional
// MIDI destination. Settings that a person changes are kept in the standard user defaults, one
// set of keys for every keyboard view (QXKeyboardPreferences); the bytes are encoded by
// QXKeyboardMIDIEncoder and per-note channels handed out by the keyboard's own
// QXMPEChannelAllocator. Main thread only.
#pragma once

#include "audiounit/QXQueue.h"
#include "platform/audio/AudioUnitBlocks.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/keyboard/KBMapping.h"
#include "ui/keyboard/QXKeyboardKey.h"
#include "ui/keyboard/QXKeyboardMIDIEncoder.h"
#include "ui/keyboard/QXKeyboardPreferences.h"
#include "ui/keyboard/QXKeyboardStrumKey.h"
#include "ui/keyboard/QXMPEChannelAllocator.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QXKeyboardView;
class QXKeyboardWheel;
class QXKeyboardOverlayView;
class QXKeyboardXYPadKey;
class QXButton;
namespace plat {
class Parameter;
class StackView;
class ViewController;
}

// Reports of the keyboard to its client. The untested operations are required; the others are
// optional (empty defaults).
class QXKeyboardViewDelegate {
public:
    virtual void keyboardViewDidReceiveKeyDown(int note) = 0;
    virtual void keyboardViewDidReceiveKeyUp(int note) = 0;
    virtual void keyboardViewDidReceivePitchbend(float value) = 0;
    virtual void keyboardViewDidReceiveModwheel(float value) = 0;
    virtual void keyboardViewDidReceiveAftertouch(int note, float value) = 0;
    virtual void keyboardViewDidReceiveYSlide(int note, float value) = 0;
    // Never called.
    virtual void keyboardViewDidReceiveXSlide(int /*note*/, float /*value*/) {}
    virtual void keyboardViewDidReceiveKeyDownFromKey(QXKeyboardKey& /*key*/) {}
    virtual void keyboardViewDidReceiveKeyUpFromKey(QXKeyboardKey& /*key*/) {}
    virtual void keyboardViewRepeatRateChanged(int /*rate*/) {}
    virtual void keyboardViewArpModeChanged(int /*mode*/) {}
    // The value list of an arpeggiator display, for the client to present.
    virtual void keyboardViewWantsToPresentViewController(std::shared_ptr<plat::ViewController> /*controller*/) {}

protected:
    ~QXKeyboardViewDelegate() = default;
};

// Told after every stored change of the preferences.
class QXKeyboardSettingsDelegate {
public:
    virtual void keyboardViewSettingsChanged(QXKeyboardView& view) = 0;

protected:
    ~QXKeyboardSettingsDelegate() = default;
};

// A destination endpoint of the MIDI device layer that every message is copied to.
struct QXKeyboardMIDIDestination {
    plat::MIDIBackend* backend = nullptr;  // non-owning
    plat::MIDIEndpoint endpoint;
    void sendBytes(const std::uint8_t* bytes, std::size_t size) const;
};

class QXKeyboardView : public plat::Control,
                       private QXKeyboardKeyDelegate,
                       public QXKnobDelegate,
                       public QXKeyboardStrumDelegate,
                       public QXLCDValueSelectDelegate {
public:
    static constexpr int kScaleLength = 70;
    static constexpr int kDrumPads = 16;
    static constexpr int kMaxChannels = 16;
    // The unit plays notes up to 120: no key goes higher.
    static constexpr int kHighestNote = 120;
    static constexpr double kSideStripWidth = 100.0;  // note-repeat and arpeggiator controls
    using Scale = std::array<std::int32_t, kScaleLength>;
    using MIDIBlock = plat::ScheduleMIDIEventBlock;

    // A view made in code: defaults and the scale only; no preferences read, no keys built.
    explicit QXKeyboardView(plat::Rect frame = {});
    ~QXKeyboardView() override;

    // The full set-up of a view from an interface file: defaults, preferences, scale, keys.
    virtual void awakeFromNib();

    // --- Settings that rebuild, push into the keys or store ---------------------------------
    std::int64_t layout() const { return layout_; }
    void setLayout(std::int64_t layout);
    std::int64_t scale() const { return scale_; }
    void setScale(std::int64_t scale);
    // The scale chord keys are built on: the chosen one when the chord tables know it (the seven
    // modes, HarmMinor, MelMinor; Chromatic plays the major scale's), else the last chosen they did.
    std::int64_t chordScale() const { return chordScale_; }
    static bool chordsFitScale(std::int64_t type);
    std::int32_t rootNote() const { return rootNote_; }
    void setRootNote(std::int32_t root);
    int octaveRange() const { return static_cast<int>(octaveRange_); }
    void setOctaveRange(int range);
    int numRows() const { return numRows_; }
    void setNumRows(int rows);
    // The rows drawn: fewer than asked where a tall grid's top rows would pass the unit's notes.
    int rowsShown() const { return rowsShown_; }
    float glideSensitivity() const { return glideSensitivity_; }
    void setGlideSensitivity(float v);
    float slideSensitivity() const { return slideSensitivity_; }
    void setSlideSensitivity(float v);
    float pressureSensitivity() const { return pressureSensitivity_; }
    void setPressureSensitivity(float v);
    float velocitySensitivity() const { return velocitySensitivity_; }
    void setVelocitySensitivity(float v);
    int slideMode() const { return slideMode_; }
    void setSlideMode(int mode);
    int mpeBendRange() const { return mpeBendRange_; }
    void setMpeBendRange(int range);
    int controllerType() const { return controllerType_; }
    void setControllerType(int type);
    int controllerPosition() const { return controllerPosition_; }
    void setControllerPosition(int position);
    int controllerWidth() const { return controllerWidth_; }
    void setControllerWidth(int width);
    bool noteRepeatEnabled() const { return noteRepeatEnabled_; }
    void setNoteRepeatEnabled(bool on);
    bool arpEnabled() const { return arpEnabled_; }
    void setArpEnabled(bool on);
    int octaveOverlap() const { return octaveOverlap_; }
    void setOctaveOverlap(int v);
    int noteOffset() const { return noteOffset_; }
    void setNoteOffset(int v);
    int rowInterval() const { return rowInterval_; }
    void setRowInterval(int v);
    int rowSpacing() const { return rowSpacing_; }
    void setRowSpacing(int v);
    int chordMode() const { return chordMode_; }
    void setChordMode(int v);
    int chordType() const { return chordType_; }
    void setChordType(int v);
    bool chordMemoryEnabled() const { return chordMemoryEnabled_; }
    void setChordMemoryEnabled(bool on);
    // Index 0 to 15; another index is ignored.
    void setDrumPadNote(int note, int index, const std::string& label);
    void setDrumPadNote(int note, int index);
    void setMapping(std::shared_ptr<KBMapping> mapping, std::int64_t layout);
    void setType(int type, int pad);
    void setChannel(int channel, int pad);
    void setLatch(bool latched, int pad);
    void setLock(bool locked, int pad);
    void setLatchEnabled(bool on) { latchEnabled_ = on; }
    bool latchEnabled() const { return latchEnabled_; }
    // 1 to 16 channels for the per-note rotation.
    int mpeChannelCount() const { return mpeChannelCount_; }
    void setMpeChannelCount(int count);

    // --- Plain settings ------------------------------------------------------------------------
    bool mpeEnabled = true;
    bool slideEnabled = false;
    bool glideEnabled = false;
    bool pressureEnabled = false;
    bool velocityEnabled = false;
    bool velocityInverted = false;
    bool slideSendsPressure = false;
    bool transposeEnabled = false;
    bool exclusiveLatch = false;
    bool chordBassOutputEnabled = false;
    bool isPerformanceMode = false;
    bool supportsPerformanceMode = false;
    int octave = 3;
    int customNumberOfKeys = 0;
    int chordBassOutputChannel = 0;
    int chordBassOctave = 0;
    int pitchbendRange = 0;
    float velocityDefault = 0.0f;
    int slideCC = 74;
    int slidePressureType = 0;
    int repeatRate = 0;
    int midiOutputMode = 0;
    int midiOutputChannel = 0;
    int drumOutputMode = 0;
    float overlayFadeOutTime = 0.0f;
    int xyChannelA = 0, xyChannelB = 0;
    int xyTypeA = 0, xyTypeB = 0;
    std::int64_t quatinzerType = 0;
    std::vector<int> drumPadNotes;
    std::vector<std::string> drumPadlabels;
    std::shared_ptr<KBMapping> drumMapping, xyMapping, ccMapping;
    // When set, layouts 0 to 4 place their keys into it instead of into the view.
    std::shared_ptr<plat::View> scrollView;
    std::shared_ptr<QXKeyboardWheel> pitchWheel, modWheel;
    std::shared_ptr<QXKeyboardKey> xyController;

    // Non-owning; null for none.
    QXKeyboardViewDelegate* delegate = nullptr;
    QXKeyboardSettingsDelegate* settingsDelegate = nullptr;

    // --- Outputs, tried in this order: output block, queue, schedule-MIDI block ----------------
    MIDIBlock midiOutputBlock;
    std::shared_ptr<QXQueue> midiQueue;
    MIDIBlock midiBlock;
    // Every message but all-notes-off is also copied here.
    std::optional<QXKeyboardMIDIDestination> midiDestination;
    std::shared_ptr<QXQueue> midiOutputQueue;

    // --- State ---------------------------------------------------------------------------------
    // Sounding or latched notes with the channel their note-on went out on.
    std::map<int, int> channelMap;
    // The per-note channel rotation and the channels of sounding notes; each keyboard its own.
    QXMPEChannelAllocator mpeChannels;
    std::vector<int> chordMemory;
    const Scale& currentScale() const { return currentScale_; }
    const Scale& currentMode() const { return currentMode_; }
    const Scale& baseScale() const { return baseScale_; }
    int numKeysDown() const { return numKeysDown_; }
    int lastXYOutNote() const { return lastXYOutNote_; }
    double paramSmoothCoeff() const { return paramSmoothCoeff_; }
    bool prefsLoaded() const { return prefsLoaded_; }
    // The preferences were written for the first time at this view's set-up: nothing was left.
    bool prefsFirstRun() const { return prefsFirstRun_; }

    // Touch maps: each holds its key, control or overlay, so a touch whose key a rebuild removed
    // still ends on that key.
    using TouchKeyMap = std::vector<std::pair<std::shared_ptr<plat::Touch>, std::shared_ptr<QXKeyboardKey>>>;
    using TouchViewMap = std::vector<std::pair<std::shared_ptr<plat::Touch>, std::shared_ptr<plat::View>>>;
    using TouchOverlayMap =
        std::vector<std::pair<std::shared_ptr<plat::Touch>, std::shared_ptr<QXKeyboardOverlayView>>>;
    const TouchKeyMap& activeKeys() const { return activeKeys_; }
    const TouchViewMap& activeControls() const { return activeControls_; }
    const TouchOverlayMap& overlays() const { return overlays_; }

    // --- Scales and keybed ------------------------------------------------------------------------
    void _makeBaseScale();
    void _makeScaleWithRootNote(std::int32_t root, std::int64_t type);
    // The notes of a scale type's degrees from the root up, as currentScale holds them.
    static Scale scaleOnRoot(std::int32_t root, std::int64_t type);
    static bool noteNumberIsBlackKey(std::int32_t note);
    double keybedOffsetForCurrentLayout() const;
    plat::Size keybedSizeForCurrentLayout() const;
    void _clearLayout();
    virtual void _reload();
    // One build of the current layout's keys (_reload adds the note-range check).
    void _loadLayout();
    // The keys among the direct subviews, in subview order.
    std::vector<std::shared_ptr<QXKeyboardKey>> keys() const;

    // --- Layouts 3 to 7 and the side column (QXKeyboardViewLayouts.cpp, QXKeyboardViewControllers.cpp) ---
    // Scale keys, chord keys, drum pads, XY pads, CC knobs and buttons.
    virtual void _loadScaleLayout();
    virtual void _loadChordLayout();
    virtual void _loadPadLayout();
    virtual void _loadXYPad();
    virtual void _loadKnobLayout();
    // The note-repeat column, else the arpeggiator column, else the controller strip.
    virtual void _insertControllerView();
    std::shared_ptr<QXKeyboardXYPadKey> xyPadA, xyPadB;
    std::shared_ptr<plat::StackView> knobStackView;
    std::shared_ptr<QXKeyboardStrumKey> strumController;
    // The arpeggiator column's parameters; not owned, null binds nothing.
    plat::Parameter* arpRate = nullptr;
    plat::Parameter* arpMode = nullptr;
    plat::Parameter* arpRange = nullptr;
    plat::Parameter* arpRepeats = nullptr;
    plat::Parameter* arpGate = nullptr;
    plat::Parameter* arpVariation = nullptr;
    // The host's horizontal size class: compact stands the knob rows as columns.
    plat::SizeClass horizontalSizeClass = plat::SizeClass::unspecified;
    static const std::array<const char*, 9>& repeatRateTitles();
    void repeatRateChanged(QXButton& sender);
    void arpModeChanged(QXLCDControl& sender);
    void glideSliderChanged(QXKnob& sender);
    void lcdControlDidReceiveTouch(QXLCDControl& display) override;
    void knobdidUpdateTracking(QXKnob& knob) override;
    void knobDidEndTracking(QXKnob& knob) override;
    void knobDidUpdateTrackingWithValue(QXKnob& knob, float value) override;
    void ccButtonDown(QXButton& sender);
    void ccButtonUp(QXButton& sender);
    // The controller of a CC control: mapping entry tag mod 16; none when the entry is missing.
    std::optional<int> ccControllerForTag(int tag) const;
    int ccChannel() const;
    // The one channel the keyboard sends on outside the per-note rotation (0 to 15); the strum
    // strip's notes and the XY strip go there too.
    int outputChannel() const;

    // --- Latch helpers ---------------------------------------------------------------------------
    std::vector<std::shared_ptr<QXKeyboardKey>> getActiveKeys() const;
    // The keys shown selected (held or latched), in subview order.
    std::vector<std::shared_ptr<QXKeyboardKey>> _selectedKeys() const;
    virtual std::vector<int> getLatchedKeys() const;
    void setLatchedKeys(const std::vector<int>& notes);

    // --- Preferences -------------------------------------------------------------------------------
    // Forwarders to QXKeyboardPreferences: first-run values, load into the view, store from it.
    void _initPrefsIfNecesarry();
    // The highest note a key of the keybed plays (a chord key's notes included); -1 with none.
    int _highestKeyNote() const;
    // The share of the top row's keys (the piano and grids) that the unit plays.
    double _topRowSoundingShare() const;
    void _loadPrefs();
    virtual void _storePrefs();
    // The view's stored settings as they stand.
    QXKeyboardPreferences preferences() const;

    // The smoothing step of the glide of every held key (no display link drives it by default).
    void displayLinkStep();

    // --- Touch routing --------------------------------------------------------------------------------
    plat::View* hitTest(plat::Point point, const plat::Event* event) override;
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;
    static constexpr double kOverlaySide = 70.0;

    // --- Strum callbacks -----------------------------------------------------------------------------
    void strumControllerDidGenerateNote(int note, int channel) override;
    void strumControllerShouldTurnOffNote(int note, int channel) override;
    int strumControllerNoteChannel() override { return outputChannel(); }

    // --- Encoders (channel 0 to 15) ------------------------------------------------------------------
    void sendMIDINote(int note, bool on, int channel, float velocity);
    void sendMIDIPitchbend(float bend, int channel);
    void sendMIDIModWheel(float value, int channel);
    void sendMIDICC(int controller, int value, int channel);
    void sendMIDIPressure(float pressure, int channel);
    void sendMIDIPressurePoly(float pressure, int channel, int note);
    void sendMIDISlide(float value, int channel);
    void _sendAllNotesOff();
    void _sendMIDI(std::int64_t time, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes);

    // The channel of a chord key's i-th note when the key's touch has keyChannel.
    int _chordNoteChannel(int keyChannel, std::size_t i) const;
    // The velocity (0..1) a press of the key plays with: the touch's, or the fixed one.
    float _noteVelocity(const QXKeyboardKey& key) const;

    // The view as the delegate of keys that a subclass builds.
    QXKeyboardKeyDelegate* keyDelegate() { return this; }

    // --- Highlight, selection and simulated presses by note (direct-subview keys only) ------------
    // A note number matches exactly; a pitch class 0 to 11 matches the key's note modulo 12.
    void highlightActiveKeyWithNote(int note);
    void triggerHighlightForActiveKeyWithNote(int note);
    virtual void highlightKeyWithNote(int pitchClass, bool highlight);
    void selectKeyWithNote(int pitchClass, bool selected);
    void pressKeyWithNote(int note, bool pressed);
    bool isTrackingTouches() const { return false; }
    void cancelActiveTouches();

    // --- Toolbar and wheel actions (sender: the control that sent them) --------------------------
    void pitchWheelAction(QXKeyboardWheel& sender);
    void modWheelAction(QXKeyboardWheel& sender);
    void octaveUp(plat::Control& sender);
    void octaveDown(plat::Control& sender);
    void toggleGlide(plat::Control& sender);
    void toggleSlide(plat::Control& sender);
    void togglePressure(plat::Control& sender);
    void toggleVelocity(plat::Control& sender);
    void toggleMPEMode(plat::Control& sender);
    // Set by a host whose synthesizer decides between per-note channels and one channel: the MPE
    // switch asks it (true: per-note channels) and the host sets the output mode; answering
    // false leaves the switch to set the output mode itself.
    std::function<bool(bool perNote)> mpeModeHandler;
    void toggleLatch(plat::Control& sender);
    void toggleNoteRepeat(plat::Control& sender);
    void toggleChordMemory(plat::Control& sender);
    void toggleSettings(plat::Control& sender);
    void togglePerformanceMode(plat::Control& sender);
    void panic(plat::Control& sender);
    void unlatchAllKeys() { _unlatchAllKeys(); }
    void _unlatchAllKeys();
    // The keyboard's height that performance mode sets (the owner's layout applies it); none
    // until performance mode is switched.
    std::optional<double> heightConstraint;
    // The screen whose bounds the performance heights follow; the window's size when unset.
    std::optional<plat::Size> screenSize;
    // The view in front of the keyboard that showing it brings forward (non-owning; null for none).
    plat::View* toolbarView = nullptr;

    // Key delegate (public so tests and pads can drive the engine directly).
    int nextAvailableMIDIChannelForKey(QXKeyboardKey& key) override;
    void keyboardKeyDown(QXKeyboardKey& key, KeyState state) override;
    void keyboardKeyDidRegisterMovement(QXKeyboardKey& key, KeyState state) override;
    void keyboardKeyUp(QXKeyboardKey& key, KeyState state) override;

    // A change of the bounds size drops the key texture and rebuilds the keybed (a page of knobs
    // keeps its controls' values).
    void layoutSubviews() override;

protected:
    // The direct subviews that are a Key, in subview order.
    template <class Key>
    std::vector<std::shared_ptr<Key>> _subviewsOfType() const {
        std::vector<std::shared_ptr<Key>> out;
        for (const auto& v : subviews())
            if (auto key = std::dynamic_pointer_cast<Key>(v)) out.push_back(std::move(key));
        return out;
    }

private:
    // Sends events of control to action of this view, held weakly, with the control as sender.
    template <class Sender>
    void _addAction(plat::Control& control, std::uint32_t events, void (QXKeyboardView::*action)(Sender&));
    void _handleNoteEventForKey(QXKeyboardKey& key, bool keyDown, KeyState state);
    void transposeWithKey(QXKeyboardKey& key, KeyState state);
    void _releaseLatchedKeys(bool chordLayout);
    void _reportKeyUp(QXKeyboardKey& key);
    void _sendEncoded(const std::optional<QXKeyboardMIDIMessage>& message, bool copyToDestination);
    plat::View* standardHitTest(plat::Point point, const plat::Event* event);
    void _beginKey(const std::shared_ptr<plat::Touch>& touch, const std::shared_ptr<QXKeyboardKey>& key,
                   const plat::Event* event);
    void _fadeOverlay(const std::shared_ptr<plat::Touch>& touch, bool animated);
    void finishTouches(const plat::TouchSet& touches, const plat::Event* event, bool cancelled);
    void _pushIntoKeys(void (*apply)(QXKeyboardKey&, const QXKeyboardView&));

    std::int64_t layout_ = 0;
    std::int64_t scale_ = 6;
    std::int64_t chordScale_ = 1;
    std::int32_t rootNote_ = 0;
    float octaveRange_ = 2.0f;
    int numRows_ = 1;
    float glideSensitivity_ = 0.5f;
    float slideSensitivity_ = 1.0f;
    float pressureSensitivity_ = 1.0f;
    float velocitySensitivity_ = 1.0f;
    int slideMode_ = 0;
    int mpeBendRange_ = 48;
    int controllerType_ = 1;
    int controllerPosition_ = 0;
    int controllerWidth_ = 100;
    bool noteRepeatEnabled_ = false;
    bool arpEnabled_ = false;
    int octaveOverlap_ = 0;
    int noteOffset_ = 0;
    int rowInterval_ = 0;
    int rowSpacing_ = 0;
    int chordMode_ = 0;
    int chordType_ = 0;
    bool chordMemoryEnabled_ = false;
    bool latchEnabled_ = false;
    int mpeChannelCount_ = 16;
    bool prefsLoaded_ = false;
    bool prefsFirstRun_ = false;
    std::string drumMappingName_, xyMappingName_, ccMappingName_;
    bool settingsVisible_ = false;
    int numKeysDown_ = 0;
    int lastXYOutNote_ = 0;
    int lastChordBassNote_ = 0;
    bool xyLatchA_ = false, xyLatchB_ = false;
    double paramSmoothCoeff_ = 0.0031622779;
    Scale baseScale_{};
    Scale currentScale_{};
    Scale currentMode_{};
    TouchKeyMap activeKeys_;
    TouchViewMap activeControls_;
    TouchOverlayMap overlays_;
    plat::Size builtSize_;
    bool knobStackBuilt_ = false;
    // The octave last asked for, and the one the keys were last built at (lower on a tall setting).
    int wantedOctave_ = 3;
    int shownOctave_ = -1;
    // The rows of the piano and grids built: fewer than numRows when the top ones cannot sound.
    int rowsShown_ = 1;
    void _prepareLayoutKey(QXKeyboardKey& key) const;
    void _placeKeyBehind(const std::shared_ptr<QXKeyboardKey>& key, bool intoScrollView);
    void _styleColumnButton(QXButton& button) const;
};

template <class Sender>
void QXKeyboardView::_addAction(plat::Control& control, std::uint32_t events,
                                void (QXKeyboardView::*action)(Sender&)) {
    std::weak_ptr<plat::View> weakSelf = weak_from_this();
    control.addTarget(events, [weakSelf, action](plat::Control& sender, const plat::Event*) {
        if (auto self = std::static_pointer_cast<QXKeyboardView>(weakSelf.lock()))
            ((*self).*action)(static_cast<Sender&>(sender));
    }).detach();
}

// The keyboard view: preferences, settings and their side effects, scales, the chromatic keybed,
// touch routing with overlays, the note engine, channel allocation, expression, the encoders and
// the output router.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "tests/ui/keyboard/KeyboardUnitTestSupport.h"
#include "ui/keyboard/QXKeyboardOverlayView.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using keyboard_test::DelegateLog;
using keyboard_test::KeyboardEnvironment;
using keyboard_test::KeyboardWindow;

// Counts the notifications and ignores which view sent them, so one log can serve several views.
struct KeyboardViewSettingsLog : QXKeyboardSettingsDelegate {
    int changes = 0;
    void keyboardViewSettingsChanged(QXKeyboardView&) override { ++changes; }
};

// A chord key of three notes for the engine (the chord key class comes with the chord layout).
struct KeyboardViewTestChord : QXKeyboardKey {
    // The list is a public member, so a test can swap in other notes, such as ones beyond 127,
    // without another key class.
    std::vector<int> notes{60, 64, 67};
    std::vector<int> chordNotes() const override { return notes; }
};

plat::UserDefaults& keyboardViewDefaults() { return plat::UserDefaults::standard(); }

// Drives the engine as a key does: channel, key-down, then key-up.
KeyState keyboardViewPress(QXKeyboardView& kb, QXKeyboardKey& key) {
    // The channel is taken from the allocator before the key goes down, as the press plays on the
    // channel held in the state. The state is returned so that a caller can hand the same channel
    // to keyboardKeyUp.
    KeyState s;
    s.channel = kb.nextAvailableMIDIChannelForKey(key);
    s.ySlide = 0.5f;
    kb.keyboardKeyDown(key, s);
    return s;
}

// --- Preferences ------------------------------------------------------------------------------------------

TEST(QXKeyboardViewPrefsTest, FirstRunWritesDefaultsOnceAndLoadsThem) {
    // The environment is declared before the window, here and in the other tests, so it is also
    // destroyed after it.
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    plat::UserDefaults& d = keyboardViewDefaults();
    EXPECT_EQ(d.boolForKey("keyboardPrefsInitialized"), true);
    // The store keeps the 0 as written, although the view loads it as scale 1.
    EXPECT_EQ(d.integerForKey("kb_scale"), 0);
    EXPECT_EQ(kb.layout(), 0);
    EXPECT_EQ(kb.octaveRange(), 2);
    EXPECT_EQ(kb.numRows(), 1);
    EXPECT_EQ(kb.rootNote(), 0);
    EXPECT_EQ(kb.scale(), 1);  // the stored 0 is raised
    EXPECT_TRUE(kb.mpeEnabled);
    EXPECT_FALSE(kb.slideEnabled || kb.glideEnabled || kb.pressureEnabled || kb.velocityEnabled);
    EXPECT_FLOAT_EQ(kb.glideSensitivity(), 0.5f);
    EXPECT_FLOAT_EQ(kb.velocitySensitivity(), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(kb.paramSmoothCoeff()), 0.0031622779f);
    // Written once: a changed value survives the next view's set-up.
    d.setFloat("kb_glideSensitivity", 0.2f);
    // The initialized flag is set by now, so this set-up reads the store without writing the
    // defaults over 0.2.
    KeyboardWindow second;
    EXPECT_FLOAT_EQ(second.keyboard->glideSensitivity(), 0.2f);
}

TEST(QXKeyboardViewPrefsTest, SharedByViewsStoredOnlyAfterLoadingAndDelegateTold) {
    KeyboardEnvironment env;
    // A view made in code has not loaded: its setters store nothing and tell no one.
    KeyboardViewSettingsLog log;
    // Built through its constructor alone, with no window set-up to load the preferences, so its
    // setters have no store to keep in step.
    auto code = std::make_shared<QXKeyboardView>(plat::Rect{0, 0, 400, 100});
    code->settingsDelegate = &log;
    code->setLayout(2);
    // "kb_leyout" is the key's spelling in the store. It must match the view's letter for letter,
    // or stored layouts would no longer be found.
    EXPECT_FALSE(keyboardViewDefaults().objectForKey("kb_leyout"));
    EXPECT_EQ(log.changes, 0);

    KeyboardWindow a;
    a.keyboard->settingsDelegate = &log;
    a.keyboard->setLayout(4);
    a.keyboard->setOctaveRange(3);
    // Two setters, two notifications; the calls on the unloaded view above added none.
    EXPECT_EQ(log.changes, 2);
    EXPECT_EQ(keyboardViewDefaults().integerForKey("kb_leyout"), 4);
    EXPECT_EQ(keyboardViewDefaults().integerForKey("kb_octaveRange"), 3);
    // The value is corrected before it is stored, so the store holds 1 and not -2.
    a.keyboard->setScale(-2);
    EXPECT_EQ(a.keyboard->scale(), 1);
    EXPECT_EQ(keyboardViewDefaults().integerForKey("kb_scale"), 1);

    // The second view picks up the values during its own set-up; nothing is passed between the two
    // views directly.
    KeyboardWindow b;
    EXPECT_EQ(b.keyboard->layout(), 4);
    EXPECT_EQ(b.keyboard->octaveRange(), 3);
}

TEST(QXKeyboardViewPrefsTest, StoredValuesAreClampedWhenRead) {
    struct Case {
        std::int64_t range, rows, root;
        double sensitivity;
        int wantRange, wantRows, wantRoot;
        float wantGlide, wantVelocity;
    };
    const double nan = std::nan("");
    // The limits shown are 1 to 10 octaves, 1 to 8 rows and roots 0 to 11. NaN and infinity fall
    // back to 0.5 for glide and 1.0 for velocity, while a finite 2.0 is kept, so the sensitivities
    // are not cut at 1.
    const Case cases[] = {
        {50, 99, 15, nan, 10, 8, 11, 0.5f, 1.0f},
        {-3, -1, -2, INFINITY, 1, 1, 0, 0.5f, 1.0f},
        {0, 0, 5, 0.3, 2, 1, 5, 0.3f, 0.3f},  // 0 range and rows: the set-up's 2 and 1
        {4, 3, 7, 2.0, 4, 3, 7, 2.0f, 2.0f},
    };
    for (const Case& c : cases) {
        // A fresh environment for each row keeps the values stored by the row before out of this
        // one.
        KeyboardEnvironment env;
        plat::UserDefaults& d = keyboardViewDefaults();
        // Must be set before the window is made. Otherwise the set-up takes this for a first run
        // and writes its defaults over the values under test.
        d.setBool("keyboardPrefsInitialized", true);
        d.setInteger("kb_octaveRange", c.range);
        d.setInteger("kb_numRows", c.rows);
        // The root's key starts with "rb_", unlike the "kb_" of its neighbours, and has to be
        // matched as it is.
        d.setInteger("rb_root", c.root);
        d.setDouble("kb_glideSensitivity", c.sensitivity);
        d.setDouble("kb_velSensitivity", c.sensitivity);
        KeyboardWindow k;
        EXPECT_EQ(k.keyboard->octaveRange(), c.wantRange) << c.range;
        EXPECT_EQ(k.keyboard->numRows(), c.wantRows) << c.rows;
        EXPECT_EQ(k.keyboard->rootNote(), c.wantRoot) << c.root;
        EXPECT_FLOAT_EQ(k.keyboard->glideSensitivity(), c.wantGlide);
        EXPECT_FLOAT_EQ(k.keyboard->velocitySensitivity(), c.wantVelocity);
    }
}

// --- Settings --------------------------------------------------------------------------------------------------

TEST(QXKeyboardViewSettingsTest, WhichSettersRebuildPushOrStore) {
    // A setter can replace the keys, hand its value to the existing keys, or store it and tell the
    // delegate. The columns describe these effects separately, because several setters combine two
    // of them.
    struct Case {
        const char* name;
        std::function<void(QXKeyboardView&)> set;
        bool rebuilds;
        const char* storedKey;  // null: nothing stored
        std::function<bool(const QXKeyboardKey&)> pushed;
    };
    const Case cases[] = {
        {"layout", [](QXKeyboardView& v) { v.setLayout(1); }, true, "kb_leyout", {}},
        {"root", [](QXKeyboardView& v) { v.setRootNote(2); }, true, "rb_root", {}},
        {"rows", [](QXKeyboardView& v) { v.setNumRows(2); }, true, "kb_numRows", {}},
        {"noteOffset", [](QXKeyboardView& v) { v.setNoteOffset(2); }, true, nullptr, {}},
        {"rowSpacing", [](QXKeyboardView& v) { v.setRowSpacing(4); }, true, nullptr, {}},
        {"controllerWidth", [](QXKeyboardView& v) { v.setControllerWidth(80); }, true, nullptr, {}},
        {"xy type pad 2", [](QXKeyboardView& v) { v.setType(1, 2); }, true, nullptr, {}},
        {"drum pad 3", [](QXKeyboardView& v) { v.setDrumPadNote(40, 3, "Tom"); }, true, nullptr, {}},
        {"glide", [](QXKeyboardView& v) { v.setGlideSensitivity(0.3f); }, false, "kb_glideSensitivity",
         [](const QXKeyboardKey& k) { return k.glideSensitivity == 0.3f; }},
        {"velocity", [](QXKeyboardView& v) { v.setVelocitySensitivity(0.7f); }, false, "kb_velSensitivity",
         [](const QXKeyboardKey& k) { return k.velocitySensitivity == 0.7f; }},
        {"slideMode", [](QXKeyboardView& v) { v.setSlideMode(1); }, false, nullptr,
         [](const QXKeyboardKey& k) { return k.slideMode == 1; }},
        {"bendRange", [](QXKeyboardView& v) { v.setMpeBendRange(12); }, false, nullptr,
         [](const QXKeyboardKey& k) { return k.bendRange == 12; }},
        {"xy channel", [](QXKeyboardView& v) { v.setChannel(3, 0); }, false, nullptr, {}},
        // Only the 16 pads exist: another index changes nothing and rebuilds nothing.
        {"drum pad 16", [](QXKeyboardView& v) { v.setDrumPadNote(40, 16, "x"); }, false, nullptr, {}},
        {"drum pad -1", [](QXKeyboardView& v) { v.setDrumPadNote(40, -1); }, false, nullptr, {}},
    };
    for (const Case& c : cases) {
        KeyboardEnvironment env;
        KeyboardWindow k;
        KeyboardViewSettingsLog log;
        k.keyboard->settingsDelegate = &log;
        // The copy holds shared pointers, which keeps the old keys alive. Without that a new key
        // could be given a freed key's address and pass for an old one in the comparison below.
        const auto before = k.keyboard->keys();
        const auto drums = k.keyboard->drumPadNotes;
        c.set(*k.keyboard);
        const auto after = k.keyboard->keys();
        // True when not one old key is left, so a change that replaced just some of the keys would
        // count as no rebuild.
        const bool rebuilt = std::none_of(after.begin(), after.end(), [&](const auto& key) {
            return std::find(before.begin(), before.end(), key) != before.end();
        });
        EXPECT_EQ(rebuilt, c.rebuilds) << c.name;
        // Just the presence of a stored key matters here: the delegate hears of a change once when
        // the setting is stored and not at all otherwise.
        EXPECT_EQ(log.changes, c.storedKey ? 1 : 0) << c.name;
        if (c.pushed) {
            for (const auto& key : after) EXPECT_TRUE(c.pushed(*key)) << c.name;
        }
        // The name is a C string, so it is wrapped for a comparison by content instead of by
        // address.
        if (std::string(c.name) == "drum pad 3") {
            EXPECT_EQ(k.keyboard->drumPadNotes[3], 40);
            EXPECT_EQ(k.keyboard->drumPadlabels[3], "Tom");
        } else {
            // The other rows, including pad indices 16 and -1, must leave the pad notes exactly as
            // they were.
            EXPECT_EQ(k.keyboard->drumPadNotes, drums) << c.name;
        }
    }
}

TEST(QXKeyboardViewSettingsTest, MappingsLatchedKeysAndChordMemory) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    auto mapping = std::make_shared<KBMapping>("XY");
    kb.setControllerType(2);
    // The second argument picks the slot. A 3 means the side controller, and the mapping reaches
    // the XY slot because the controller type is 2.
    kb.setMapping(mapping, 3);
    EXPECT_EQ(kb.xyMapping, mapping);
    kb.xyMapping.reset();
    kb.setControllerType(1);
    kb.setMapping(mapping, 3);
    // With controller type 1 the same call has no slot to fill, so the mapping is dropped and none
    // of the three changes.
    EXPECT_FALSE(kb.xyMapping || kb.drumMapping || kb.ccMapping);
    kb.setMapping(mapping, 5);
    EXPECT_EQ(kb.drumMapping, mapping);

    // Note 0 is left out and the others are entered in the channel map with channel 1. Keys
    // already on screen are lit at once, without a rebuild.
    kb.setLatchedKeys({0, 48, 52});
    EXPECT_EQ(kb.getLatchedKeys(), (std::vector<int>{48, 52}));
    EXPECT_EQ(kb.channelMap[48], 1);
    EXPECT_TRUE(k.key(48)->isSelected() && k.key(48)->isHighlighted());
    EXPECT_FALSE(k.key(50)->isSelected());

    kb.setChordMemoryEnabled(true);
    kb.chordMemory = {0, 4, 7};
    kb.setChordMemoryEnabled(false);
    // Turning chord memory off also clears the remembered notes, so a later chord starts from
    // nothing.
    EXPECT_TRUE(kb.chordMemory.empty());
}

// --- Scales ------------------------------------------------------------------------------------------------------

TEST(QXKeyboardViewScaleTest, EveryTypeAndRoot) {
    KeyboardEnvironment env;
    struct Case {
        std::int64_t type;
        int root;
        std::vector<int> first;
    };
    // The entries are semitones counted from C and start at the root, so they run on past 12: type
    // 6 on root 9 gives 9, 11, 12, 14. Type 99 is unknown and yields the notes of type 1.
    const Case examples[] = {
        {1, 0, {0, 2, 4, 5, 7, 9, 11, 12, 14}}, {6, 9, {9, 11, 12, 14, 16, 17, 19, 21}},
        {2, 2, {2, 4, 5, 7, 9, 11, 12, 14}},    {14, 0, {0, 7, 12, 19, 24}},
        {7, 11, {11, 12, 14, 16, 17, 19, 21, 23}}, {12, 4, {4, 8, 12, 16}},
        {22, 0, {0, 4, 5, 7, 8, 12}},           {99, 0, {0, 2, 4, 5, 7}},
    };
    // Scales are computed by the setters alone, so a bare view without a window is enough.
    QXKeyboardView kb({0, 0, 400, 100});
    for (const Case& c : examples) {
        kb.setScale(c.type);
        kb.setRootNote(c.root);
        for (std::size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(kb.currentScale()[i], c.first[i]) << "type " << c.type << " degree " << i;
    }
    // The degree counts per octave of types 1 to 22.
    const int degrees[] = {0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 3, 4, 2, 6, 8, 5, 5, 7, 7, 7, 5};
    for (std::int64_t type = 1; type <= 22; ++type) {
        for (int root = 0; root < 12; ++root) {
            kb.setScale(type);
            kb.setRootNote(root);
            const auto& s = kb.currentScale();
            const int n = degrees[type];
            ASSERT_EQ(s[0], root) << type;
            // The scale must rise strictly. A repeated or falling entry would put two keys on one
            // note or break the left to right order.
            for (int i = 1; i < QXKeyboardView::kScaleLength; ++i) ASSERT_GT(s[i], s[i - 1]) << type << " " << root;
            // Moving on by one octave's worth of degrees adds twelve. Type 14 has two degrees, so
            // entries 0 and 2 are 0 and 12. The bound keeps i + n inside the stored length.
            for (int i = 0; i + n < QXKeyboardView::kScaleLength; ++i) ASSERT_EQ(s[i + n], s[i] + 12) << type;
            // The base scale does not move with the root, so its octave stands at 12 for all
            // twelve roots.
            EXPECT_EQ(kb.baseScale()[n], 12) << type;
        }
    }
    // Type 0 is Chromatic, every semitone from the root; a negative type is Major.
    kb.setScale(0);
    kb.setRootNote(3);
    EXPECT_EQ(kb.scale(), 0);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(kb.currentScale()[static_cast<std::size_t>(i)], 3 + i) << i;
    kb.setScale(-2);
    EXPECT_EQ(kb.scale(), 1);
}

TEST(QXKeyboardViewScaleTest, BlackKeys) {
    const std::set<int> black{1, 3, 6, 8, 10};
    for (int note = -30; note < 140; ++note) {
        // In C++ the remainder of a negative number is not positive, -11 % 12 being -11, so
        // negative notes match nothing in the set. Notes above 127 are still judged by pitch
        // class: 130 gives 10, a black key.
        const int r = note % 12;
        EXPECT_EQ(QXKeyboardView::noteNumberIsBlackKey(note), note >= 0 && black.count(r) != 0) << note;
    }
}

// --- Keybed ---------------------------------------------------------------------------------------------------------

TEST(QXKeyboardViewKeybedTest, ChromaticLayouts) {
    struct Case {
        std::int64_t layout;
        int root, custom, sharps, total;
        double naturalWidth;
        int firstNote;
    };
    // Two octaves and the closing key make 2 x 12 + 1 = 25 keys. With a custom count the natural
    // slots here are the count less 3 and at least one: 25 gives 22 and 2 gives 1. From root 1 the
    // keys run from 37 to 61, which brings an eleventh sharp.
    const Case cases[] = {
        {0, 0, 0, 10, 25, 700.0 / 15, 36},   // two-octave piano, 15 natural slots
        {1, 0, 0, 10, 25, 700.0 / 25, 36},   // equal keys
        {2, 0, 0, 0, 25, 700.0 / 25, 36},    // note grid: no sharps
        {0, 0, 25, 10, 25, 700.0 / 22, 36},  // custom count
        {0, 0, 2, 1, 2, 700.0 / 1, 36},      // a count below 4 keeps one natural slot
        {0, 1, 0, 11, 25, 700.0 / 15, 37},
    };
    for (const Case& c : cases) {
        KeyboardEnvironment env;
        KeyboardWindow k;
        QXKeyboardView& kb = *k.keyboard;
        // A plain field that rebuilds nothing by itself, so it is set before the setters that do.
        kb.customNumberOfKeys = c.custom;
        kb.setRootNote(c.root);
        kb.setLayout(c.layout);
        const auto keys = kb.keys();
        ASSERT_EQ(static_cast<int>(keys.size()), c.total) << c.layout;
        int sharps = 0;
        int lowest = 1000;
        for (const auto& key : keys) {
            // The flag adds 1 for a sharp and 0 for a natural key.
            sharps += key->isBlackKey;
            lowest = std::min(lowest, key->note);
            if (!key->isBlackKey) {
                EXPECT_NEAR(key->frame().size.width, c.naturalWidth, 1e-3) << c.layout;
            }
            // Piano keys have per-note expression off, although the view's own setting is on; the
            // other two layouts turn it on.
            EXPECT_EQ(key->mpeEnabled, c.layout != 0);
            EXPECT_EQ(key->bendRange, 48);
        }
        EXPECT_EQ(sharps, c.sharps) << c.layout;
        EXPECT_EQ(lowest, c.firstNote);
        // Every sharp lies in front of every natural key.
        const auto& subs = kb.subviews();
        // The start values are the far ends, so the first sharp and the last natural key found
        // replace them. Subviews that are not keys fail the cast and are skipped.
        std::size_t lastNatural = 0, firstSharp = subs.size();
        for (std::size_t i = 0; i < subs.size(); ++i) {
            auto* key = dynamic_cast<QXKeyboardKey*>(subs[i].get());
            if (!key) continue;
            if (key->isBlackKey) firstSharp = std::min(firstSharp, i);
            else lastNatural = i;
        }
        if (c.sharps) {
            EXPECT_LT(lastNatural, firstSharp);
        }
    }
    // Root C sharp on the piano: the first key is a sharp hanging kw / 4 left of the keybed.
    KeyboardEnvironment env;
    KeyboardWindow k;
    k.keyboard->setRootNote(1);
    const auto first = k.key(37);
    ASSERT_TRUE(first && first->isBlackKey);
    // A natural key is 700 / 15, about 46.7 points wide, so the sharp begins about 11.7 points
    // left of the view's edge.
    EXPECT_NEAR(first->frame().origin.x, -700.0 / 15 / 4, 1e-3);
    EXPECT_NEAR(first->frame().size.height, 65.0, 1e-3);
}

TEST(QXKeyboardViewKeybedTest, RowsOffsetsAndGrid) {
    KeyboardEnvironment env;
    KeyboardWindow k({700, 210});
    QXKeyboardView& kb = *k.keyboard;
    kb.setNumRows(2);
    kb.setRowSpacing(10);
    kb.setLayout(1);
    EXPECT_EQ(kb.keys().size(), 50u);
    // Two rows share 210 - 10 = 200 points, 100 each, so the bottom row starts at 100 + 10 = 110.
    EXPECT_NEAR(k.key(36)->frame().origin.y, 110.0, 1e-3);
    // The rows cover 36 to 60 and 60 to 84. Note 60 is in both, so 72, found just in the upper
    // row, is looked up instead.
    EXPECT_NEAR(k.key(60 + 12)->frame().origin.y, 0.0, 1e-3);  // row 1 starts 24 above
    EXPECT_NEAR(k.key(36)->frame().size.height, 100.0, 1e-3);

    // Note grid: rows shift down by the row interval, the first note by the offset.
    kb.setRowSpacing(0);
    kb.setRowInterval(5);
    kb.setNoteOffset(2);
    kb.setLayout(2);
    std::vector<int> bottom, top;
    // Without spacing the rows are 105 points high and start at 0 and 105, so a limit of 50 tells
    // them apart.
    for (const auto& key : kb.keys()) (key->frame().origin.y > 50 ? bottom : top).push_back(key->note);
    // In the grid the offset lowers the first note, 36 - 2 = 34. The next row would start 24
    // higher, less the interval of 5, which gives 34 + 19 = 53.
    EXPECT_EQ(*std::min_element(bottom.begin(), bottom.end()), 34);
    EXPECT_EQ(*std::min_element(top.begin(), top.end()), 34 + 19);
    const auto out = k.key(34);  // not in C major: dimmed, no name
    EXPECT_FALSE(out->displayNoteName);
    EXPECT_NEAR(out->keyColor().alpha, 0.3, 1e-9);
    const auto root = k.key(36);  // the root: tint colour and its name
    EXPECT_TRUE(root->displayNoteName);
    EXPECT_EQ(root->keyColor(), kb.tintColor());

    // Side controls: repeat buttons take 100 points; the strip's width is taken at the right.
    kb.setNumRows(1);
    kb.setLayout(1);
    kb.setNoteRepeatEnabled(true);
    kb.setControllerType(1);
    kb.setControllerWidth(80);
    // At position 0 just the 100 points on the left are taken, 700 - 100 = 600, and the strip's 80
    // does not count. At position 1 both are taken: 700 - 100 - 80 = 620.
    EXPECT_EQ(kb.keybedOffsetForCurrentLayout(), 100.0);
    EXPECT_EQ(kb.keybedSizeForCurrentLayout().width, 600.0);
    kb.setControllerPosition(1);
    EXPECT_EQ(kb.keybedOffsetForCurrentLayout(), 100.0);
    EXPECT_EQ(kb.keybedSizeForCurrentLayout().width, 620.0);
}

TEST(QXKeyboardViewKeybedTest, RebuildKeepsLatchedNotesAndSendsAllNotesOffUnlessLatched) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    // The channel map is the record of sounding notes. A rebuild makes new keys and selects those
    // whose notes are in it, which is how a latched note outlives its key.
    kb.channelMap[48] = 3;
    kb.setLayout(1);
    EXPECT_TRUE(k.key(48)->isSelected());
    EXPECT_FALSE(k.key(47)->isSelected());
    // Controller 7b (123) is the standard all notes off message, here on channel 0.
    EXPECT_EQ(k.midi.messages, std::vector<std::string>{"b0 7b 00"});
    k.midi.messages.clear();
    // With latch on the same rebuild must stay silent, since an all notes off would cut the notes
    // that are meant to go on.
    kb.setLatchEnabled(true);
    kb.setLayout(0);
    EXPECT_TRUE(k.midi.messages.empty());
    // A new size rebuilds too, once laid out.
    const auto before = kb.keys();
    kb.setFrame({0, 0, 500, 100});
    // A new frame alone replaces no keys; the layout pass does that, so it is forced here before
    // the keys are read.
    kb.layoutIfNeeded();
    EXPECT_NE(kb.keys().front(), before.front());
    EXPECT_NEAR(kb.keys().front()->frame().size.width, 500.0 / 15, 1e-3);
}

// --- Touch routing ---------------------------------------------------------------------------------------------------

TEST(QXKeyboardViewRoutingTest, OverlaysPerLayoutVelocityPressureFadeAndCancel) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    k.window.touchDown(1, k.at(48));
    EXPECT_TRUE(kb.overlays().empty());  // piano: no overlays
    EXPECT_EQ(kb.activeKeys().size(), 1u);
    k.window.touchUp(1, k.at(48));
    EXPECT_TRUE(kb.activeKeys().empty());

    kb.setLayout(1);
    kb.velocityEnabled = true;
    kb.pressureEnabled = true;
    kb.overlayFadeOutTime = 0.2f;
    // The two last numbers are the force and the largest possible force. Pressing halfway down the
    // key gives a velocity of 0.5, and a force of 0 leaves the ring unscaled at first.
    k.window.window().sendTouches({{2, plat::TouchPhase::began, k.at(48, 0.5, 0.5), 0.0, 6.0}},
                                  plat::MainQueue::main().now());
    ASSERT_EQ(kb.overlays().size(), 1u);
    // Held by a shared pointer of its own, so the ring can still be examined after the view has
    // dropped it at the end of the fade.
    const std::shared_ptr<QXKeyboardOverlayView> ring = kb.overlays()[0].second;
    QXKeyboardOverlayView& o = *ring;
    EXPECT_NEAR(o.alpha(), 0.6, 1e-6);  // 0.1 + velocity 0.5
    EXPECT_EQ(o.frame().size.width, 70.0);
    // Pressure 0.4 scales the ring by 1.4 about the finger.
    plat::Point p = k.at(48, 0.5, 0.6);
    k.window.window().sendTouches({{2, plat::TouchPhase::moved, p, 2.4, 6.0}}, plat::MainQueue::main().now());
    k.window.window().sendTouches({{2, plat::TouchPhase::moved, p, 2.4, 6.0}}, plat::MainQueue::main().now());
    // The force is 2.4 / 6.0 = 0.4, so the scale is 1 + 0.4. The centre must stay on the finger,
    // or the ring would drift away as it grows.
    EXPECT_NEAR(o.transform().a, 1.4, 1e-6);
    EXPECT_NEAR(o.center().x, p.x, 1e-6);
    EXPECT_NEAR(o.center().y, p.y, 1e-6);
    // The fade lasts (0.2 x 3.5)^2 = 0.49 s.
    k.window.touchUp(2, p);
    EXPECT_EQ(kb.overlays().size(), 1u);
    // The release starts the fade but does not remove the ring: at 0.45 s it is still listed, and
    // at 0.55 s, past the 0.49 s, it is gone.
    plat::MainQueue::main().advanceBy(0.45);
    EXPECT_EQ(kb.overlays().size(), 1u);
    plat::MainQueue::main().advanceBy(0.1);
    EXPECT_TRUE(kb.overlays().empty());
    EXPECT_FALSE(o.superview());

    // Cancel: the ring goes at once; another finger keeps its own.
    k.window.touchDown(3, k.at(50));
    // Both fingers are on key 50 and still get a ring each, because rings belong to touches and
    // not to notes.
    k.window.touchDown(4, k.at(50, 0.2));
    ASSERT_EQ(kb.overlays().size(), 2u);
    k.window.touchCancel(3, k.at(50));
    ASSERT_EQ(kb.overlays().size(), 1u);
    EXPECT_EQ(kb.overlays()[0].first->identifier(), 4);
}

TEST(QXKeyboardViewRoutingTest, SlidingAcrossKeysWithGlideOffAndOn) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(1);
    // Glide off: every exit ends one key and begins the next; empty space keeps the last key.
    k.window.touchDown(1, k.at(48));
    k.window.touchMove(1, k.at(49));
    k.window.touchMove(1, k.at(50));
    // Notes 48, 49 and 50 are 30, 31 and 32 in hex. The old key's note-off goes out before the
    // next note-on, so two keys do not overlap during the slide.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 30 7f", "80 30 00", "90 31 7f", "80 31 00", "90 32 7f"}));
    // A point above the view is on no key. The finger keeps note 50 there, and the release outside
    // still ends it.
    k.window.touchMove(1, {k.at(50).x, -40});
    EXPECT_EQ(kb.activeKeys()[0].second->note, 50);
    k.window.touchUp(1, {k.at(50).x, -40});
    EXPECT_EQ(k.midi.notes().back(), "80 32 00");

    // Glide on: sideways travel bends the first key; it never switches.
    k.midi.messages.clear();
    kb.glideEnabled = true;
    k.window.touchDown(2, k.at(48));
    k.window.touchMove(2, k.at(49));
    k.window.touchMove(2, k.at(50));
    EXPECT_EQ(kb.activeKeys()[0].second->note, 48);
    const auto msgs = k.midi.notes();
    EXPECT_EQ(msgs.front(), "90 30 7f");
    // One note-on for the whole slide proves that no second key was started; the last message, e0,
    // is a pitch bend on channel 0.
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(), [](const std::string& m) { return m.rfind("90", 0) == 0; }), 1);
    EXPECT_EQ(msgs.back().substr(0, 2), "e0");
    k.window.touchUp(2, k.at(50));
}

TEST(QXKeyboardViewRoutingTest, TouchBesideTheKeysStartsTheFirstKeyItReaches) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.setControllerType(1);  // the strip (empty until it is built) takes the left 100 points
    k.window.touchDown(1, {50, 50});
    EXPECT_TRUE(kb.activeKeys().empty());
    EXPECT_TRUE(k.midi.notes().empty());
    // Natural keys are 600 / 15 = 40 points wide, so x = 150 is (150 - 100) / 40 = 1.25 slots in,
    // on the second one, note 38 or 26 in hex. At y = 95 the point is below the sharps, which end
    // at 65.
    k.window.touchMove(1, {150, 95});  // the second natural key of a 600-point keybed from x = 100
    ASSERT_EQ(kb.activeKeys().size(), 1u);
    EXPECT_EQ(k.midi.notes(), std::vector<std::string>{"90 26 7f"});
    k.window.touchUp(1, {150, 95});
}

TEST(QXKeyboardViewRoutingTest, RebuildDuringATouchEndsOnTheOldKey) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(1);
    k.window.touchDown(1, k.at(48));
    // A weak pointer, so the test does not keep the key alive itself and the next check says
    // something about the view.
    std::weak_ptr<QXKeyboardKey> old = k.key(48);
    kb.setOctaveRange(1);  // every key replaced
    EXPECT_FALSE(old.expired());  // the touch map holds it
    // Cleared after the rebuild, which sends an all notes off of its own.
    k.midi.messages.clear();
    // The point is far from where key 48 was. The note-off follows the key recorded for the touch,
    // not the key under the finger.
    k.window.touchUp(1, {10, 10});
    EXPECT_EQ(k.midi.notes(), std::vector<std::string>{"80 30 00"});
    EXPECT_TRUE(kb.activeKeys().empty());
}

// --- Note engine ---------------------------------------------------------------------------------------------------------

TEST(QXKeyboardViewEngineTest, Velocity) {
    struct Case {
        bool enabled, inverted;
        float defaultVelocity, keyVelocity;
        const char* byte;
    };
    // With velocity on, 0.8 x 127 = 101.6 is cut to 101 (65 in hex), and inverted 0.2 x 127 gives
    // 25 (19). With it off the default of 100 (64) is sent, or full 7f when that default is 0.
    // Values outside 0 to 1 are held at the ends and NaN becomes 0.
    const Case cases[] = {
        {true, false, 0, 0.8f, "65"}, {true, true, 0, 0.8f, "19"},   {false, false, 100, 0.8f, "64"},
        {false, false, 0, 0.8f, "7f"}, {true, false, 0, -1.0f, "00"}, {true, false, 0, 1.7f, "7f"},
        {true, false, 0, std::nanf(""), "00"},
    };
    for (const Case& c : cases) {
        KeyboardEnvironment env;
        KeyboardWindow k;
        QXKeyboardView& kb = *k.keyboard;
        kb.velocityEnabled = c.enabled;
        kb.velocityInverted = c.inverted;
        kb.velocityDefault = c.defaultVelocity;
        auto key = k.key(60);
        // Written straight to the key, because the helper goes past the touch handling that would
        // set it from the finger's position.
        key->velocity = c.keyVelocity;
        keyboardViewPress(kb, *key);
        EXPECT_EQ(k.midi.notes(), std::vector<std::string>{std::string("90 3c ") + c.byte}) << c.keyVelocity;
    }
}

TEST(QXKeyboardViewEngineTest, PlainKeyTwoFingersAndDelegateOrder) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    DelegateLog log;
    kb.delegate = &log;
    kb.midiOutputChannel = 1;
    k.window.touchDown(1, k.at(60, 0.5, 0.5));
    EXPECT_EQ(kb.channelMap.count(60), 1u);
    k.window.touchDown(2, k.at(60, 0.3, 0.5));
    k.window.touchUp(1, k.at(60));
    // The first finger's release sends the note-off; the map keeps the note for the second.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 3c 7f", "90 3c 7f", "80 3c 00"}));
    // The map entry lasts until the last finger leaves the key; dropping it at the first release
    // would lose track of the second finger.
    EXPECT_EQ(kb.channelMap.count(60), 1u);
    k.window.touchUp(2, k.at(60));
    EXPECT_TRUE(kb.channelMap.empty());
    EXPECT_TRUE(kb.mpeChannels.active.empty());
    EXPECT_EQ(kb.numKeysDown(), 0);
    const std::vector<std::string> firstDown{"yslide 60 0.5", "down 60", "downKey 60", "after 60 0", "bend 0.5",
                                             "yslide 60 0.5"};
    // Guards the iterator arithmetic below, which would run past the end of a shorter log.
    ASSERT_GE(log.calls.size(), firstDown.size());
    // The slide position arrives before the key-down, so a receiver can start the note with its
    // expression already in place. The second "yslide" belongs to the movement report that follows
    // the press.
    EXPECT_EQ(std::vector<std::string>(log.calls.begin(), log.calls.begin() + 6), firstDown);
    // Aftertouch goes back to 0 before the key-up, so no pressure is left over for the next note.
    EXPECT_EQ(std::vector<std::string>(log.calls.end() - 3, log.calls.end()),
              (std::vector<std::string>{"after 60 0", "up 60", "upKey 60"}));
}

TEST(QXKeyboardViewEngineTest, LatchAndExclusiveLatch) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    DelegateLog log;
    kb.delegate = &log;
    kb.setLatchEnabled(true);
    k.window.touchDown(1, k.at(48));
    k.window.touchUp(1, k.at(48));
    EXPECT_TRUE(k.key(48)->isSelected());
    // Lifting the finger sent nothing: in latch mode the note goes on and the key stays selected.
    EXPECT_EQ(k.midi.notes(), std::vector<std::string>{"90 30 7f"});
    k.window.touchDown(2, k.at(50));
    k.window.touchUp(2, k.at(50));
    EXPECT_EQ(kb.getLatchedKeys(), (std::vector<int>{48, 50}));
    // Pressing a latched key again releases it.
    log.calls.clear();
    k.window.touchDown(3, k.at(48));
    // The release happens on the second press itself, before the finger is lifted.
    EXPECT_EQ(k.midi.notes().back(), "80 30 00");
    ASSERT_GE(log.calls.size(), 3u);  // then the key's own movement report
    EXPECT_EQ(std::vector<std::string>(log.calls.begin(), log.calls.begin() + 3),
              (std::vector<std::string>{"after 48 0", "up 48", "upKey 48"}));
    k.window.touchUp(3, k.at(48));
    // Lifting the finger that released 48 must not latch it again, so just 50 is left.
    EXPECT_EQ(kb.getLatchedKeys(), std::vector<int>{50});

    // Exclusive: a new key releases the others first.
    kb.exclusiveLatch = true;
    k.midi.messages.clear();
    k.window.touchDown(4, k.at(52));
    // Note 50 (32) ends before 52 (34) starts; the other way round, both would sound for a moment.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"80 32 00", "90 34 7f"}));
    EXPECT_FALSE(k.key(50)->isSelected());
    EXPECT_EQ(kb.getLatchedKeys(), std::vector<int>{52});
}

TEST(QXKeyboardViewEngineTest, ChordMemoryAndChordKeys) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.midiOutputMode = 1;
    kb.setChordMemoryEnabled(true);
    // The note number doubles as the finger's identifier, which keeps the three touches distinct.
    for (int note : {52, 55, 48}) {
        k.window.touchDown(note, k.at(note));
        k.window.touchUp(note, k.at(note));
    }
    // The notes 52, 55 and 48 are remembered as 4, 7 and 0 in the order they were pressed, not
    // sorted.
    EXPECT_EQ(kb.chordMemory, (std::vector<int>{4, 7, 0}));
    k.midi.messages.clear();
    k.window.touchDown(9, k.at(50));  // D: 54, 57, 50 on ch, ch + 1, ch + 2
    // Read from the rotation after the press, so the expected bytes do not depend on how many
    // channels the three presses above used up.
    const int ch = kb.mpeChannels.last();
    char want[3][16];
    std::snprintf(want[0], sizeof want[0], "%02x 36 7f", 0x90 | ch);
    std::snprintf(want[1], sizeof want[1], "%02x 39 7f", 0x90 | (ch + 1));
    std::snprintf(want[2], sizeof want[2], "%02x 32 7f", 0x90 | (ch + 2));
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{want[0], want[1], want[2]}));
    k.midi.messages.clear();
    k.window.touchUp(9, k.at(50));
    EXPECT_EQ(k.midi.notes().size(), 3u);
    EXPECT_TRUE(kb.channelMap.empty());

    // A chord key spreads over three channels in per-note mode, with an extra bass note.
    kb.setChordMemoryEnabled(false);
    KeyboardViewTestChord chord;
    chord.isChord = true;
    kb.chordBassOutputEnabled = true;
    kb.chordBassOctave = 1;
    kb.chordBassOutputChannel = 9;
    k.midi.messages.clear();
    KeyState s;
    s.channel = 5;
    kb.keyboardKeyDown(chord, s);
    kb.keyboardKeyUp(chord, s);
    // The notes 60, 64 and 67 take channels 5, 6 and 7. The bass is 48, an octave below the first
    // note, on channel 9. The releases come in the same order on the same channels, so each
    // note-on gets its note-off.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"95 3c 7f", "96 40 7f", "97 43 7f", "99 30 7f", "85 3c 00",
                                                        "86 40 00", "87 43 00", "89 30 00"}));
    // Notes a chord reaches outside 0-127 are not sent.
    chord.notes = {120, 124, 131};
    k.midi.messages.clear();
    kb.chordBassOutputEnabled = false;
    kb.keyboardKeyDown(chord, s);
    // 120 and 124 go out as 78 and 7c on channels 5 and 6, and 131 is left out. Sending it would
    // put a data byte above 7f into the message.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"95 78 7f", "96 7c 7f"}));
}

TEST(QXKeyboardViewEngineTest, RepeatArpStrumXYAndTransposeSendNoNotes) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.setNoteRepeatEnabled(true);
    KeyState s = keyboardViewPress(kb, *k.key(60));
    EXPECT_TRUE(k.midi.notes().empty());
    // The press sends no note while repeat is on, but it is entered in the map that the latched
    // keys are read from. The release then clears it with a note-off.
    EXPECT_EQ(kb.getLatchedKeys(), std::vector<int>{60});
    kb.keyboardKeyUp(*k.key(60), s);
    EXPECT_EQ(k.midi.notes(), std::vector<std::string>{"80 3c 00"});
    kb.setNoteRepeatEnabled(false);

    // Transposition display: the latched pattern moved onto the pressed key, no MIDI.
    kb.channelMap = {{48, 1}, {52, 1}, {55, 1}};
    kb.transposeEnabled = true;
    k.midi.messages.clear();
    keyboardViewPress(kb, *k.key(50));
    for (int n : {50, 54, 57}) EXPECT_TRUE(k.key(n)->isSelected()) << n;
    for (int n : {48, 52, 55}) EXPECT_FALSE(k.key(n)->isSelected()) << n;
    EXPECT_TRUE(k.midi.notes().empty());
}

// --- Channels and expression -----------------------------------------------------------------------------------------

TEST(QXKeyboardViewChannelTest, AllocationInEveryMode) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    const auto keyHeld = k.key(60);  // held: layout changes below remove it from the view
    QXKeyboardKey& key = *keyHeld;
    kb.midiOutputMode = 1;
    std::vector<int> got;
    for (int i = 0; i < 10; ++i) got.push_back(kb.nextAvailableMIDIChannelForKey(key));
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    KeyboardViewTestChord chord;
    chord.isChord = true;
    // A chord key moves the rotation on by three, from 10 to 13, and the next plain key takes 14.
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(chord), 13);
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 14);
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 15);
    // Channel 16 does not fit the status byte: the rotation wraps after 15.
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 1);
    // Busy channels are skipped; the skip wraps after 15 as well.
    kb.mpeChannels.active = {3, 4};
    kb.mpeChannels.setLast(2);
    // The search starts after the last channel used: 3 and 4 are busy, so 5 is taken. In the
    // second case 15 is busy and the search goes round to 1, passing over channel 0.
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 5);
    kb.mpeChannels.active = {15};
    kb.mpeChannels.setLast(14);
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 1);
    kb.setMpeChannelCount(40);
    // A count above 16 is held at 16, the number of channels MIDI has.
    EXPECT_EQ(kb.mpeChannelCount(), 16);
    kb.setMpeChannelCount(4);
    kb.mpeChannels.active = {2};
    kb.mpeChannels.setLast(1);
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 2);  // small counts rotate regardless
    // Fifteen entries for the same channel: the length of the list is what signals the overload.
    // The answer is then 1, although the rotation stood at 2.
    kb.mpeChannels.active.assign(15, 7);
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 1);  // overload
    kb.mpeChannels.active.clear();

    struct Case {
        int mode, outputChannel;
        int want;
    };
    // In mode 0 the output channel is counted from 1, so 10 becomes 9. A 0 stays at 0 instead of
    // going negative, and 40 is held at 15.
    for (const Case& c : {Case{0, 10, 9}, Case{0, 0, 0}, Case{0, 40, 15}}) {
        kb.midiOutputMode = c.mode;
        kb.midiOutputChannel = c.outputChannel;
        EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), c.want) << c.outputChannel;
    }
    // Drum pads on channels of their own: position + 1, the sixteenth pad kept below 16.
    kb.setLayout(5);
    kb.drumOutputMode = 1;
    // Note 37 is at position 0 and gives 1, and 40 at position 3 gives 4. Note 52 at position 15
    // would give 16 and is held at 15. No pad plays 90, so it gets channel 0.
    for (auto [note, want] : {std::pair{37, 1}, {40, 4}, {52, 15}, {90, 0}}) {
        key.note = note;
        EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), want) << note;
    }
    kb.setLayout(6);
    kb.setChannel(7, 1);
    // The tag tells the pads apart: with tag 1 the key takes the channel set for pad 1, not the
    // one of pad 0.
    key.setTag(1);
    EXPECT_EQ(kb.nextAvailableMIDIChannelForKey(key), 7);
}

// Two keyboards (the application's and an editor's) each rotate their own channels: notes played
// on one move no channel of the other.
TEST(QXKeyboardViewChannelTest, EachKeyboardRotatesItsOwnChannels) {
    KeyboardEnvironment env;
    KeyboardWindow first, second;
    first.keyboard->midiOutputMode = second.keyboard->midiOutputMode = 1;
    const auto firstKeys = first.keyboard->keys(), secondKeys = second.keyboard->keys();
    ASSERT_GE(firstKeys.size(), 4u);
    ASSERT_FALSE(secondKeys.empty());
    for (std::size_t i = 0; i < 4; ++i) keyboardViewPress(*first.keyboard, *firstKeys[i]);
    // Four presses move the first keyboard to channel 4. The second still begins at 1, and its
    // press leaves the first one's position alone.
    EXPECT_EQ(first.keyboard->mpeChannels.last(), 4);
    keyboardViewPress(*second.keyboard, *secondKeys[0]);
    ASSERT_EQ(second.midi.notes().size(), 1u);
    EXPECT_EQ(second.midi.notes()[0].substr(0, 2), "91");
    EXPECT_EQ(first.keyboard->mpeChannels.last(), 4);
}

// Fifteen fingers with a rotation of fifteen (channels 1 to 14): the fifteenth finds every
// channel busy and shares one; the search ends.
TEST(QXKeyboardViewChannelTest, FifteenthFingerWithEveryRotationChannelBusyStillPlays) {
    KeyboardEnvironment env;
    KeyboardWindow k({1400, 100});
    QXKeyboardView& kb = *k.keyboard;
    kb.midiOutputMode = 1;
    kb.setMpeChannelCount(15);
    std::vector<std::shared_ptr<QXKeyboardKey>> keys = kb.keys();
    // Sorted by note so that the fingers land on the lowest fifteen keys from left to right,
    // whatever order the view keeps them in.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a->note < b->note; });
    ASSERT_GE(keys.size(), 15u);
    for (std::int64_t i = 0; i < 15; ++i) {
        const QXKeyboardKey& key = *keys[static_cast<std::size_t>(i)];
        // Sharps are pressed at 0.3 of the height. Natural keys are pressed at 0.9, below the
        // sharps that lie in front of them, so each touch reaches the key it is meant for.
        k.window.touchDown(i + 1, k.at(key.note, 0.5, key.isBlackKey ? 0.3 : 0.9));
    }
    const std::vector<std::string> sent = k.midi.notes();
    ASSERT_EQ(sent.size(), 15u);
    std::set<std::string> channels;
    for (const std::string& m : sent) {
        EXPECT_EQ(m[0], '9') << m;
        EXPECT_NE(m[1], '0') << m;  // per-note channels 1 to 14
        EXPECT_NE(m[1], 'f') << m;
        channels.insert(m.substr(0, 2));
    }
    // Fifteen notes on fourteen different channels: one channel is shared, and the other thirteen
    // carry one note each.
    EXPECT_EQ(channels.size(), 14u);
}

TEST(QXKeyboardViewExpressionTest, GlideSlidePressureMessages) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    const auto keyHeld = k.key(60);
    QXKeyboardKey& key = *keyHeld;
    KeyState s;
    s.channel = 3;
    s.xSlide = 1.0f;
    s.ySlide = 1.0f;
    s.pressure = 0.5f;
    kb.glideEnabled = kb.slideEnabled = kb.pressureEnabled = true;
    kb.keyboardKeyDidRegisterMovement(key, s);  // piano: never bends
    // Slide at 1.0 is controller 4a (74) at 7f, and pressure is 0.5 x 127 = 63.5, cut to 3f. Glide
    // is on and xSlide is 1, yet no e3 message comes out in the piano layout.
    EXPECT_EQ(k.midi.messages, (std::vector<std::string>{"b3 4a 7f", "d3 3f"}));
    kb.setLayout(1);
    k.midi.messages.clear();
    kb.keyboardKeyDidRegisterMovement(key, s);
    // In the equal-key layout the bend is added in front: bend, slide, pressure.
    EXPECT_EQ(k.midi.messages, (std::vector<std::string>{"e3 7f 7f", "b3 4a 7f", "d3 3f"}));
    // Slide as pressure, channel or polyphonic; pressure above 1 is clamped.
    kb.glideEnabled = false;
    kb.slideSendsPressure = true;
    s.pressure = 3.0f;
    k.midi.messages.clear();
    kb.keyboardKeyDidRegisterMovement(key, s);
    kb.slidePressureType = 1;
    kb.keyboardKeyDidRegisterMovement(key, s);
    // Two reports of two messages each. In the first, slide and pressure both go out as channel
    // pressure. In the second, slide becomes polyphonic pressure, a3, which names note 60 (3c).
    // The pressure of 3.0 is sent as 7f.
    EXPECT_EQ(k.midi.messages, (std::vector<std::string>{"d3 7f", "d3 7f", "a3 3c 7f", "d3 7f"}));
    // A chord key's expression goes to the channels its notes play on: per-note channels wrap
    // within 1 to 15 (never the manager channel 0), one channel takes it once.
    KeyboardViewTestChord chord;
    chord.isChord = true;
    // Starting at 15, the three notes sit on channels 15, 1 and 2. Mode 1 sends the bend and the
    // pressure to each of them, while mode 0 has one shared channel and sends both once.
    s.channel = 15;
    kb.slideEnabled = false;
    kb.glideEnabled = true;
    const struct {
        int mode;
        std::vector<std::string> sent;
    } chordCases[] = {{1, {"ef 7f 7f", "e1 7f 7f", "e2 7f 7f", "df 7f", "d1 7f", "d2 7f"}}, {0, {"ef 7f 7f", "df 7f"}}};
    for (const auto& c : chordCases) {
        kb.midiOutputMode = c.mode;
        k.midi.messages.clear();
        kb.keyboardKeyDidRegisterMovement(chord, s);
        EXPECT_EQ(k.midi.messages, c.sent) << "mode " << c.mode;
    }
}

TEST(QXKeyboardViewExpressionTest, XYPadNotesStayWithinTheScale) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(6);  // the pad layout itself comes later: a key stands in for pad A
    kb.setType(1, 0);
    kb.xyChannelA = 2;
    auto pad = std::make_shared<QXKeyboardKey>(plat::Rect{0, 0, 100, 100});
    kb.addSubview(pad);
    KeyState s;
    s.channel = 2;
    s.ySlide = 0.5f;
    struct Case {
        int octave;
        double x;
        std::vector<std::string> messages;
    };
    // The degree is 12 x octave plus 12 x the share of the width. Octave 3 at x = 0 is degree 36,
    // five octaves and one step of the seven-note scale, so 60 + 2 = 62 (3e). At half width it is
    // degree 42, six full octaves, so 72 (48).
    const Case cases[] = {
        {3, 0, {"92 3e 7f", "b2 4a 3f"}},                // degree 36: note 62
        {3, 50, {"82 3e 00", "92 48 7f", "b2 4a 3f"}},   // degree 42: note 72
        {3, 50, {"b2 4a 3f"}},                           // same note: slide only
        {5, 100, {}},                                    // degree 72: beyond the 70 entries, nothing
    };
    // The rows depend on each other: the second one's note-off ends the note that the first
    // started, and the third sends no note because 72 is already sounding.
    for (const Case& c : cases) {
        kb.octave = c.octave;
        pad->trackingPoint = {c.x, 50};
        k.midi.messages.clear();
        kb.keyboardKeyDidRegisterMovement(*pad, s);
        EXPECT_EQ(k.midi.messages, c.messages) << c.x;
    }
    kb.keyboardKeyUp(*pad, s);
    // The last row sent nothing, so note 72 was still held until this release. The -1 afterwards
    // means that no note is sounding.
    EXPECT_EQ(k.midi.messages.back(), "82 48 00");
    EXPECT_EQ(kb.lastXYOutNote(), -1);
}

// Latching a pad on screen: the cross stays where the finger left it instead of springing back.
TEST(QXKeyboardViewExpressionTest, LatchingAnXYPadOnScreenKeepsItsCrossWhereTheFingerLeft) {
    KeyboardEnvironment env;
    KeyboardWindow k({700, 200});
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(6);
    ASSERT_TRUE(kb.xyPadA);
    QXKeyboardXYPadKey& pad = *kb.xyPadA;
    // The pad's centre is converted to window coordinates, since the touches are sent to the
    // window.
    const plat::Point p = pad.convertPoint({pad.bounds().size.width / 2, pad.bounds().size.height / 2}, &k.window.window());
    // Presses the centre, drags 20 points right and up, lifts, and returns where the vertical line
    // of the cross ends up.
    const auto lift = [&] {
        k.window.touchDown(1, p);
        k.window.touchMove(1, {p.x + 20, p.y - 20});
        k.window.touchUp(1, {p.x + 20, p.y - 20});
        return pad.verticalLine()->frame().origin.x;
    };
    const double restX = QXKeyboardXYPadKey::kLineInset;
    EXPECT_DOUBLE_EQ(lift(), restX);  // unlatched: back to rest
    kb.setLatch(true, 0);
    EXPECT_TRUE(pad.isLatched);
    // The finger left 20 points right of the centre, so a line that stayed there is further right
    // than half the width from its resting place.
    EXPECT_GT(lift(), restX + pad.bounds().size.width / 2);
    kb.setLatch(false, 0);
    EXPECT_DOUBLE_EQ(lift(), restX);
}

// --- Encoders and router ---------------------------------------------------------------------------------------------------

TEST(QXKeyboardViewEncoderTest, BytesForEveryEncoder) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    plat::InMemoryMIDIBackend backend;
    const std::vector<plat::MIDIEndpoint> destinations{backend.plugDestination("Synth")};
    kb.midiDestination = QXKeyboardMIDIDestination{&backend, destinations.front()};
    struct Case {
        std::function<void(QXKeyboardView&)> send;
        std::vector<std::string> bytes;  // empty: nothing sent
    };
    const float nan = std::nanf("");
    // Seven-bit values are scaled by 127 and cut: 0.5 gives 63 (3f) and 0.999 gives 126 (7e). The
    // bend has fourteen bits, 0.5 x 16383 = 8191, sent low byte first as 7f 3f. Values out of
    // range are clamped, but a note or controller number out of range drops the whole message.
    const Case cases[] = {
        {[](QXKeyboardView& v) { v.sendMIDINote(60, true, 0, 1.0f); }, {"90 3c 7f"}},
        {[](QXKeyboardView& v) { v.sendMIDINote(60, true, 0, 0.5f); }, {"90 3c 3f"}},
        {[](QXKeyboardView& v) { v.sendMIDINote(60, false, 2, 0.9f); }, {"82 3c 00"}},
        {[](QXKeyboardView& v) { v.sendMIDINote(60, true, 18, 1.0f); }, {"92 3c 7f"}},  // channel masked
        {[](QXKeyboardView& v) { v.sendMIDINote(128, true, 0, 1.0f); }, {}},
        {[](QXKeyboardView& v) { v.sendMIDINote(-1, false, 0, 1.0f); }, {}},
        {[nan](QXKeyboardView& v) { v.sendMIDINote(61, true, 0, nan); }, {"90 3d 00"}},
        {[](QXKeyboardView& v) { v.sendMIDIPitchbend(0.0f, 0); }, {"e0 00 00"}},
        {[](QXKeyboardView& v) { v.sendMIDIPitchbend(0.5f, 0); }, {"e0 7f 3f"}},
        {[](QXKeyboardView& v) { v.sendMIDIPitchbend(1.0f, 0); }, {"e0 7f 7f"}},
        {[](QXKeyboardView& v) { v.sendMIDIPitchbend(-0.3f, 0); }, {"e0 00 00"}},
        {[](QXKeyboardView& v) { v.sendMIDIPitchbend(7.0f, 1); }, {"e1 7f 7f"}},
        {[nan](QXKeyboardView& v) { v.sendMIDIPitchbend(nan, 0); }, {"e0 00 00"}},
        {[](QXKeyboardView& v) { v.sendMIDIModWheel(0.999f, 4); }, {"b4 01 7e"}},
        {[](QXKeyboardView& v) { v.sendMIDICC(7, 100, 1); }, {"b1 07 64"}},
        {[](QXKeyboardView& v) { v.sendMIDICC(7, 300, 1); }, {"b1 07 7f"}},
        {[](QXKeyboardView& v) { v.sendMIDICC(200, 1, 1); }, {}},
        {[](QXKeyboardView& v) { v.sendMIDIPressure(1.0f, 5); }, {"d5 7f"}},
        {[](QXKeyboardView& v) { v.sendMIDIPressurePoly(0.5f, 5, 64); }, {"a5 40 3f"}},
        {[](QXKeyboardView& v) { v.sendMIDIPressurePoly(0.5f, 5, 130); }, {}},
        {[](QXKeyboardView& v) { v.sendMIDISlide(1.0f, 3); }, {"b3 4a 7f"}},
        {[](QXKeyboardView& v) { v.sendMIDISlide(-2.0f, 3); }, {"b3 4a 00"}},
    };
    for (const Case& c : cases) {
        k.midi.messages.clear();
        // The destination keeps what earlier rows sent, so the count is taken first and just the
        // difference is checked.
        const std::size_t copies = backend.sent(destinations.front()).size();
        c.send(kb);
        EXPECT_EQ(k.midi.messages, c.bytes);
        const auto sent = backend.sent(destinations.front());
        // Ends the test when the counts differ, so back() below is not called on an empty list.
        ASSERT_EQ(sent.size() - copies, c.bytes.size());
        if (!c.bytes.empty()) {
            EXPECT_EQ(keyboard_test::hexBytes(sent.back().data(), static_cast<std::int64_t>(sent.back().size())),
                      c.bytes[0]);
        }
    }
    // All notes off: on the keys' channel, not copied.
    k.midi.messages.clear();
    // Counted again, so the comparison at the end shows that neither all notes off reached the
    // destination.
    const std::size_t copies = backend.sent(destinations.front()).size();
    kb._sendAllNotesOff();
    EXPECT_EQ(k.midi.messages, std::vector<std::string>{"b0 7b 00"});
    kb.midiOutputChannel = 6;  // counted from 1
    k.midi.messages.clear();
    kb._sendAllNotesOff();
    // Channel 6 counted from 1 is 5 in the status byte, the same conversion that the keys' notes
    // go through in mode 0.
    EXPECT_EQ(k.midi.messages, std::vector<std::string>{"b5 7b 00"});
    EXPECT_EQ(backend.sent(destinations.front()).size(), copies);
}

// All outputs are connected at first and then removed from the front, one at a time. The order
// that shows is output block, queue, MIDI block, and last a diagnostic line when none is left.
TEST(QXKeyboardViewEncoderTest, RouterPrecedence) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    keyboard_test::MIDILog outputLog;
    kb.midiOutputBlock = outputLog.block();
    kb.midiQueue = std::make_shared<QXQueue>();
    kb.sendMIDIPressure(1.0f, 0);
    EXPECT_EQ(outputLog.messages, std::vector<std::string>{"d0 7f"});
    EXPECT_TRUE(k.midi.messages.empty());
    // The queue is there but stays empty, as a message goes to the first output and is not passed
    // on to the next.
    EXPECT_TRUE(kb.midiQueue->getObject().isNull());

    kb.midiOutputBlock = nullptr;
    kb.sendMIDINote(60, true, 1, 1.0f);
    // The queue takes the message as an array of its bytes: note-on for channel 1, note 60,
    // velocity 127.
    EXPECT_EQ(*kb.midiQueue->getObject().asArray(), (plat::PlistArray{0x91, 60, 127}));
    EXPECT_TRUE(k.midi.messages.empty());

    kb.midiQueue.reset();
    kb.sendMIDINote(60, false, 1, 1.0f);
    EXPECT_EQ(k.midi.messages, std::vector<std::string>{"81 3c 00"});

    kb.midiBlock = nullptr;
    std::vector<std::string> lines;
    // Lines still pending from earlier work are flushed to the old sink first. The second drain
    // delivers this test's line while the new sink is in place, and the old sink returns before
    // the captured list goes out of scope.
    plat::Diagnostics::drain();
    auto previous = plat::Diagnostics::setSink([&](const std::string& text) { lines.push_back(text); });
    kb.sendMIDINote(60, true, 1, 1.0f);
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[KEYBOARD] unable to send MIDI msg: no output block\n"), 1);
}

}  // namespace

// --- End to end: the keyboard playing the product unit -------------------------------------------------------------------

namespace {

class QXKeyboardViewUnitTest : public keyboard_test::KeyboardUnitFixture {
protected:
    void SetUp() override {
        KeyboardUnitFixture::SetUp();
        // A fatal failure in the base set-up just returns from that function, so it is checked
        // here before the window is used.
        if (HasFatalFailure()) return;
        // Equal keys: one key width is one semitone, and this layout can bend, which the piano
        // layout does not.
        k->keyboard->setLayout(1);
    }
    // The strongest frequency within a band around a note.
    static double peakNear(const std::vector<float>& x, int note) {
        // Equal temperament from A at 440 Hz, note 69; note 48 gives 130.81 Hz. The band of 4
        // percent either way is narrower than a semitone, about 6 percent, so a neighbouring note
        // cannot be taken for this one.
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        return testing_signal::peakFrequency(x, 44100.0, f * 0.96, f * 1.04);
    }
};

TEST_F(QXKeyboardViewUnitTest, TwoKeysAFifthApartSoundThenFallSilent) {
    // Two voices in poly mode: each note its own voice.
    setParameter("voiceMode", 0.0f);
    setParameter("voiceNumber", 2.0f);
    render(0.05);
    k->window.touchDown(1, k->at(48));
    k->window.touchDown(2, k->at(55));
    const std::vector<float> held = render(1.0);
    // Drops the first 22050 samples, half a second at 44100 Hz, so the start of the notes does not
    // blur the measurement.
    const std::vector<float> tail(held.begin() + 22050, held.end());
    EXPECT_GT(testing_signal::rms(tail), 1e-3);
    const double low = peakNear(tail, 48);
    const double high = peakNear(tail, 55);
    EXPECT_NEAR(high / low, std::pow(2.0, 7.0 / 12.0), 0.01);  // a tempered fifth, about 1.5
    EXPECT_NEAR(low, 130.81, 1.5);
    // The peak must stand ten times above the level 3 percent higher, which a clear tone does and
    // broad noise would not.
    EXPECT_GT(testing_signal::magnitudeAt(tail.data(), tail.size(), 44100.0, high),
              10.0 * testing_signal::magnitudeAt(tail.data(), tail.size(), 44100.0, high * 1.03));
    k->window.touchUp(1, k->at(48));
    k->window.touchUp(2, k->at(55));
    // Six seconds are rendered and thrown away to let the release die out; the silence is then
    // measured on a separate half second.
    render(6.0);
    const std::vector<float> after = render(0.5);
    EXPECT_LT(testing_signal::rms(after), 1e-4);
    for (float v : after) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(QXKeyboardViewUnitTest, PerNoteGlideBendsOnlyItsOwnNote) {
    setParameter("midiMode", 1.0f);  // voices by channel
    setParameter("voiceMode", 0.0f);
    setParameter("voiceNumber", 2.0f);
    QXKeyboardView& kb = *k->keyboard;
    // With rotation each finger gets its own channel, and with voices chosen by channel a bend
    // reaches just the note of its finger. With one shared channel the upper note would bend too.
    kb.midiOutputMode = 1;
    kb.glideEnabled = true;
    kb.setGlideSensitivity(0.5f);  // continuous glide
    render(0.05);
    const plat::Point start = k->at(48);
    k->window.touchDown(1, start);
    k->window.touchDown(2, k->at(55));
    render(0.3);
    // Two key widths to the right: two semitones up on the first finger's channel only.
    const double kw = k->key(48)->frame().size.width;
    // Eight even steps of a quarter key each, 2.0 / 8, at constant height, so the drag arrives as
    // a gradual movement and not as one jump.
    for (int step = 1; step <= 8; ++step) k->window.touchMove(1, {start.x + kw * 2.0 * step / 8.0, start.y});
    const std::vector<float> bent = render(1.0);
    const std::vector<float> tail(bent.begin() + 22050, bent.end());
    // The first note arrives at 146.83 Hz, the pitch of note 50, while note 55 stays at 196 Hz.
    EXPECT_NEAR(peakNear(tail, 50), 146.83, 1.5);
    EXPECT_NEAR(peakNear(tail, 55), 196.0, 2.0);
    // The starting pitch has to be nearly gone, below a tenth of the bent one; a second voice left
    // behind at 130.81 Hz would fail this.
    EXPECT_LT(testing_signal::magnitudeAt(tail.data(), tail.size(), 44100.0, 130.81),
              0.1 * testing_signal::magnitudeAt(tail.data(), tail.size(), 44100.0, peakNear(tail, 50)));
    k->window.touchUp(1, {start.x + kw * 2.0, start.y});
    k->window.touchUp(2, k->at(55));
}

}  // namespace

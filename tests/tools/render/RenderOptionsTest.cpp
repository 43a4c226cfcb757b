/*
 * Checks the command line parser of the render tool. RenderOptions::parse takes the arguments as
 * strings, or as argc and argv, and gives a result that is true when it holds options and
 * otherwise carries an error text. The tests look at the result first and read the options only
 * after that. Errors are matched by substring, and the usage text is checked for the same options
 * that the parser accepts.
 */
#include "tools/render/RenderOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using render::RenderOptions;

TEST(RenderOptions, DefaultsWithJustTheTwoFiles) {
    const auto result = RenderOptions::parse({"in.mid", "out.wav"});
    // ASSERT, because the next line dereferences the options, which a failed parse does not
    // provide.
    ASSERT_TRUE(result) << result.error;
    const RenderOptions& o = *result.options;
    EXPECT_EQ(o.sampleRate, 44100);
    EXPECT_EQ(o.blockFrames, 256);
    // tempo is an optional, so "not given" stays distinct from any number the user could give.
    EXPECT_FALSE(o.tempo);
    EXPECT_EQ(o.tailSeconds, 2.0);
    EXPECT_TRUE(o.midiOutPath.empty());
    EXPECT_EQ(o.inputPath, "in.mid");
    EXPECT_EQ(o.outputPath, "out.wav");
    EXPECT_FALSE(o.showHelp);
}

TEST(RenderOptions, AcceptsEveryOptionInEitherFormAndAnyOrder) {
    // Mixes "--name value" with "--name=value" and scatters the two file names among the options:
    // the first bare argument is the input and the second the output, wherever they stand. A tail
    // of 0 is valid, while a tempo of 0 is refused further down.
    const auto result = RenderOptions::parse({"--rate", "96000", "in.mid", "--block=4096", "--tempo", "93.5",
                                              "--tail=0", "out.wav", "--midi-out", "gen.mid", "--rate=8000"});
    ASSERT_TRUE(result) << result.error;
    const RenderOptions& o = *result.options;
    EXPECT_EQ(o.sampleRate, 8000);  // the last of a repeated option holds
    EXPECT_EQ(o.blockFrames, 4096);
    ASSERT_TRUE(o.tempo);
    // 93.5 has an exact binary form, so comparing with EXPECT_EQ is sound here.
    EXPECT_EQ(*o.tempo, 93.5);
    EXPECT_EQ(o.tailSeconds, 0.0);
    EXPECT_EQ(o.midiOutPath, "gen.mid");
    EXPECT_EQ(o.inputPath, "in.mid");
    EXPECT_EQ(o.outputPath, "out.wav");
}

TEST(RenderOptions, RangeEndsAreAccepted) {
    // Both ends of a range belong to it; the values one step outside are refused in the error
    // table below. Tempo has no lowest value, only the rule that it is above 0, and its exponent
    // form is accepted.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--rate", "8000", "--block", "1"}, {"--rate", "384000", "--block", "4096"}, {"--tempo", "1e-3"}}) {
        std::vector<std::string> withFiles = args;
        withFiles.insert(withFiles.end(), {"a.mid", "b.wav"});
        EXPECT_TRUE(RenderOptions::parse(withFiles)) << args[0] << " " << args[1];
    }
}

TEST(RenderOptions, DoubleDashEndsOptions) {
    // After "--" a leading dash has no meaning. Without it "-out.wav" would be refused as an
    // unknown option, as "-x" is below.
    const auto result = RenderOptions::parse({"--", "--odd.mid", "-out.wav"});
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(result.options->inputPath, "--odd.mid");
    EXPECT_EQ(result.options->outputPath, "-out.wav");
}

TEST(RenderOptions, HelpNeedsNoFiles) {
    for (const char* flag : {"--help", "-h"}) {
        // The same call without the flag, an empty argument list, is an error for the missing
        // files.
        const auto result = RenderOptions::parse({flag});
        ASSERT_TRUE(result) << flag;
        EXPECT_TRUE(result.options->showHelp);
    }
}

TEST(RenderOptions, BadCommandLinesGiveAClearError) {
    // error is a part of the expected message, so some rows give only the end of a message and
    // leave out the option's name.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // The number rows mark the limits of conversion. 99999999999 does not fit in 32 bits and must
    // be reported as out of range, not wrap to a value that passes; 1e999 overflows a double to
    // infinity. " 64" and "0x40" are forms that C conversion functions can accept but this parser
    // refuses, and "120bpm" shows that the whole text has to be a number. Options that print a
    // listing are refused together with a file, in whatever order the two come.
    const std::vector<Case> cases = {
        {{}, "missing INPUT.mid and OUTPUT.wav"},
        {{"in.mid"}, "missing OUTPUT.wav"},
        {{"a.mid", "b.wav", "c.wav"}, "unexpected argument 'c.wav'"},
        {{"--bogus", "a.mid", "b.wav"}, "unknown option '--bogus'"},
        {{"-x", "a.mid", "b.wav"}, "unknown option '-x'"},
        {{"a.mid", "b.wav", "--rate"}, "option '--rate' needs a value (HZ)"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--rate", "7999", "a.mid", "b.wav"}, "--rate: 7999 is outside 8000 to 384000"},
        {{"--rate", "384001", "a.mid", "b.wav"}, "--rate: 384001 is outside 8000 to 384000"},
        {{"--rate", "44100.5", "a.mid", "b.wav"}, "--rate: '44100.5' is not a whole number"},
        {{"--rate", "99999999999", "a.mid", "b.wav"}, "is outside 8000 to 384000"},
        {{"--rate=", "a.mid", "b.wav"}, "--rate: '' is not a whole number"},
        {{"--block", "0", "a.mid", "b.wav"}, "--block: 0 is outside 1 to 4096"},
        {{"--block", "4097", "a.mid", "b.wav"}, "--block: 4097 is outside 1 to 4096"},
        {{"--block", " 64", "a.mid", "b.wav"}, "is not a whole number"},
        {{"--block", "0x40", "a.mid", "b.wav"}, "is not a whole number"},
        {{"--tempo", "0", "a.mid", "b.wav"}, "--tempo: must be greater than 0"},
        {{"--tempo", "-120", "a.mid", "b.wav"}, "--tempo: must be greater than 0"},
        {{"--tempo", "nan", "a.mid", "b.wav"}, "--tempo: nan is not a finite number"},
        {{"--tempo", "inf", "a.mid", "b.wav"}, "not a finite number"},
        {{"--tempo", "1e999", "a.mid", "b.wav"}, "not a finite number"},
        {{"--tempo", "fast", "a.mid", "b.wav"}, "--tempo: 'fast' is not a number"},
        {{"--tempo", "120bpm", "a.mid", "b.wav"}, "is not a number"},
        {{"--tail", "-0.5", "a.mid", "b.wav"}, "--tail: must be 0 or more"},
        {{"--tail", "infinity", "a.mid", "b.wav"}, "not a finite number"},
        {{"--midi-out=", "a.mid", "b.wav"}, "--midi-out: needs a file name"},
        // a listing renders nothing: files beside it are not what was meant
        {{"--list-params", "a.mid", "b.wav"}, "--list-params prints a listing and renders nothing"},
        {{"a.mid", "b.wav", "--list-presets"}, "--list-presets prints a listing"},
        {{"--list-effects", "a.mid"}, "--list-effects prints a listing"},
        {{"a.mid", "--list-voices", "b.wav"}, "--list-voices prints a listing"},
        {{"--voice", "tibbet", "--list-params", "a.mid", "b.wav"}, "--list-params prints a listing"},
    };
    for (const Case& c : cases) {
        const auto result = RenderOptions::parse(c.args);
        EXPECT_FALSE(result) << c.error;
        // Both texts are printed on a mismatch, since the table has no names for its rows.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << "expected '" << c.error << "', got '" << result.error << "'";
    }
}

TEST(RenderOptions, UsageShowsTheCommandLineAndEveryOption) {
    const std::string usage = RenderOptions::usage();
    // The first line with its newline. Without a newline find gives npos, npos + 1 wraps to 0 and
    // the string is empty, so the checks below fail instead of passing by accident.
    const std::string first = usage.substr(0, usage.find('\n') + 1);
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    EXPECT_EQ(first.rfind("usage: tessaryn-render [--rate HZ] [--block FRAMES] [--tempo BPM] [--tail SECONDS] "
                          "[--midi-out FILE.mid] ",
                          0),
              0u)
        << usage;
    // The newline in the pattern pins the two files to the end of the line.
    EXPECT_NE(first.find(" INPUT.mid OUTPUT.wav\n"), std::string::npos) << usage;
    for (const char* option : {"--rate HZ", "--block FRAMES", "--tempo BPM", "--tail SECONDS", "--midi-out FILE.mid",
                               "--preset-name NAME", "--list-presets", "-h, --help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(RenderOptions, PresetNameAndPresetListing) {
    // The brackets and underscores belong to the name and must come through unchanged.
    const auto named = RenderOptions::parse({"--preset-name", "[FACTORY]_BS_Sub", "in.mid", "out.wav"});
    ASSERT_TRUE(named) << named.error;
    EXPECT_EQ(named.options->presetName, "[FACTORY]_BS_Sub");
    EXPECT_FALSE(named.options->listPresets);
    // An empty name is an error, not the same as leaving the option out.
    EXPECT_FALSE(RenderOptions::parse({"--preset-name=", "in.mid", "out.wav"}));

    // listing needs no files
    const auto listing = RenderOptions::parse({"--list-presets"});
    ASSERT_TRUE(listing) << listing.error;
    EXPECT_TRUE(listing.options->listPresets);
    // A listing option is a plain flag, so a value after "=" is refused, as for --help.
    EXPECT_FALSE(RenderOptions::parse({"--list-presets=yes"}));
}

TEST(RenderOptions, StateFileBeforeAndAfterRendering) {
    // The two paths are independent: one render may load a state and save another.
    const auto both = RenderOptions::parse({"--preset", "in.aupreset", "--save-state=out.aupreset", "a.mid", "b.wav"});
    ASSERT_TRUE(both) << both.error;
    EXPECT_EQ(both.options->presetPath, "in.aupreset");
    EXPECT_EQ(both.options->saveStatePath, "out.aupreset");
    EXPECT_EQ(both.options->presetName, "") << "--preset is not --preset-name";
    const auto none = RenderOptions::parse({"a.mid", "b.wav"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.options->presetPath.empty());
    EXPECT_TRUE(none.options->saveStatePath.empty());
    // The "=" form with nothing after it gives an empty value, which has its own message; below,
    // --save-state as the last argument has no value at all.
    EXPECT_NE(RenderOptions::parse({"--preset=", "a.mid", "b.wav"}).error.find("--preset: needs a file name"),
              std::string::npos);
    EXPECT_NE(RenderOptions::parse({"--save-state=", "a.mid", "b.wav"}).error.find("--save-state: needs a file name"),
              std::string::npos);
    EXPECT_FALSE(RenderOptions::parse({"a.mid", "b.wav", "--save-state"}));
    const std::string usage = RenderOptions::usage();
    EXPECT_NE(usage.find("[--preset FILE.aupreset] [--save-state FILE.aupreset]"), std::string::npos) << usage;
}

TEST(RenderOptions, ArgvFormSkipsTheProgramName) {
    const char* argv[] = {"tessaryn-render", "--block", "64", "in.mid", "out.wav"};
    // The count of 5 includes the program name. If that were not skipped it would be taken for the
    // input file, and "out.wav" would be a third, unexpected argument.
    const auto result = RenderOptions::parse(5, argv);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(result.options->blockFrames, 64);
    EXPECT_EQ(result.options->inputPath, "in.mid");
}

TEST(RenderOptions, EffectsInstrumentSettingsAndSequencerRows) {
    // These options add up when repeated, in the order given, unlike --rate, where the last one
    // holds.
    const auto result = RenderOptions::parse({"--effect", "ladder:filterCutoff=500", "--effect=tonestack", "in.mid",
                                              "--instrument", "arpEnabled=1", "--instrument=arpMode=UP/DWN",
                                              "--seq-row", "0=60,-,62,-,64,-,65,-", "out.wav"});
    ASSERT_TRUE(result) << result.error;
    const RenderOptions& o = *result.options;
    ASSERT_EQ(o.effects.size(), 2u);
    EXPECT_EQ(o.effects[0].name, "ladder");
    EXPECT_EQ(o.effects[1].name, "tonestack");
    ASSERT_EQ(o.instrumentSettings.size(), 2u);
    // The value is kept as text, slash included.
    EXPECT_EQ(o.instrumentSettings[1], (std::pair<std::string, std::string>{"arpMode", "UP/DWN"}));
    ASSERT_EQ(o.seqRows.size(), 1u);
    // The row alternates notes and dashes; the dash in second place leaves the gate at index 1
    // off.
    EXPECT_FALSE(o.seqRows[0].gates[1]);

    const auto listing = RenderOptions::parse({"--list-effects"});
    ASSERT_TRUE(listing) << listing.error;
    EXPECT_TRUE(listing.options->listEffects);

    // In order: an unknown effect, two settings that sem refuses, an instrument setting without a
    // value, and a row number that is refused although its eight values are there.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--effect", "wobble", "in.mid", "out.wav"},
             {"--effect", "sem:filterQ=1", "in.mid", "out.wav"},
             {"--effect", "sem:filterMode=3", "in.mid", "out.wav"},
             {"--instrument", "arpEnabled", "in.mid", "out.wav"},
             {"--seq-row", "5=1,2,3,4,5,6,7,8", "in.mid", "out.wav"}}) {
        const auto refused = RenderOptions::parse(bad);
        EXPECT_FALSE(refused) << bad[1];
        // Only the presence of a message is checked here, not its wording.
        EXPECT_FALSE(refused.error.empty());
    }
    const std::string usage = RenderOptions::usage();
    for (const char* option : {"--effect NAME[:SETTING=VALUE,...]", "--list-effects", "--instrument NAME=VALUE",
                               "--seq-row N=V1,...,V8"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

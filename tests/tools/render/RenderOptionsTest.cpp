#include "tools/render/RenderOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using render::RenderOptions;

TEST(RenderOptions, DefaultsWithJustTheTwoFiles) {
    const auto result = RenderOptions::parse({"in.mid", "out.wav"});
    ASSERT_TRUE(result) << result.error;
    const RenderOptions& o = *result.options;
    EXPECT_EQ(o.sampleRate, 44100);
    EXPECT_EQ(o.blockFrames, 256);
    EXPECT_FALSE(o.tempo);
    EXPECT_EQ(o.tailSeconds, 2.0);
    EXPECT_TRUE(o.midiOutPath.empty());
    EXPECT_EQ(o.inputPath, "in.mid");
    EXPECT_EQ(o.outputPath, "out.wav");
    EXPECT_FALSE(o.showHelp);
}

TEST(RenderOptions, AcceptsEveryOptionInEitherFormAndAnyOrder) {
    const auto result = RenderOptions::parse({"--rate", "96000", "in.mid", "--block=4096", "--tempo", "93.5",
                                              "--tail=0", "out.wav", "--midi-out", "gen.mid", "--rate=8000"});
    ASSERT_TRUE(result) << result.error;
    const RenderOptions& o = *result.options;
    EXPECT_EQ(o.sampleRate, 8000);  // the last of a repeated option holds
    EXPECT_EQ(o.blockFrames, 4096);
    ASSERT_TRUE(o.tempo);
    EXPECT_EQ(*o.tempo, 93.5);
    EXPECT_EQ(o.tailSeconds, 0.0);
    EXPECT_EQ(o.midiOutPath, "gen.mid");
    EXPECT_EQ(o.inputPath, "in.mid");
    EXPECT_EQ(o.outputPath, "out.wav");
}

TEST(RenderOptions, RangeEndsAreAccepted) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--rate", "8000", "--block", "1"}, {"--rate", "384000", "--block", "4096"}, {"--tempo", "1e-3"}}) {
        std::vector<std::string> withFiles = args;
        withFiles.insert(withFiles.end(), {"a.mid", "b.wav"});
        EXPECT_TRUE(RenderOptions::parse(withFiles)) << args[0] << " " << args[1];
    }
}

TEST(RenderOptions, DoubleDashEndsOptions) {
    const auto result = RenderOptions::parse({"--", "--odd.mid", "-out.wav"});
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(result.options->inputPath, "--odd.mid");
    EXPECT_EQ(result.options->outputPath, "-out.wav");
}

TEST(RenderOptions, HelpNeedsNoFiles) {
    for (const char* flag : {"--help", "-h"}) {
        const auto result = RenderOptions::parse({flag});
        ASSERT_TRUE(result) << flag;
        EXPECT_TRUE(result.options->showHelp);
    }
}

TEST(RenderOptions, BadCommandLinesGiveAClearError) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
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
    };
    for (const Case& c : cases) {
        const auto result = RenderOptions::parse(c.args);
        EXPECT_FALSE(result) << c.error;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << "expected '" << c.error << "', got '" << result.error << "'";
    }
}

TEST(RenderOptions, UsageShowsTheCommandLineAndEveryOption) {
    const std::string usage = RenderOptions::usage();
    EXPECT_EQ(usage.rfind("usage: tessaryn-render [--rate HZ] [--block FRAMES] [--tempo BPM] [--tail SECONDS] "
                          "[--midi-out FILE.mid] INPUT.mid OUTPUT.wav\n",
                          0),
              0u)
        << usage;
    for (const char* option : {"--rate HZ", "--block FRAMES", "--tempo BPM", "--tail SECONDS", "--midi-out FILE.mid",
                               "-h, --help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(RenderOptions, ArgvFormSkipsTheProgramName) {
    const char* argv[] = {"tessaryn-render", "--block", "64", "in.mid", "out.wav"};
    const auto result = RenderOptions::parse(5, argv);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(result.options->blockFrames, 64);
    EXPECT_EQ(result.options->inputPath, "in.mid");
}

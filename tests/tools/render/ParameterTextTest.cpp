#include "tools/render/ParameterText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using render::ParameterText;

namespace {

ParameterText textOf(float minimum, float maximum, const std::vector<std::string>& names,
                        plat::ParameterUnit unit = plat::ParameterUnit::Indexed) {
    ParameterText p;
    p.identifier = "p";
    p.displayName = "P";
    p.minimum = minimum;
    p.maximum = maximum;
    p.unit = unit;
    p.names = &names;
    return p;
}

ParameterText waveText(const char* identifier, const std::vector<std::string>& glyphs) {
    ParameterText p = textOf(0, static_cast<float>(glyphs.size() - 1), glyphs);
    p.identifier = identifier;
    return p;
}

}  // namespace

TEST(ParameterText, ANumberIsANumberAndANameIsTheValueItNamesOnTheRange) {
    const std::vector<std::string> octaves{"-1", "0", "1", "2", "3"};
    const std::vector<std::string> modes{"LP", "NOTCH", "HP"};
    const std::vector<std::string> rates{"4/1", "2/1", "1/1", "1/2", "1/4"};
    const std::vector<std::string> pan{"L", "C", "R"};
    const std::vector<std::string> waves{"\uF15B", "\uF15F", "\uF15D", "\uF136", "\uF139", "\uF159"};
    const std::vector<std::string> shapes{"\uF15E", "\uF15C", "\uF15F", "\uF160", "\uF15A"};
    const std::vector<std::string> sirenWaves{"Sin", "Saw", "Squ", "Tri", "Noise"};
    const std::vector<std::string> seqModes{"FWD", "BWD", "PEND1", "PEND2", "RND", "SEQ"};
    const std::vector<std::string> none;
    struct Case {
        ParameterText p;
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        // numerals among the names: the number wins, the name is what the listing pairs it with
        {textOf(0, 4, octaves), "1", 1.0f},
        {textOf(0, 4, octaves), "3", 3.0f},
        {textOf(0, 4, octaves), "-1", -1.0f},  // held to the range by the caller, with a warning
        {textOf(0, 4, octaves), " +2 ", 2.0f},
        // names along a continuous range are spread from end to end
        {textOf(0, 1, modes, plat::ParameterUnit::Generic), "NOTCH", 0.5f},
        {textOf(0, 1, modes, plat::ParameterUnit::Generic), "HP", 1.0f},
        {textOf(-1, 1, pan, plat::ParameterUnit::Generic), "C", 0.0f},
        // stepped names count from the minimum
        {textOf(0, 9, rates), "1/4", 4.0f},
        {textOf(1, 5, rates), "4/1", 1.0f},
        // a wave goes by the word of the wave it renders as well, in any case, whatever its glyph pictures
        {waveText("oscWave", waves), "\uF136", 3.0f},
        {waveText("oscWave", waves), "square", 1.0f},
        {waveText("osc2Wave", waves), "Pulse", 2.0f},
        {waveText("oscWave", waves), "resonant-arch", 4.0f},
        {waveText("oscWave", waves), "triangle", std::nullopt},
        {waveText("lfoShape", shapes), "sine", 0.0f},
        {waveText("lfo2Shape", shapes), "triangle", 3.0f},
        {waveText("lfoShape", shapes), "ramp-up", std::nullopt},
        {waveText("oscWave", waves), "squares", std::nullopt},
        {textOf(0, 5, waves), "saw", std::nullopt},  // not a wave parameter
        // a voice whose waves have names of their own goes by those, not by the product's words
        {waveText("oscWave", sirenWaves), "saw", 1.0f},
        {waveText("oscWave", sirenWaves), "NOISE", 4.0f},
        {waveText("oscWave", sirenWaves), "square", std::nullopt},
        {waveText("oscWave", sirenWaves), "resonant-arch", std::nullopt},
        // a name past the range stands for no value
        {textOf(0, 4, seqModes), "RND", 4.0f},
        {textOf(0, 4, seqModes), "SEQ", std::nullopt},
        {textOf(0, 4, octaves), "fast", std::nullopt},
        {textOf(0, 4, none), "nan", std::nullopt},
        {textOf(0, 4, none), "inf", std::nullopt},
        {textOf(0, 4, none), "", std::nullopt},
        // a stepped parameter takes whole steps only; a continuous one any number
        {textOf(0, 4, octaves), "2.5", std::nullopt},
        {textOf(0, 4, octaves), "2.0", 2.0f},
        {textOf(0.5f, 4.5f, none), "1.5", 1.5f},
        {textOf(0.5f, 4.5f, none), "2", std::nullopt},
        {textOf(0, 1, none, plat::ParameterUnit::Boolean), "0.5", std::nullopt},
        {textOf(0, 1, modes, plat::ParameterUnit::Generic), "0.25", 0.25f},
    };
    for (const Case& c : cases) EXPECT_EQ(c.p.valueFromText(c.text), c.value) << c.text;
}

TEST(ParameterText, ListingLinesHoldTheUnitTheNamesByValueAndEscapeTheSeparators) {
    const std::vector<std::string> modes{"LP", "NOTCH", "HP"};
    ParameterText mode = textOf(0, 1, modes, plat::ParameterUnit::Generic);
    mode.identifier = "filterMode";
    mode.displayName = "Mode";
    mode.value = 0.5f;
    EXPECT_EQ(mode.listingLine(), "filterMode | Mode | 0 to 1 | - | 0.5 (NOTCH) | 0=LP, 0.5=NOTCH, 1=HP\n");
    mode.address = 1027;  // a tree parameter's address ends its line
    EXPECT_EQ(mode.listingLine(), "filterMode | Mode | 0 to 1 | - | 0.5 (NOTCH) | 0=LP, 0.5=NOTCH, 1=HP | address 1027\n");

    const std::vector<std::string> none;
    ParameterText rate = textOf(0.01f, 25, none, plat::ParameterUnit::Hertz);
    rate.identifier = "lfoFreq";
    rate.displayName = "LFO | Rate";
    rate.value = 0.5f;
    EXPECT_EQ(rate.listingLine(), "lfoFreq | LFO \\| Rate | 0.01 to 25 | Hz | 0.5 |\n");

    const std::vector<std::string> odd{"a|b", "c,d", "\uF15B"};
    ParameterText names = textOf(0, 2, odd);
    names.identifier = "odd";
    const std::string line = names.listingLine();
    EXPECT_EQ(line, "odd | P | 0 to 2 | step | 0 (a\\|b) | 0=a\\|b, 1=c\\,d, 2=\uF15B\n");
    // five columns whatever the names hold
    int separators = 0;
    for (std::size_t i = 0; i + 2 < line.size(); ++i) separators += line.compare(i, 3, " | ") == 0;
    EXPECT_EQ(separators, 5) << line;

    // the listing offers what --param takes: no name past the range, no product word for a voice's own names
    const std::vector<std::string> seqModes{"FWD", "BWD", "PEND1", "PEND2", "RND", "SEQ"};
    EXPECT_EQ(textOf(0, 4, seqModes).listingLine(), "p | P | 0 to 4 | step | 0 (FWD) | 0=FWD, 1=BWD, 2=PEND1, 3=PEND2, 4=RND\n");
    const std::vector<std::string> sirenWaves{"Sin", "Saw", "Squ", "Tri", "Noise"};
    EXPECT_EQ(waveText("oscWave", sirenWaves).listingLine(),
              "oscWave | P | 0 to 4 | step | 0 (Sin) | 0=Sin, 1=Saw, 2=Squ, 3=Tri, 4=Noise\n");

    const std::vector<std::string> shapes{"\uF15E", "\uF15C", "\uF15F", "\uF160", "\uF15A"};
    ParameterText lfo = waveText("lfoShape", shapes);
    lfo.displayName = "LFO 1 Shape";
    EXPECT_EQ(lfo.listingLine(), "lfoShape | LFO 1 Shape | 0 to 4 | step | 0 (\uF15E) | 0=\uF15E sine, 1=\uF15C saw, "
                                 "2=\uF15F square, 3=\uF160 triangle, 4=\uF15A random\n");
}

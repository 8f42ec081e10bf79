// The album rules of the loudness modes: which files form a channel set, and
// the gain that takes the album to its target within the true-peak ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "analysis/analyze_loudness.h"
#include "analysis/loudness_album.h"

namespace {

struct ShapeCase {
    const char* name;
    AlbumForm asked;
    std::vector<AlbumMember> members;
    bool channel_set;
    bool set_refused;
};

class AlbumShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(AlbumShapes, DecidesSetOrSequence) {
    const ShapeCase& c = GetParam();
    const AlbumShape shape = album_shape(c.asked, c.members);
    EXPECT_EQ(shape.channel_set, c.channel_set);
    EXPECT_EQ(shape.set_refused, c.set_refused);
}

constexpr AlbumForm automatic = AlbumForm::automatic;

const ShapeCase shape_cases[] = {
    {"one_file", automatic, {{48000, 480000}}, true, false},
    {"equal_lengths", automatic, {{48000, 480000}, {48000, 480000}, {48000, 480000}}, true, false},
    {"one_second_apart", automatic, {{48000, 480000}, {48000, 528000}}, true, false},
    {"a_frame_more_than_a_second", automatic, {{48000, 480000}, {48000, 528001}}, false, false},
    {"rates_differ", automatic, {{48000, 480000}, {44100, 441000}}, false, false},
    {"forced_sequence", AlbumForm::sequence, {{48000, 480000}, {48000, 480000}}, false, false},
    {"forced_set_of_other_lengths", AlbumForm::set, {{48000, 480000}, {48000, 4800000}}, true, false},
    {"forced_set_of_other_rates", AlbumForm::set, {{48000, 480000}, {96000, 960000}}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AlbumShapes, testing::ValuesIn(shape_cases),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

struct GainCase {
    const char* name;
    double loudness;                 // LUFS
    double true_peak;                // dBTP
    std::optional<double> ceiling;   // dBTP
    double manual;                   // dB
    double gain;
    double lowered_by;
};

class LoudnessGains : public testing::TestWithParam<GainCase> {};

TEST_P(LoudnessGains, ReachTheTargetWithinTheCeiling) {
    const GainCase& c = GetParam();
    LoudnessOptions options;
    options.mode = LoudnessMode::r128;
    options.target = -23.0;
    options.true_peak_ceiling = c.ceiling;
    const LoudnessGain gain = loudness_gain(c.loudness, c.true_peak, options, c.manual);
    EXPECT_NEAR(gain.gain, c.gain, 1e-12);
    EXPECT_NEAR(gain.lowered_by, c.lowered_by, 1e-12);
}

const GainCase gain_cases[] = {
    {"down_to_the_target", -16.0, -0.5, -1.0, 0.0, -7.0, 0.0},
    {"up_below_the_ceiling", -30.0, -12.0, -1.0, 0.0, 7.0, 0.0},
    {"up_to_the_ceiling_exactly", -30.0, -8.0, -1.0, 0.0, 7.0, 0.0},
    {"lowered_by_the_ceiling", -30.0, -6.0, -1.0, 0.0, 5.0, 2.0},
    {"lowered_below_zero", -22.0, 1.5, -1.0, 0.0, -2.5, 1.5},
    {"no_ceiling", -30.0, -2.0, std::nullopt, 0.0, 7.0, 0.0},
    {"manual_gain_before_the_ceiling", -30.0, -10.0, -1.0, 4.0, 9.0, 2.0},
    {"silence_takes_only_the_manual_gain", -INFINITY, -INFINITY, -1.0, 1.5, 1.5, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoudnessGains, testing::ValuesIn(gain_cases),
                         [](const testing::TestParamInfo<GainCase>& info) { return info.param.name; });

TEST(SpeakersOfMask, TakesTheBitsInChannelOrder) {
    struct Case {
        uint32_t mask;
        int channels;
        uint32_t first, second;
    };
    const Case cases[] = {
        {0x8, 1, 0x8, 0},      {0x10, 1, 0x10, 0},  {0x3, 1, 0, 0},    {0, 1, 0, 0},
        {0x3, 2, 0x1, 0x2},    {0x600, 2, 0x200, 0x400}, {0x4, 2, 0x4, 0}, {0x7, 2, 0x1, 0x2},
    };
    for (const Case& c : cases) {
        uint32_t speakers[2] = {};
        speakers_of_mask(c.mask, c.channels, speakers);
        EXPECT_EQ(speakers[0], c.first) << c.mask << " " << c.channels;
        EXPECT_EQ(speakers[1], c.second) << c.mask << " " << c.channels;
    }
    // More channels take the mask's bits in order, lowest first; channels
    // past the mask's bits have no role.
    uint32_t seven_one[8] = {};
    speakers_of_mask(0x63F, 8, seven_one);
    const uint32_t expected[8] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x200, 0x400};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(seven_one[c], expected[c]) << c;
    uint32_t partly_named[4] = {9, 9, 9, 9};
    speakers_of_mask(0x3, 4, partly_named);
    EXPECT_EQ(partly_named[1], 0x2u);
    EXPECT_EQ(partly_named[2], 0u);
    EXPECT_EQ(partly_named[3], 0u);
}

}  // namespace

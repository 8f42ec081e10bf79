// The album rules of the loudness modes: which files form a channel set, and
// the gain that takes the album to its target within the true-peak ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "analysis/analyze_loudness.h"
#include "analysis/loudness_album.h"
#include "loudness/loudness_signals.h"

#if QUELVANES_HAVE_LIBEBUR128
#include <ebur128.h>
#endif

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

// An analysed mono file of a 1 kHz sine at level_dbfs, its channel mask
// giving it the speaker bit speaker.
FileEntry tone_file(const char* name, uint32_t speaker, double level_dbfs, double seconds) {
    constexpr int rate = 48000;
    FileEntry entry;
    entry.path = name;
    entry.channels = 1;
    const Channel tone = stepped_tone(rate, {{level_dbfs, seconds}});
    entry.frames = static_cast<double>(tone.size());
    entry.loudness.measurement = measure(rate, {tone}, true);
    entry.loudness.speakers[0] = speaker;
    entry.loudness.figures = figures_of(entry.loudness.measurement);
    entry.loudness.measured = true;
    return entry;
}

// A sequence is tracks played one after the other: an LFE-masked track
// counts at 1.0 as in its own row, a surround one not at 1.41. Two steady
// tones 10 dB apart, 20 s and 10 s, pooled: the blocks of each track at its
// own loudness, so the range is the 10 LU between them.
TEST(LoudnessSequence, CountsEveryChannelAtOne) {
    for (const AlbumForm form : {AlbumForm::sequence, AlbumForm::automatic}) {
        SCOPED_TRACE(form == AlbumForm::sequence ? "--album sequence" : "lengths apart");
        for (const uint32_t second_role : {0x8u, 0x10u}) {
            FileList list;
            list.push_back(tone_file("FL.wav", 0x1, -20.0, 20.0));
            list.push_back(tone_file("second.wav", second_role, -10.0, 10.0));
            Options options;
            options.loudness.mode = LoudnessMode::r128;
            options.loudness.target = -23.0;
            options.loudness.album = form;
            const AlbumLoudness album = measure_album_loudness(list, options);
            ASSERT_FALSE(album.channel_set);
            // Blocks: 197 of the first track at -23.01 LUFS, 97 of the second 10 LU up.
            const double first = -20.0 - 3.0103, second = first + 10.0;
            const double pooled = 10.0 * std::log10((197 * std::pow(10.0, first / 10) +
                                                     97 * std::pow(10.0, second / 10)) / 294);
            EXPECT_NEAR(album.figures.integrated, pooled, 0.02);
            EXPECT_NEAR(album.figures.range, 10.0, 0.02);
#if QUELVANES_HAVE_LIBEBUR128
            std::vector<ebur128_state*> states;
            for (const FileEntry& entry : list) {
                const Channel tone = stepped_tone(48000, {{entry.path == "FL.wav" ? -20.0 : -10.0,
                                                           entry.path == "FL.wav" ? 20.0 : 10.0}});
                ebur128_state* state = ebur128_init(1, 48000, EBUR128_MODE_I);
                ebur128_add_frames_double(state, tone.data(), tone.size());
                states.push_back(state);
            }
            double peer = 0.0;
            EXPECT_EQ(ebur128_loudness_global_multiple(states.data(), states.size(), &peer), EBUR128_SUCCESS);
            for (ebur128_state*& state : states) ebur128_destroy(&state);
            EXPECT_NEAR(album.figures.integrated, peer, 0.02);
#endif
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "loudness/loudness.h"
#include "loudness/loudness_signals.h"
#include "loudness/true_peak_bank.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_hops(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(LoudnessStart, RefusesRatesAndChannelCountsOutsideTheRange) {
    struct Case {
        const char* name;
        int rate, channels;
        bool started;
    };
    for (const Case& c : {Case{"lowest rate", 8000, 1, true}, Case{"highest rate", 192000, 2, true},
                          Case{"below the lowest", 7999, 1, false},
                          Case{"above the highest", 192001, 1, false},
                          Case{"no channel", 44100, 0, false}, Case{"three", 44100, 3, true},
                          Case{"sixty-four", 44100, 64, true}, Case{"sixty-five", 44100, 65, false}}) {
        SCOPED_TRACE(c.name);
        LoudnessMeasurement m;
        EXPECT_EQ(loudness_start(m, c.rate, c.channels, true, 0), c.started);
    }
}

TEST(LoudnessStart, HopsAre100msToTheNearestFrame) {
    for (const auto& [rate, frames] : {std::pair{8000, 800}, std::pair{11025, 1103},
                                       std::pair{44100, 4410}, std::pair{192000, 19200}}) {
        LoudnessMeasurement m;
        ASSERT_TRUE(loudness_start(m, rate, 1, false, 0));
        EXPECT_EQ(m.hop_frames, frames) << rate;
    }
}

// Any way of cutting the stream into feed calls gives the same bits, true
// peaks included; so does feeding a channel alone or as one of two.
class FeedSplits : public testing::TestWithParam<std::size_t> {};

TEST_P(FeedSplits, GiveIdenticalHopsAndPeaks) {
    constexpr int rate = 44100;
    const Channel left = music_like(rate, 3.3, 0);
    const Channel right = music_like(rate, 3.3, 1);
    const LoudnessMeasurement whole = measure(rate, {left, right}, true, left.size());
    const LoudnessMeasurement split = measure(rate, {left, right}, true, GetParam());
    EXPECT_EQ(loudness_hops(whole), 33u);
    EXPECT_TRUE(same_hops(split.hop_energy, whole.hop_energy));
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(same_bits(loudness_true_peak(split, c), loudness_true_peak(whole, c)));

    const LoudnessMeasurement alone = measure(rate, {right}, true, GetParam());
    ASSERT_EQ(loudness_hops(alone), loudness_hops(whole));
    for (std::size_t h = 0; h < loudness_hops(alone); ++h)
        EXPECT_TRUE(same_bits(alone.hop_energy[h], whole.hop_energy[2 * h + 1])) << "hop " << h;
    EXPECT_TRUE(same_bits(loudness_true_peak(alone, 0), loudness_true_peak(whole, 1)));
}

INSTANTIATE_TEST_SUITE_P(Frames, FeedSplits, testing::Values(1, 7, 4800, 16384));

TEST(LoudnessFeed, AMeasurementNotStartedTakesNothing) {
    LoudnessMeasurement m;
    ASSERT_FALSE(loudness_start(m, 4000, 1, true, 0));
    const Channel samples(1000, 0.5);
    const double* at[] = {samples.data()};
    loudness_feed(m, at, samples.size());
    EXPECT_EQ(loudness_hops(m), 0u);
}

TEST(LoudnessFeed, StorageSizedAtTheStartServesTheWholeFile) {
    constexpr int rate = 48000;
    const Channel samples = music_like(rate, 5.0, 2);
    LoudnessMeasurement m;
    ASSERT_TRUE(loudness_start(m, rate, 2, true, samples.size()));
    const double* const storage = m.hop_energy.data();
    for (std::size_t pos = 0; pos < samples.size(); pos += 1000) {
        const double* at[] = {samples.data() + pos, samples.data() + pos};
        loudness_feed(m, at, std::min<std::size_t>(1000, samples.size() - pos));
    }
    EXPECT_EQ(loudness_hops(m), 50u);
    EXPECT_EQ(m.hop_energy.data(), storage);
}

TEST(LoudnessFeed, AHopNotCompleteAtTheEndTakesNoPart) {
    constexpr int rate = 8000;
    const Channel samples = stepped_tone(rate, {{-20, 0.4}, {0, 0.0999}});
    const LoudnessMeasurement m = measure(rate, {samples}, false);
    EXPECT_EQ(loudness_hops(m), 4u);
    EXPECT_NEAR(figures_of(m).integrated, -20.0 - 3.01, 0.1);   // one channel of a sine
}

TEST(LoudnessFeed, LongSilenceLeavesNoSubnormalFilterState) {
    constexpr int rate = 8000;
    Channel samples = stepped_tone(rate, {{-3, 1}});
    samples.resize(samples.size() + 600 * rate, 0.0);
    const LoudnessMeasurement m = measure(rate, {samples}, false);
    const KWeightingState& s = m.filters[0];
    for (const double v : {s.y1, s.y2, s.z1, s.z2}) EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
    EXPECT_EQ(m.hop_energy.back(), 0.0);
}

// The largest value a phase can interpolate: samples of the signs of its
// taps, each at the same level. Coming after a louder sample peak, it must
// still count, however far the scan looks ahead.
class WorstCaseValue : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(WorstCaseValue, CountsAfterALouderSamplePeak) {
    const auto [rate, phase] = GetParam();
    constexpr double level = 0.5;
    Channel samples = stepped_tone(rate, {{20.0 * std::log10(0.8), 0.1}}, 50.0);
    samples.resize(samples.size() + 101, 0.0);
    double expected = 0.0;
    for (int k = true_peak_taps - 1; k >= 0; --k) {
        const float tap = true_peak_bank().taps[phase][k];
        samples.push_back(tap < 0 ? -level : level);
        expected += std::fabs(tap) * level;
    }
    samples.resize(samples.size() + 50, 0.0);
    ASSERT_GT(expected, 0.85);   // above the sample peak before it
    for (const std::size_t block : {std::size_t{1}, std::size_t{5}, samples.size()}) {
        const LoudnessMeasurement m = measure(rate, {samples}, true, block);
        EXPECT_NEAR(loudness_true_peak(m, 0), expected, 1e-6) << "blocks of " << block;
    }
}

// Phase 8, half a sample between two inputs, has the largest reach.
INSTANTIATE_TEST_SUITE_P(HalfSamplePhase, WorstCaseValue,
                         testing::Values(std::pair{48000, 8}, std::pair{192000, 8}));

TEST(LoudnessTruePeak, OffReadsZeroAndSilenceReadsMinusInfinity) {
    const Channel tone = stepped_tone(44100, {{-6, 1}});
    EXPECT_EQ(loudness_true_peak(measure(44100, {tone}, false), 0), 0.0);
    EXPECT_EQ(loudness_decibels(0.0), -std::numeric_limits<double>::infinity());
}

TEST(LoudnessChannelWeight, BySpeakerPosition) {
    struct Case {
        uint32_t bit;
        double weight;
    };
    for (const Case& c : {Case{0, 1.0}, Case{0x1, 1.0}, Case{0x2, 1.0}, Case{0x4, 1.0},
                          Case{0x8, 0.0}, Case{0x10, 1.41}, Case{0x20, 1.41}, Case{0x40, 1.0},
                          Case{0x100, 1.0}, Case{0x200, 1.41}, Case{0x400, 1.41},
                          Case{0x800, 1.0}, Case{0x20000, 1.0}})
        EXPECT_EQ(loudness_channel_weight(c.bit), c.weight) << std::hex << c.bit;
}

// Two mono files of one set are the two channels of one stereo file.
TEST(LoudnessProgramme, ChannelFilesSumAsTheChannelsOfOneFile) {
    constexpr int rate = 22050;
    const Channel left = music_like(rate, 4.0, 3);
    const Channel right = music_like(rate, 4.0, 4);
    const LoudnessMeasurement stereo = measure(rate, {left, right}, false);
    const LoudnessMeasurement left_file = measure(rate, {left}, false, 999);
    const LoudnessMeasurement right_file = measure(rate, {right}, false, 12345);
    LoudnessProgramme from_files;
    ASSERT_TRUE(loudness_add_channel(from_files, left_file, 0, 1.0));
    ASSERT_TRUE(loudness_add_channel(from_files, right_file, 0, 1.0));
    LoudnessProgramme from_stereo;
    loudness_add_channel(from_stereo, stereo, 0, 1.0);
    loudness_add_channel(from_stereo, stereo, 1, 1.0);
    EXPECT_TRUE(same_hops(from_files.hop_energy, from_stereo.hop_energy));
}

TEST(LoudnessProgramme, HopsBeyondTheShorterFileCountAsSilenceThere) {
    constexpr int rate = 16000;
    const LoudnessMeasurement longer = measure(rate, {stepped_tone(rate, {{-20, 2.0}})}, false);
    const LoudnessMeasurement shorter = measure(rate, {stepped_tone(rate, {{-20, 1.55}})}, false);
    LoudnessProgramme programme;
    loudness_add_channel(programme, shorter, 0, 1.0);
    loudness_add_channel(programme, longer, 0, 1.41);
    ASSERT_EQ(programme.hop_energy.size(), 20u);
    EXPECT_EQ(programme.hop_energy[10], shorter.hop_energy[10] + 1.41 * longer.hop_energy[10]);
    EXPECT_EQ(programme.hop_energy[19], 1.41 * longer.hop_energy[19]);
}

TEST(LoudnessProgramme, RefusesAFileOfAnotherRate) {
    LoudnessProgramme programme;
    ASSERT_TRUE(
        loudness_add_channel(programme, measure(44100, {Channel(44100, 0.1)}, false), 0, 1.0));
    const std::vector<double> before = programme.hop_energy;
    EXPECT_FALSE(
        loudness_add_channel(programme, measure(48000, {Channel(48000, 0.1)}, false), 0, 1.0));
    EXPECT_TRUE(same_hops(programme.hop_energy, before));
}

// The blocks of a sequence are each track's own: none spans two tracks.
TEST(LoudnessBlocksOfASequence, StayWithinEachTrack) {
    constexpr int rate = 8000;
    LoudnessBlocks pool;
    for (const double seconds : {1.0, 5.2}) {
        LoudnessProgramme programme;
        const Channel tone = stepped_tone(rate, {{-20, seconds}});
        loudness_add_channel(programme, measure(rate, {tone}, false), 0, 1.0);
        loudness_append_blocks(programme, pool);
    }
    EXPECT_EQ(pool.momentary.size(), (10u - 3) + (52u - 3));
    EXPECT_EQ(pool.short_term.size(), 52u - 29);
}

// Mean squares of the given loudness values.
std::vector<double> blocks_at(const std::vector<double>& lufs) {
    std::vector<double> blocks;
    for (const double l : lufs) blocks.push_back(std::pow(10.0, (l + 0.691) / 10.0));
    return blocks;
}

TEST(LoudnessGating, IntegratedFollowsBothGates) {
    struct Case {
        const char* name;
        std::vector<double> lufs;
        double integrated;
    };
    const double minus_inf = -std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no blocks", {}, minus_inf},
        {"all below -70", {-75, -71, -90}, minus_inf},
        {"below -70 left out", {-20, -20, -80, -80}, -20},
        // The mean power of -20 and -30 is -22.6; its gate at -32.6 keeps both.
        {"both above the relative gate", {-20, -30}, 10 * std::log10((1 + 0.1) / 2) - 20},
        // The mean power is at -21.7, its gate at -31.7: -35 is left out.
        {"one below the relative gate", {-20, -20, -35}, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = loudness_integrated(blocks_at(c.lufs));
        if (std::isinf(c.integrated))
            EXPECT_EQ(got, c.integrated);
        else
            EXPECT_NEAR(got, c.integrated, 1e-9);
    }
}

TEST(LoudnessGating, RangeIsBetweenTheNearestRanksOf10And95Percent) {
    // 20 blocks 1 LU apart from -30 to -11: ranks round(19 x 0.10) = 2 and
    // round(19 x 0.95) = 18 of the sorted values, -28 and -12; -75 is below
    // the absolute gate and -45 more than 20 LU below the mean.
    std::vector<double> lufs = {-75, -45};
    for (int l = -11; l >= -30; --l) lufs.push_back(l);
    EXPECT_NEAR(loudness_range(blocks_at(lufs)), 16.0, 1e-9);
    EXPECT_EQ(loudness_range(blocks_at({-80, -90})), 0.0);
    EXPECT_EQ(loudness_range(blocks_at({-23})), 0.0);
}

TEST(LoudnessGating, SilenceHasNoLoudness) {
    const LoudnessFigures f = figures_of(measure(44100, {Channel(5 * 44100, 0.0)}, true));
    EXPECT_EQ(f.integrated, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(f.max_momentary, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(f.range, 0.0);
}

}  // namespace

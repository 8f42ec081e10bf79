#include "analysis/track_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Takes the channels in blocks of block_frames frames.
template <BlockSamples Samples>
TrackStats stats_in_blocks(std::vector<std::vector<double>>& channels, int block_frames) {
    TrackStats stats;
    const int frames = static_cast<int>(channels[0].size());
    for (int start = 0; start < frames; start += block_frames) {
        double* pointers[2] = {};
        for (std::size_t c = 0; c < channels.size(); ++c) pointers[c] = channels[c].data() + start;
        add_block<Samples>(stats, {pointers, channels.size()}, std::min(block_frames, frames - start));
    }
    return stats;
}

TEST(TrackStats, ExtremesAndDcSumsWhateverTheSplitAndWhetherTheSamplesAreScaled) {
    const std::vector<std::vector<double>> stereo = {{0.25, -0.5, 0.125, 0.75, -0.25},
                                                     {-0.125, 0.0, -1.0, 0.5, 0.25}};
    for (int block_frames : {1, 2, 5}) {
        SCOPED_TRACE(block_frames);
        std::vector<std::vector<double>> kept = stereo;
        std::vector<std::vector<double>> scaled = stereo;
        const TrackStats a = stats_in_blocks<BlockSamples::kept>(kept, block_frames);
        const TrackStats b = stats_in_blocks<BlockSamples::scaled_in_place>(scaled, block_frames);
        for (const TrackStats* stats : {&a, &b}) {
            EXPECT_EQ(stats->frames, 5u);
            EXPECT_DOUBLE_EQ(stats->extremes.highest[0], 0.75 * 32767.0);
            EXPECT_DOUBLE_EQ(stats->extremes.lowest[0], -0.5 * 32767.0);
            EXPECT_DOUBLE_EQ(stats->extremes.highest[1], 0.5 * 32767.0);
            EXPECT_DOUBLE_EQ(stats->extremes.lowest[1], -1.0 * 32767.0);
            // Sums of the samples as read, full scale 1.0 (exact in binary).
            EXPECT_EQ(stats->dc_sum[0], 0.375);
            EXPECT_EQ(stats->dc_sum[1], -0.375);
        }
        EXPECT_EQ(kept, stereo);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(scaled[c][i], stereo[c][i] * 32767.0);
    }
}

TEST(TrackStats, MonoLeavesTheSecondChannelUntouched) {
    std::vector<std::vector<double>> mono = {{-0.25, 0.5}};
    const TrackStats stats = stats_in_blocks<BlockSamples::kept>(mono, 16);
    EXPECT_DOUBLE_EQ(stats.extremes.highest[0], 0.5 * 32767.0);
    EXPECT_EQ(stats.dc_sum[1], 0.0);
    EXPECT_TRUE(std::isinf(stats.extremes.highest[1]));
}

// Every channel of a file of many is taken as its mono file's one channel
// is, to the bit, whatever the block split; the channels never mix.
TEST(TrackStats, EachOfManyChannelsAsItsMonoFile) {
    constexpr int channels = 12;
    constexpr int frames = 37;
    std::vector<std::vector<double>> all(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            all[static_cast<size_t>(c)].push_back(std::sin(0.37 * i * (c + 1)) * (0.1 + 0.07 * c) + 0.001 * c);
    for (int block_frames : {1, 5, 37}) {
        SCOPED_TRACE(block_frames);
        std::vector<std::vector<double>> samples = all;
        TrackStats stats;
        for (int start = 0; start < frames; start += block_frames) {
            std::vector<double*> pointers;
            for (std::vector<double>& channel : samples) pointers.push_back(channel.data() + start);
            add_block<BlockSamples::scaled_in_place>(stats, pointers, std::min(block_frames, frames - start));
        }
        EXPECT_EQ(stats.frames, static_cast<uint64_t>(frames));
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            std::vector<std::vector<double>> mono = {all[static_cast<size_t>(c)]};
            const TrackStats alone = stats_in_blocks<BlockSamples::scaled_in_place>(mono, block_frames);
            const auto at = static_cast<size_t>(c);
            EXPECT_EQ(stats.dc_sum[at], alone.dc_sum[0]);
            EXPECT_EQ(stats.extremes.highest[at], alone.extremes.highest[0]);
            EXPECT_EQ(stats.extremes.lowest[at], alone.extremes.lowest[0]);
            EXPECT_EQ(samples[at], mono[0]);
        }
    }
}

// One mono file of samples 0.5 and -0.25 read for its figures.
TrackStats mono_half_and_quarter() {
    TrackStats stats;
    stats.extremes.highest[0] = 0.5 * 32767.0;
    stats.extremes.lowest[0] = -0.25 * 32767.0;
    stats.dc_sum[0] = 0.25;   // two frames: an offset of 0.125
    stats.frames = 2;
    return stats;
}

TEST(TrackStats, TheEntryGetsThePeakTheRewriteWillProduce) {
    struct Case {
        const char* name;
        bool in_full;
        bool no_dc_offset;
        double dc_offset;
        double rewrite_peak;   // 16-bit units
    };
    const Case cases[] = {
        // Its own offset removed: 0.5 - 0.125 and -0.25 - 0.125, the larger magnitude 0.375.
        {"own offset removed", true, false, 0.125, 0.375 * 32767.0},
        // -p removes nothing: the peak as read.
        {"-p", true, true, 0.125, 0.5 * 32767.0},
        // Sampling measures no offset, so none is removed.
        {"sampled", false, false, 0.0, 0.5 * 32767.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.no_dc_offset = c.no_dc_offset;
        FileEntry entry;
        take_track_stats(entry, mono_half_and_quarter(), {1, c.in_full, 1234.0}, options);
        EXPECT_EQ(entry.channels, 1);
        EXPECT_DOUBLE_EQ(entry.peak, 0.5 * 32767.0);
        EXPECT_DOUBLE_EQ(entry.dc_offset[0], c.dc_offset);
        EXPECT_DOUBLE_EQ(entry.dc_sum[0], c.in_full ? 0.25 : 0.0);
        EXPECT_DOUBLE_EQ(entry.rewrite_peak, c.rewrite_peak);
        EXPECT_EQ(entry.frames, 1234.0);
        EXPECT_TRUE(entry.facts.measured);
        EXPECT_EQ(entry.facts.dc_measured, c.in_full);

        take_track_scale(entry, -6.0, 0.5);
        EXPECT_EQ(entry.track_gain, -6.0);
        EXPECT_EQ(entry.scale, 0.5);
        EXPECT_DOUBLE_EQ(entry.new_peak, c.rewrite_peak * 0.5);
    }
}

}  // namespace

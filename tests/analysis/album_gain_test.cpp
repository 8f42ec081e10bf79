#include "analysis/album_gain.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

FileEntry track(double gain, double peak, double frames, double dc_left = 0.0, double dc_right = 0.0) {
    FileEntry entry;
    entry.path = "t.wav";
    entry.track_gain = gain;
    entry.peak = peak;
    entry.rewrite_peak = peak;
    entry.frames = frames;
    entry.dc_sum[0] = dc_left * frames;
    entry.dc_sum[1] = dc_right * frames;
    return entry;
}

struct AlbumCase {
    const char* name;
    std::vector<FileEntry> tracks;
    bool clip_prevention;
    double expected_gain;       // dB, worked out by hand
    double expected_peak;
    double expected_scale;
};

TEST(AlbumGain, LowestTrackGainHighestPeakAndTheClippingLimit) {
    const AlbumCase cases[] = {
        // 10^(0.05 x -3) = 0.70795; 32767 / 10001 = 3.27637 does not bind.
        {"limit does not bind", {track(2.0, 8000, 100), track(-3.0, 10000, 50)}, true, -3.0, 10000,
         0.7079457843841379},
        // +12 dB is 3.98107 > 32767 / 16001 = 2.04781: the limit binds.
        {"limit binds", {track(12.0, 16000, 10), track(14.0, 1000, 10)}, true, 12.0, 16000,
         32767.0 / 16001.0},
        {"no clipping prevention", {track(12.0, 16000, 10)}, false, 12.0, 16000,
         3.9810717055349722},
        // A scale exactly at the limit is still lowered to it (the test is not >).
        {"at the limit", {track(20.0 * std::log10(32767.0 / 3.0), 2.0, 1)}, true, 20.0 * std::log10(32767.0 / 3.0),
         2.0, 32767.0 / 3.0},
    };
    for (const AlbumCase& c : cases) {
        SCOPED_TRACE(c.name);
        AlbumResults album;
        for (const FileEntry& t : c.tracks) add_track(album, t);
        EXPECT_EQ(album.analysed, static_cast<int>(c.tracks.size()));
        EXPECT_DOUBLE_EQ(album.album_gain, c.expected_gain);
        EXPECT_DOUBLE_EQ(album.album_peak, c.expected_peak);
        EXPECT_NEAR(limited_album_scale(album, c.clip_prevention), c.expected_scale, 1e-12);
    }
}

TEST(AlbumGain, FramesAndDcOffsetsAddUpOverTheAlbum) {
    AlbumResults album;
    add_track(album, track(0.0, 100, 300, 0.01, -0.02));
    add_track(album, track(0.0, 100, 100, -0.03, 0.02));
    EXPECT_DOUBLE_EQ(album.total_frames, 400.0);
    double offset[2];
    album_dc_offset(album, offset);
    EXPECT_NEAR(offset[0], (3.0 - 3.0) / 400.0, 1e-15);
    EXPECT_NEAR(offset[1], (-6.0 + 2.0) / 400.0, 1e-15);
}

// A file measured per channel adds up as its mono files would: every
// channel's sum in the first album sum, its frames counted once per channel,
// and -q takes the first album offset off each of its channels.
TEST(AlbumGain, AFileOfSeveralChannelsCountsAsItsMonoFiles) {
    FileEntry five_one = track(-4.0, 100, 200);
    five_one.channels = 6;
    const double means[6] = {0.01, -0.02, 0.03, 0.0, 0.005, -0.04};
    for (int c = 0; c < 6; ++c) five_one.dc_sum[static_cast<std::size_t>(c)] = means[c] * 200;
    FileEntry stereo = track(-2.0, 100, 100, 0.02, -0.01);
    stereo.channels = 2;

    AlbumResults album;
    add_track(album, five_one);
    add_track(album, stereo);
    // The mono files: six of 200 frames, then the stereo file's 100.
    AlbumResults split;
    for (int c = 0; c < 6; ++c) {
        FileEntry mono = track(-4.0, 100, 200, means[c]);
        mono.channels = 1;
        add_track(split, mono);
    }
    add_track(split, stereo);
    double offset[2], split_offset[2];
    album_dc_offset(album, offset);
    album_dc_offset(split, split_offset);
    EXPECT_DOUBLE_EQ(offset[0], split_offset[0]);
    EXPECT_DOUBLE_EQ(offset[1], split_offset[1]);
    EXPECT_DOUBLE_EQ(album.album_gain, -4.0);
    // The progress of the rewrite counts the file's frames once.
    EXPECT_DOUBLE_EQ(album.total_frames, 300.0);

    const PerChannel of_five_one = album_dc_of_file(offset, 6);
    const PerChannel of_stereo = album_dc_of_file(offset, 2);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(of_five_one[static_cast<std::size_t>(c)], offset[0]);
    EXPECT_EQ(of_stereo[0], offset[0]);
    EXPECT_EQ(of_stereo[1], offset[1]);
}

TEST(AlbumGain, NoAdjustmentOnlyWithinATenthOfADecibelAndNothingElseToDo) {
    struct Row { double gain; bool work_needed; bool expected; };
    const Row rows[] = {
        {0.0, false, true},   {0.0999, false, true}, {-0.0999, false, true},
        {0.1, false, false},  {-0.1, false, false},  {0.05, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.gain);
        EXPECT_EQ(needs_no_adjustment(r.gain, r.work_needed), r.expected);
    }
    EXPECT_DOUBLE_EQ(gain_of_scale(10.0), 20.0);
    EXPECT_EQ(gain_of_scale(0.0), 0.0);
}

TEST(AlbumGain, DcStepsAreNegatedTruncatedAndClamped) {
    struct Row { double offset; int steps; };
    const Row rows[] = {
        {0.0, 0},
        {1.0 / 32768.0, -1},
        {-2.9 / 32768.0, 2},
        {0.4 / 32768.0, 0},
        {1e9, INT_MIN},
        {-1e9, INT_MAX},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offset);
        EXPECT_EQ(dc_in_16bit_steps(r.offset), r.steps);
    }
    // Printed with %.0lf, a truncated -0.4 must not show as "-0".
    EXPECT_FALSE(std::signbit(dc_steps(0.4 / 32768.0)));

    const double within[2] = {1.9 / 32768.0, -1.9 / 32768.0};
    const double beyond[2] = {0.0, 2.0 / 32768.0};
    EXPECT_FALSE(dc_needs_correction(within, 2));
    EXPECT_TRUE(dc_needs_correction(beyond, 2));
    // Every channel of a file of several counts, the last one too.
    const double sixth_beyond[6] = {0.0, 0.0, 0.0, 0.0, 0.0, -2.0 / 32768.0};
    EXPECT_FALSE(dc_needs_correction(sixth_beyond, 5));
    EXPECT_TRUE(dc_needs_correction(sixth_beyond, 6));
}

}  // namespace

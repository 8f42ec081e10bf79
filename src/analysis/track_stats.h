// What both analysis passes find in the samples themselves: each channel's
// extremes and DC sum, taken one block at a time, and the figures of the
// file's entry made from them, so that the peak, the peak the rewrite will
// produce and the DC offsets follow one rule whatever engine measures the
// loudness.
#pragma once

#include <cstdint>
#include <span>

#include "run/file_entry.h"
#include "run/options.h"

struct TrackStats {
    SampleExtremes extremes;            // 16-bit units
    PerChannel dc_sum{};                // channel sums, full scale 1.0
    uint64_t frames = 0;                // frames of the blocks taken in
};

// What a block's samples are left as.
enum class BlockSamples {
    kept,                // as read (full scale 1.0)
    scaled_in_place,     // multiplied by 32767.0, as the ReplayGain engine takes them
};

// Takes in one block of its channels (full scale 1.0, at most max_channels):
// extremes and DC sums in stream order. Each channel of a file of more than
// two is taken as the one channel of a mono file is, so that its figures are
// those of its mono file to the bit.
template <BlockSamples Samples>
void add_block(TrackStats& stats, std::span<double* const> channels, int frames);

// How a file's samples were read for its figures.
struct TrackReading {
    int channels = 0;
    bool in_full = true;     // every sample: the DC offsets are measured (not with -s sampling)
    double frames = 0.0;     // what the file counts for the album (the declared frames when sampled)
};

// The entry's figures from its stats: channels, extremes, peak, DC offsets
// and sums (when read in full), the rewrite peak (after the DC removal the
// rewrite does: its own offsets, none with -p), frames, and the report's
// facts.measured and facts.dc_measured.
void take_track_stats(FileEntry& entry, const TrackStats& stats, const TrackReading& reading,
                      const Options& options);

// The entry's track gain (dB) and scale, and the new peak they give its
// rewrite peak. Needs take_track_stats first.
void take_track_scale(FileEntry& entry, double gain_db, double scale);

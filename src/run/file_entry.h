// One input file of an album and what its analysis found.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio/file_handle.h"
#include "audio/channel_limit.h"
#include "run/file_facts.h"
#include "run/loudness_trace.h"
#include "run/track_loudness.h"

// One value for each channel a file may have; the entries past a file's
// channels stay as they started.
using PerChannel = std::array<double, max_channels>;

inline PerChannel per_channel_filled(double value) {
    PerChannel values;
    values.fill(value);
    return values;
}

// Each channel's highest and lowest sample, 16-bit units.
struct SampleExtremes {
    PerChannel highest = per_channel_filled(-std::numeric_limits<double>::infinity());
    PerChannel lowest = per_channel_filled(std::numeric_limits<double>::infinity());
};

// A file of more channels than two is measured as the mono files of its
// channels would be, one track each, and stays one file of its album; one
// and two channels are one track.
inline bool measured_per_channel(int channels) { return channels > 2; }

// What the measurement of one channel of such a file found, as the row of
// its mono file would show it.
struct ChannelFigures {
    uint32_t speaker = 0;        // its bit of the channel mask (or --roles); 0: no role
    double track_gain = 0.0;     // dB, manual gain and clipping prevention included
    double scale = 0.0;
    double peak = 0.0;           // 16-bit units
    double rewrite_peak = 0.0;   // once the rewrite has removed its DC
    double new_peak = 0.0;       // rewrite_peak x scale
    double weight = 1.0;         // in the loudness modes: how its file's programme counts it
};

struct FileEntry {
    // The path as given or as found by a folder scan; empty once the file's
    // analysis has failed, after which every later step skips the entry.
    std::string path;
    double track_gain = -10000.0;     // dB, manual gain and clipping prevention included
    double scale = 0.0;               // the track gain as a factor
    double peak = 0.0;                // highest sample, 16-bit units
    double rewrite_peak = 0.0;        // highest sample once the rewrite has removed DC, 16-bit units
    double new_peak = -1.0;           // rewrite_peak x track scale, 16-bit units
    double frames = 0.0;              // frames analysed (the declared count in fast mode)
    int channels = 0;
    SampleExtremes extremes;
    PerChannel dc_offset{};           // channel means, full scale 1.0
    PerChannel dc_sum{};              // channel sums, full scale 1.0
    // One entry per channel when the file is measured per channel
    // (measured_per_channel), in channel order; empty otherwise. The
    // figures above are then those of the file as one member of its
    // album: its lowest channel gain, its highest peaks.
    std::vector<ChannelFigures> channel_figures;
    // The file as the analysis found it, so that the apply pass rewrites that
    // very file and not whatever has taken its name since.
    FileIdentity identity;
    TrackLoudness loudness;           // --loudness rg2, r128 or atsc only
    LoudnessTrace window_trace;       // the engine's windows, with --plot only
    FileFacts facts;                  // for the report
    // The file a walk or wildcard listed under this name; whatever is opened
    // under the name later must be that file. Not known for named files.
    FileIdentity listed;
    // The line a walk prints for a file it passes over by rule (a symbolic
    // link, a file that is not audio); such an entry has no path and its
    // facts say skipped, so it is reported but never analysed.
    std::string skip_message;
};

// The files of one album, in the order they were added.
using FileList = std::vector<FileEntry>;

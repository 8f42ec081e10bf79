// One input file of an album and what its analysis found.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "audio/file_handle.h"
#include "run/file_facts.h"
#include "run/loudness_trace.h"
#include "run/track_loudness.h"

// Each channel's highest and lowest sample, 16-bit units.
struct SampleExtremes {
    double highest[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    double lowest[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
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
    double dc_offset[2] = {0.0, 0.0}; // channel means, full scale 1.0
    double dc_sum[2] = {0.0, 0.0};    // channel sums, full scale 1.0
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

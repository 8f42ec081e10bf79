// The parsed options: made once by the command line, read by every pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/sample_format.h"
#include "run/loudness_options.h"
#include "run/log.h"

struct Options {
    bool recursive = false;            // -z
    double manual_gain_db = 0.0;       // -g
    bool modify = false;               // -m
    bool print_scale = false;          // -x
    bool apply = false;                // -y
    bool write_gain_chunk = false;     // -w
    bool force = false;                // --force
    bool undo_gain = false;            // --undo-gain
    bool drop_metadata = false;        // --drop-metadata: a change of container may lose chunks
    bool fast = false;                 // -s
    bool to_stdout = false;            // -o
    bool album_dc = false;             // -q
    bool no_dc_offset = false;         // -p
    bool clip_prevention = true;       // cleared by -n
    bool dither = false;               // -d
    int noise_shape = 0;               // -d: 0 none, 1 light, 2 medium, 3 heavy
    bool limiter = false;              // -t
    std::optional<SampleFormat> output_format; // -b; none keeps the input's format
    // -d or -b ask for a rewrite even when the gain needs no change.
    bool work_needed = false;
    // -e: the command word (made absolute when it names an existing file)
    // followed by its arguments exactly as typed. Empty when -e is not given.
    std::vector<std::string> exec_command;
    std::string report_file;           // --report: empty for none, "-" for standard output
    LogFile log;                       // -l or -f
    LoudnessOptions loudness;          // --loudness, --target, --true-peak, --album
    int jobs = 0;                      // -j: files of an album at a time (0: one per processor)
    std::string plot_folder;           // --plot: where each album's picture goes (absolute); empty for none
};

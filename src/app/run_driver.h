// The run driver: standard input, or the file arguments as albums.
#pragma once

#include <string>
#include <vector>

#include "analysis/analyze_file.h"
#include "output/dither.h"
#include "report/report.h"
#include "run/file_entry.h"
#include "run/options.h"

// What the run carries on from album to album.
struct RunState {
    // The loudness engines, one for each file analysed at a time; grown
    // before a pass, never while one runs.
    std::vector<AnalysisEngine> engines;
    // Dither and noise-shaping state, run on from file to file and album
    // to album in their order, however many files are rewritten at a time.
    DitherState dither_state;
    // Set once an analysed file has a DC offset worth removing.
    bool dc_work_needed = false;
    // Some file could not be analysed or rewritten, or an album was refused.
    bool failed = false;
    Report report;                     // --report; does nothing unless opened
};

// Runs the file arguments argv[first .. count-1]; the result is the exit status.
int run_driver(char** argv, int first, int count, const Options& options, RunState& run);

// Runs one album: track pass, album result, apply pass, completion message and
// post-run command. relative_folder is the album's folder relative to the
// starting folder ("." for albums from the command line). What failed is
// kept in run.
void process_album(FileList& list, const Options& options, RunState& run,
                   const std::string& relative_folder);

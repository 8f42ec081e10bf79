// The per-file analysis pass.
#pragma once

#include <optional>
#include <string>

#include "replaygain/gain_analysis.h"
#include "analysis/pass_steps.h"
#include "run/file_entry.h"
#include "run/options.h"

// A loudness engine and the rate it is set up for: one for each file
// analysed at a time.
struct AnalysisEngine {
    GainAnalysisState gain_analysis;
    std::optional<int> analysis_rate;  // none: not set up (yet, or since a failure)
};

// Measures one file ("-" is standard input) and prints its row (the table
// header before the album's first). Results go to entry. With rewrite set,
// a file that may not be rewritten (write-protected, open for writing
// elsewhere) fails before it is read.
AnalysisOutcome analyze_file(const std::string& path, FileEntry& entry, const Options& options,
                             AnalysisEngine& engine, AlbumTable& table, bool rewrite, int files_at_a_time = 1);

// The steps both per-file passes share (the ReplayGain pass, analyze_file,
// and the loudness modes' pass, analyze_loudness_file): the opening and the
// engine's set-up with their refusals, the album's table, the skip of a file
// too short to measure.
#pragma once

#include <functional>
#include <string>

#include "input/audio_input.h"
#include "run/file_entry.h"
#include "run/options.h"

class AnalysisInput;

// What became of one file. Every outcome but analysed has printed its reason.
enum class AnalysisOutcome {
    analysed,
    already_processed,   // it has a gain chunk and --force was not given
    skipped,             // too short to measure: a skip by rule
    failed,              // could not be opened, read, measured, or may not be rewritten
};

// What the table of one album remembers between its files. Kept in the
// album's order (console_at_turn), however many files are analysed at a time.
struct AlbumTable {
    bool first_file = true;            // the next file analysed is the album's first
    int album_rate = 0;                // sample rate of the album's first analysed file
    bool album_header_printed = false;
    bool album_mixed_rates = false;    // the album's files have different rates (warned once)
};

// The table a pass prints.
struct PassTable {
    void (*print_header)(const Options& options);
    // A file of another rate than the album's first is warned of (once an album).
    bool warns_of_mixed_rates = false;
};

// Sets the pass's engine up for the file. false, after its message, when the
// rate is not one the engine measures.
using EngineSetUp = std::function<bool(const AudioInfo& info)>;

// Opens path ("-" is standard input) into input with the refusals every
// analysis shares (open_for_analysis), sets the engine up for it and, in the
// album's order, keeps the table: the album's rate, the header before the
// album's first row. A rate the engine refuses fails the file with its
// reason. analysed when the samples are ready to be read.
AnalysisOutcome start_file(const std::string& path, FileEntry& entry, const Options& options, bool rewrite,
                           AnalysisInput& input, AlbumTable& table, const PassTable& kind,
                           const EngineSetUp& set_up);

// A file with too little audio for a measurement: the message and the
// reason, shortest naming the least that can be measured ("50 ms").
AnalysisOutcome skip_too_short(FileEntry& entry, const std::string& path, const char* shortest);

// After the file's row, in the album's order: the next file is not the album's first.
void end_file(AlbumTable& table);

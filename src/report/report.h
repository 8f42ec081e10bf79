// The report of --report: JSON Lines for scripts, one object per file in
// processing order, one per album after its files, and a last summary.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/loudness_album.h"
#include "audio/file_handle.h"
#include "run/file_entry.h"

// The album of a loudness mode, for its album object.
struct AlbumLoudnessFacts {
    const char* mode = "";            // "rg2", "r128", "atsc"
    double target = 0.0;              // LUFS
    std::optional<double> ceiling;    // dBTP; none with -n or --true-peak off
    bool true_peak_measured = true;   // false after --true-peak off
    bool measured = false;            // the figures below are set
    std::string refusal;              // why the album was not measured, when it was not
    bool channel_set = false;
    double loudness = 0.0, range = 0.0, true_peak = 0.0;   // LUFS, LU, dBTP
    double gain = 0.0;                // dB, the gain the mode asks for
    double lowered_by = 0.0;          // dB the ceiling took off it
};

// What the driver decided for an album as a whole.
struct AlbumFacts {
    std::string folder;          // as the walk shows it; "." for files named on the command line
    int analysed = 0;            // files analysed
    bool has_figures = false;    // the gain, peak and scale below are set
    double gain_db = 0.0;        // the gain applied (after any -m amendment)
    double peak = 0.0;           // highest track peak, 16-bit units
    double scale = 0.0;
    bool refused = false;
    std::string refusal;         // why it was refused, in words
    bool no_change = false;      // within 0.1 dB with nothing else to do
    std::optional<AlbumLoudnessFacts> loudness;   // in the loudness modes only
};

// What a run came to, for the report's summary and the one on the console.
struct ReportCounts {
    int albums = 0;
    int albums_rewritten = 0;          // a file of it was rewritten
    int albums_analysed = 0;           // it has figures and needs a change, and was not refused
    int albums_no_change = 0;          // within 0.1 dB with nothing else to do, and not refused
    int albums_refused = 0;
    int files = 0;
    int analysed = 0;
    int undone = 0;
    int skipped = 0;
    int failed = 0;
    int rewritten = 0;
    int written_to_stdout = 0;
    std::vector<std::string> failed_paths;   // the first max_failed_paths of them, in run order
};

// How many failed files the summary names.
inline constexpr int max_failed_paths = 20;

// The lines, each ending with its line end. album is 0 for standard input,
// which is no album. A file's path is joined to folder unless folder is ".".
std::string file_report_line(const FileEntry& entry, int album, const std::string& folder);
std::string album_report_line(const AlbumFacts& facts, int album, std::span<const FileEntry> files);
// The album's loudness for its report object; none outside the loudness modes.
std::optional<AlbumLoudnessFacts> loudness_report_facts(const Options& options, const AlbumLoudness& album);

std::string summary_report_line(const ReportCounts& counts, int exit_status);

// The report's name of a sample format ("wav-pcm16", "aifc-sowt16", ...),
// nullptr for an unknown one.
const char* format_name(const std::optional<SampleFormat>& format);

// The open report of a run; without open() every call does nothing. Albums
// are written in the order they reserved their place, whatever order they
// finish in; the calls may come from several threads.
class Report {
public:
    // Opens file ("-": standard output) and empties it, before any folder
    // walk changes directory. false after a message: the file cannot be
    // opened, or it is an audio file (a slip of the keys would lose it).
    bool open(const std::string& file);

    // The album's place in the report, in the order the albums are handed over.
    int reserve_album();
    // The files' lines and, unless album is null, the album's line.
    void add_album(int ticket, std::span<const FileEntry> files, const AlbumFacts* album);
    // Writes the summary and closes the report. false after a message when
    // any of it could not be written.
    bool finish(int exit_status);
    // What the albums added so far came to; kept whether the report is open or not.
    ReportCounts counts();

private:
    void write_ready();
    void note_write_failure();

    std::mutex mutex_;
    std::string name_;
    FileHandle owned_;
    std::FILE* out_ = nullptr;
    int write_error_ = -1;    // errno of the first failed write (0: none set), -1 while none failed
    int next_ticket_ = 1;
    int next_to_write_ = 1;
    std::map<int, std::string> finished_;   // albums waiting for earlier ones
    ReportCounts counts_;
};

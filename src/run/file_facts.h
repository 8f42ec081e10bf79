// What became of one file beyond its figures, as the passes found it, for the
// report of --report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/sample_format.h"

enum class FileStatus {
    unprocessed,   // no pass has taken the file (the report calls it failed)
    analysed,
    skipped,       // by rule: processed before, too short, nothing to undo
    failed,
    undone,        // an undo run reversed its recorded gain
};


// What a rewrite did to the file's gain chunk.
enum class GainChunkChange {
    none,
    written,   // a new chunk with the scale applied (-w)
    updated,   // the chunk the file had now holds the whole change (--force)
    undone,    // the chunk now holds 1.0 (--undo-gain)
};

struct FileFacts {
    // The path as given; FileEntry::path is cleared once the file fails.
    std::string path;
    FileStatus status = FileStatus::unprocessed;
    std::string reason;                // why it was skipped or failed, in words
    bool measured = false;             // the analysis figures of the entry are set
    bool dc_measured = false;          // and its DC offsets (not with -s sampling)
    int sample_rate = 0;               // 0 until the file is opened as audio
    int channels = 0;
    std::optional<SampleFormat> stored_format;   // none until the file is opened as audio
    bool rewritten = false;            // replaced by its rewritten version
    bool written_to_stdout = false;    // its rewritten audio went to standard output (-o)
    bool owner_changed = false;        // the new version belongs to the runner, not the old owner
    // What the rewrite did to the file's metadata: chunks and tags made
    // again for the written audio, chunks left out (--drop-metadata), and
    // loudness metadata that no longer matches.
    std::vector<std::string> metadata_updated;
    std::vector<std::string> metadata_dropped;
    std::vector<std::string> metadata_stale;
    std::optional<SampleFormat> output_format;   // what was written; none when nothing was
    GainChunkChange gain_chunk = GainChunkChange::none;
    // Samples the rewrite clipped at full scale that the input had within
    // range; none until the samples are written.
    std::optional<uint64_t> clipped_samples;
    // The highest sample written (after DC removal, the limiter, dither and
    // quantisation), 16-bit units; none until the samples are written.
    std::optional<double> written_peak;
    // In the loudness modes, the same samples' integrated loudness (LUFS,
    // -infinity when nothing passes the gates), loudness range (LU) and true
    // peak (dBTP; none after --true-peak off).
    std::optional<double> written_loudness_lufs;
    std::optional<double> written_loudness_range_lu;
    std::optional<double> written_true_peak_dbtp;
};

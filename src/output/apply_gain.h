// The per-file apply and undo pass, in phases: the input is checked, its
// output planned, the destination opened, every sample written and synced
// (the rewrite is then staged), and at last the staged file is committed
// over the input. The album driver stages every file of an album before it
// commits any.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/file_handle.h"
#include "output/apply_progress.h"
#include "output/dither_chain.h"
#include "output/replace_file.h"
#include "run/file_facts.h"
#include "run/options.h"

// What one rewrite is asked to do, decided once by the album driver.
struct RewriteRequest {
    std::string path;
    // In an undo run (--undo-gain) the rewrite reverses the scale the
    // file's gain chunk records, and only path and analysed count.
    double gain_db = 0.0;   // the album gain, as the apply line prints it
    double scale = 1.0;     // the same gain as the factor the samples get
    // One per channel in channel order, full scale 1.0 (a channel without
    // one has none removed); none when no DC offset is removed.
    std::optional<std::vector<double>> dc_offset;
    // The file as the analysis found it: a file that is no longer the same
    // is refused.
    std::optional<FileIdentity> analysed;
    // In the loudness modes, an output whose true peak breaks the ceiling
    // fails; false when the user amended the gain past it.
    bool hold_to_ceiling = true;
    // With -w in the loudness modes: a version 1 `bext` chunk becomes
    // version 2, with the loudness fields of the written audio (those of
    // version 2 and later get them in every rewrite).
    bool raise_bext_version = false;
    // The files of the album rewritten at a time, this one included: their
    // threads share the processors.
    int files_at_a_time = 1;
};

// A rewrite written in full and synced, waiting for its album's commit.
struct StagedRewrite {
    StagedRewrite(ReplaceTarget target_, const FileIdentity& opened_, TemporaryKind kind)
        : target(std::move(target_)), opened(opened_), temporary(kind) {}
    ReplaceTarget target;
    FileIdentity opened;        // the input as the rewrite opened it
    TemporaryFile temporary;
};

enum class StageOutcome {
    staged,     // the output waits in the staged rewrite
    finished,   // skipped by rule with a notice, or written to standard output
    failed,     // reason printed and in the facts; the input left as it was
};

// Writes the rewrite the request asks for (or, with -o, streams it).
// dither is the file's turn in the album's chain of dither generator states.
// facts takes what the report tells: the input's format, a skip or failure
// and its reason, what was written and what became of the gain chunk.
// staged holds the output when the result is staged; dropping it removes
// the output and leaves the input as it was.
StageOutcome stage_rewrite(const RewriteRequest& request, const Options& options, DitherTurn& dither,
                           ApplyProgress& progress, FileFacts& facts, std::unique_ptr<StagedRewrite>& staged);

// Whether the input of a staged rewrite may still be replaced: it is still
// the file opened, and no other program has it open for writing. false after
// a message and the facts' reason.
bool may_commit(const StagedRewrite& staged, const std::string& path, FileFacts& facts);

// Puts a staged rewrite in place of its input. false after a message and the
// facts' reason; the input is then as it was.
bool commit_rewrite(StagedRewrite& staged, FileFacts& facts);

// The per-file apply and undo pass.
#pragma once

#include <string>

#include "audio/file_handle.h"
#include "output/apply_progress.h"
#include "audio/bext_loudness.h"
#include "output/dither_chain.h"
#include "run/file_facts.h"
#include "run/options.h"

// Rewrites one file in place with the album gain (or, in an undo run, the
// reciprocal of its recorded scale). dc_offset and album_dc_offset may be
// null in an undo run. 1 rewritten, written to standard output or skipped
// with a notice; 0 failed (reason already printed, the input left as it was).
// analysed is the file as the analysis found it (null in an undo run): a file
// that is no longer the same is refused. dither is the file's turn in the
// album's chain of dither generator states. With bext, a `bext` chunk of the
// input gets those loudness figures in the output. facts, when given, takes
// what the report tells: the input's format, a skip or failure and its
// reason, what was written and what became of the gain chunk.
int apply_gain_to_file(const std::string& path, double album_gain, const double* dc_offset,
                       const double* album_dc_offset, const Options& options,
                       DitherTurn& dither, ApplyProgress& progress,
                       const FileIdentity* analysed = nullptr, const BextLoudness* bext = nullptr,
                       FileFacts* facts = nullptr);

// Where the blocks of a file's analysis run. Each block is read, and the
// pass's work on its samples alone is done, on a reading thread of its own;
// the engine is fed on the calling thread, with the right channel filtered
// beside it on another. How many of these threads a file gets is up to
// thread_policy.h; the results are the same to the bit whatever it says.
#pragma once

#include <cstdint>

#include "replaygain/gain_analysis.h"
#include "input/audio_input.h"
#include "input/read_ahead.h"

struct FedBlocks {
    uint64_t frames = 0;       // frames of the blocks read, the refused one included
    bool feed_failed = false;  // the engine refused a block
};

// Reads info from its start to its end in blocks of up to block_frames
// frames, runs on_read on each block (one block at a time, in order, maybe on
// another thread) and then feeds the block to engine. Stops at the first
// block the engine refuses. On return, on_read has run for the last time.
// files_at_a_time is how many files of the album are analysed beside each
// other (this one included), whose threads share the processors.
FedBlocks run_analysis_pipeline(AudioInfo& info, int block_frames, const ReadBlockHook& on_read,
                                GainAnalysisState& engine, int files_at_a_time = 1);

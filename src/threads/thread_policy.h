// How many threads the passes give one file. Every such choice is made here;
// the pipelines carry it out, and their results do not depend on it.
#pragma once

#include <cstdint>

// How many processors this process may run on (at least 1).
int available_processors();

// The threads of one file's rewrite.
struct ApplyThreads {
    int reading = 0;            // reading threads (0: blocks are read on the calling thread)
    bool noise_ahead = false;   // shaped dither's noise drawn on a thread of its own
    bool write_behind = false;  // encoding and writing on a thread of its own
    bool data_sync = false;     // syncs along the way on a thread of its own
};

// frame_count is the file's declared length (0: not declared); to_stdout
// when the output is standard output, which nothing can sync;
// files_at_a_time the files of the album worked on beside each other, whose
// threads share the processors.
ApplyThreads apply_threads(uint64_t frame_count, int block_frames, bool to_stdout, int files_at_a_time = 1);

// The threads of one file's analysis.
struct AnalysisThreads {
    int reading = 0;            // 0 or 1: the pass sums up as it reads, in block order
    bool split_filter = false;  // the right channel filtered on a thread of its own
    // A file measured one channel at a time: the threads that filter
    // channels beside the calling thread (0: it filters them all).
    int channel_helpers = 0;
};

AnalysisThreads analysis_threads(uint64_t frame_count, int block_frames, int channels, int files_at_a_time = 1);

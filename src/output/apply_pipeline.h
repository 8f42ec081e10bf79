// Where the blocks of one file's rewrite run. Each block is read, and the
// steps that depend on nothing but its samples are done, on reading threads
// while the data is fresh in their caches; the steps with feedback (the
// dither) run on the calling thread, with shaped dither's noise drawn ahead
// on a thread of its own; encoding and writing run behind on another, and
// what is written is synced along the way on yet another. How many of these
// threads a file gets is up to thread_policy.h; the output is the same to the
// bit whatever it says.
#pragma once

#include <functional>
#include <span>

#include "input/audio_input.h"
#include "input/read_ahead.h"
#include "output/dither.h"
#include "output/output_file.h"

// What the rewrite does to every block, in the order of the blocks.
struct ApplySteps {
    // The samples' own steps, in place as each block is read; may run for
    // several blocks at once.
    ReadBlockHook prepare;
    // The prepared samples into the output block's buffers, on the calling
    // thread, with the block's noise when shaped dither's noise is drawn
    // ahead (empty otherwise). Unset: the prepared samples are the output.
    std::function<void(std::span<double* const> prepared, std::span<double* const> output, int frames,
                       std::span<const double> noise)>
        quantise;
    // After each block is read (frames > 0) and at the end of the input (0);
    // not once a write has failed.
    std::function<void(int frames)> progress;
    // Each block as it goes to the encoder, on the calling thread and in
    // stream order: the samples written, on the output's scale.
    std::function<void(std::span<double* const> written, int frames)> written;
};

struct ApplyOutput {
    OutputFile& out;
    bool to_stdout = false;    // standard output, which nothing can sync
    int files_at_a_time = 1;   // files of the album rewritten beside this one, itself included
};

// Streams every block of info, in blocks of up to block_frames frames,
// through steps into output. With noise_from, shaped dither's noise is drawn
// ahead from that generator (see NoiseAhead), which moves past each block's
// noise as it is handed to quantise. true when every write and sync along
// the way succeeded; otherwise error is the failed call's errno (0 when none).
bool run_apply_pipeline(AudioInfo& info, int block_frames, const ApplySteps& steps,
                        DitherState* noise_from, ApplyOutput output, int& error);

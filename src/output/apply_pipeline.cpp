#include "output/apply_pipeline.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "output/data_sync.h"
#include "output/noise_ahead.h"
#include "output/write_behind.h"
#include "threads/thread_policy.h"

bool run_apply_pipeline(AudioInfo& info, int block_frames, const ApplySteps& steps,
                        DitherState* noise_from, ApplyOutput output, int& error) {
    OutputFile& out = output.out;
    const ApplyThreads threads = apply_threads(info.frame_count, block_frames, output.to_stdout, output.files_at_a_time);
    std::optional<NoiseAhead> noise_ahead;
    if (noise_from) noise_ahead.emplace(*noise_from, info.channels, block_frames, threads.noise_ahead);
    DataSync data_sync(fileno(out.file.get()), threads.data_sync);
    // Declared after the writer, so that reading stops first on the way out.
    WriteBehind writer(out, info.channels, block_frames, threads.write_behind, data_sync);
    ReadAhead reader(info, block_frames, steps.prepare, threads.reading);
    for (;;) {
        ChannelBlock* input = reader.next();
        const int frames = input ? input->frames : 0;
        if (steps.progress) steps.progress(frames);
        if (!input) break;

        ChannelBlock* finished = writer.next_block();
        if (!finished) break;
        if (steps.quantise) {
            const std::span<const double> noise =
                noise_ahead ? noise_ahead->next(*noise_from, frames) : std::span<const double>();
            steps.quantise(input->channels, finished->channels, frames, noise);
        } else {
            // Finished samples: the buffers change hands instead of being copied.
            std::swap(input->storage, finished->storage);
            std::swap(input->channels, finished->channels);
        }
        finished->frames = frames;
        if (steps.written) steps.written(finished->channels, frames);
        writer.submit();
    }
    return writer.finish(error);
}

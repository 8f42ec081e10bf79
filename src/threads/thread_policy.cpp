#include "threads/thread_policy.h"

#include <algorithm>
#include <sched.h>

namespace {

// Whether the work on a file of frame_count frames (0: length not declared)
// is worth spreading over threads: starting them costs about as much as a
// few blocks of work, and albums of many short files are common.
bool worth_worker_threads(uint64_t frame_count, int block_frames) {
    constexpr uint64_t fewest_blocks = 4;
    return frame_count == 0 || frame_count > fewest_blocks * static_cast<uint64_t>(block_frames);
}

// The processors each file of those worked on at a time may count on. Work
// that runs in step on two threads only pays when neither has to wait for a
// processor.
int processors_per_file(int files_at_a_time) {
    return std::max(1, available_processors() / std::max(1, files_at_a_time));
}

}  // namespace

int available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

ApplyThreads apply_threads(uint64_t frame_count, int block_frames, bool to_stdout, int files_at_a_time) {
    ApplyThreads threads;
    if (!worth_worker_threads(frame_count, block_frames)) return threads;
    // Files side by side with no processor to spare each keep the disk busy
    // (the syncs along the way) and no more: the other files use the rest.
    const int processors = processors_per_file(files_at_a_time);
    if (files_at_a_time > 1 && processors < 2) {
        threads.data_sync = !to_stdout;
        return threads;
    }
    // The steps before the quantiser take about twice as long as reading and
    // decoding a block: two threads keep up with one reader's turn. They do not
    // go in step, so they help on two processors already.
    threads.reading = processors >= 2 ? 2 : 1;
    threads.noise_ahead = true;
    threads.write_behind = true;
    threads.data_sync = !to_stdout;
    return threads;
}

AnalysisThreads analysis_threads(uint64_t frame_count, int block_frames, int channels, int files_at_a_time) {
    AnalysisThreads threads;
    if (!worth_worker_threads(frame_count, block_frames)) return threads;
    const int processors = processors_per_file(files_at_a_time);
    if (files_at_a_time > 1 && processors < 2) return threads;
    threads.reading = 1;
    // The two filter halves go in step, so each needs a processor of its
    // own beside the reading thread.
    threads.split_filter = channels == 2 && processors >= 3;
    // Channels measured apart share the processors left beside the reading
    // thread as files side by side share them.
    if (channels > 2) threads.channel_helpers = std::clamp(processors - 2, 0, channels - 1);
    return threads;
}

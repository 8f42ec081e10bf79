#include "analysis/analysis_pipeline.h"

#include <optional>

#include "replaygain/gain_feed_split.h"
#include "threads/thread_policy.h"

FedBlocks run_analysis_pipeline(AudioInfo& info, int block_frames, const ReadBlockHook& on_read,
                                GainAnalysisState& engine, int files_at_a_time) {
    FedBlocks fed;
    const AnalysisThreads threads = analysis_threads(info.frame_count, block_frames, info.channels, files_at_a_time);
    ReadAhead reader(info, block_frames, on_read, threads.reading);
    std::optional<GainFeedHelper> helper;
    if (threads.split_filter) helper.emplace(true);
    while (const ChannelBlock* block = reader.next()) {
        fed.frames += static_cast<uint64_t>(block->frames);
        const auto count = static_cast<std::size_t>(block->frames);
        const int result =
            helper ? gain_analysis_feed_split(engine, block->channels[0], block->channels[1], count, *helper)
                   : gain_analysis_feed(engine, block->channels[0],
                                        block->channels.size() == 2 ? block->channels[1] : nullptr, count,
                                        info.channels);
        if (result != 1) {
            fed.feed_failed = true;
            break;
        }
    }
    return fed;
}

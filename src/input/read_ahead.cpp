#include "input/read_ahead.h"

#include "run/console.h"
#include "threads/worker_thread.h"

namespace {

// Enough to ride out a slow read without holding much memory: at 16384
// stereo frames a block is 256 KiB.
constexpr int blocks_ahead = 6;

}  // namespace

ReadAhead::ReadAhead(AudioInfo& info, int block_frames, ReadBlockHook hook, int threads)
    : info_(info), block_frames_(block_frames), hook_(std::move(hook)),
      ring_(make_channel_blocks(info.channels, block_frames, threads > 0 ? blocks_ahead + threads : 1)) {
    for (int t = 0; t < threads; ++t) {
        std::optional<std::thread> thread =
            start_worker_thread(keeping_console_hold([this] { read_some(); }), WorkerPriority::with_slack);
        if (!thread) break;
        threads_.push_back(std::move(*thread));
    }
}

ReadAhead::~ReadAhead() {
    ring_.cancel();
    for (std::thread& thread : threads_) thread.join();
}

bool ReadAhead::read_into(ChannelBlock& block) {
    for (;;) {
        const int frames = info_.read(info_.reader_state, block.channels, block_frames_, false, 0);
        if (frames == 0) return false;
        // Negative counts only follow seeks, which this reading makes none of.
        if (frames < 0) continue;
        block.frames = frames;
        return true;
    }
}

void ReadAhead::read_some() {
    for (;;) {
        std::unique_lock turn(reading_);
        if (ended_) return;
        // Claimed while this thread has the turn, so that slots are filled
        // in the order of the reads.
        ChannelBlock* block = ring_.acquire_empty();
        if (!block) return;
        if (!read_into(*block)) {
            ring_.unclaim();
            ended_ = true;
            ring_.finish();
            return;
        }
        turn.unlock();
        if (hook_) hook_(block->channels, block->frames);
        ring_.publish(block);
    }
}

ChannelBlock* ReadAhead::next() {
    if (threads_.empty()) {
        ChannelBlock& block = ring_.first();
        if (!read_into(block)) return nullptr;
        if (hook_) hook_(block.channels, block.frames);
        return &block;
    }
    if (holding_) ring_.release();
    ChannelBlock* block = ring_.acquire_full();
    holding_ = block != nullptr;
    return block;
}

#include "input/read_ahead.h"

#include "input/worker_thread.h"

namespace {

// Enough to ride out a slow read without holding much memory: at 16384
// stereo frames a block is 256 KiB.
constexpr int blocks_ahead = 6;

}  // namespace

ReadAhead::ReadAhead(AudioInfo& info, int block_frames, ReadBlockHook hook, bool own_thread)
    : info_(info), block_frames_(block_frames), hook_(std::move(hook)),
      ring_(make_channel_blocks(info.channels, block_frames, own_thread ? blocks_ahead : 1)) {
    if (own_thread) thread_ = start_worker_thread([this] { read_all(); });
}

ReadAhead::~ReadAhead() {
    ring_.cancel();
    join_worker_thread(thread_);
}

bool ReadAhead::read_into(ChannelBlock& block) {
    for (;;) {
        const int frames = info_.read(info_.reader_state, block.channels, block_frames_, false, 0);
        if (frames == 0) return false;
        // Negative counts only follow seeks, which this reading makes none of.
        if (frames < 0) continue;
        if (hook_) hook_(block.channels, frames);
        block.frames = frames;
        return true;
    }
}

void ReadAhead::read_all() {
    while (ChannelBlock* block = ring_.acquire_empty()) {
        if (!read_into(*block)) break;
        ring_.publish();
    }
    ring_.finish();
}

ChannelBlock* ReadAhead::next() {
    if (!thread_) {
        ChannelBlock& block = ring_.first();
        return read_into(block) ? &block : nullptr;
    }
    if (holding_) ring_.release();
    ChannelBlock* block = ring_.acquire_full();
    holding_ = block != nullptr;
    return block;
}

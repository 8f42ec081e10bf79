#include "output/write_behind.h"

#include <cerrno>

#include "output/sample_encoder.h"
#include "run/console.h"
#include "threads/worker_thread.h"

namespace {

constexpr int blocks_behind = 6;

}  // namespace

WriteBehind::WriteBehind(OutputFile& out, int channels, int block_frames, bool own_thread,
                         DataSync& data_sync)
    : out_(out), channels_(channels),
      ring_(make_channel_blocks(channels, block_frames, own_thread ? blocks_behind : 1)),
      data_sync_(data_sync) {
    interleaved_.reserve(static_cast<std::size_t>(channels) * static_cast<std::size_t>(block_frames) * 8);
    encoder_inputs_.reserve(static_cast<std::size_t>(channels));
    if (own_thread) thread_ = start_worker_thread(keeping_console_hold([this] { write_all(); }), WorkerPriority::with_slack);
}

WriteBehind::~WriteBehind() {
    ring_.cancel();
    join_worker_thread(thread_);
}

bool WriteBehind::write_block(const ChannelBlock& block) {
    encoder_inputs_.assign(block.channels.begin(), block.channels.end());
    if (out_.metadata.levels) add_written_block(*out_.metadata.levels, encoder_inputs_, block.frames);
    std::span<const unsigned char> bytes =
        interleave_samples(encoder_inputs_, interleaved_, channels_, block.frames, out_.description.format);
    errno = 0;
    const auto samples = static_cast<uint32_t>(block.frames) * static_cast<uint32_t>(channels_);
    if (write_samples(out_, bytes, samples) == 0) {
        // errno belongs to this thread; the caller reads it from here.
        failed_errno_ = errno;
        failed_ = true;
        return false;
    }
    data_sync_.written(out_.encoded.size());
    return true;
}

void WriteBehind::write_all() {
    while (ChannelBlock* block = ring_.acquire_full()) {
        if (!write_block(*block)) {
            ring_.cancel();
            return;
        }
        ring_.release();
    }
}

ChannelBlock* WriteBehind::next_block() {
    if (!thread_)
        filling_ = failed_ ? nullptr : &ring_.first();
    else
        filling_ = ring_.acquire_empty();
    return filling_;
}

void WriteBehind::submit() {
    if (!filling_) return;
    if (thread_)
        ring_.publish(filling_);
    else
        write_block(*filling_);
    filling_ = nullptr;
}

bool WriteBehind::finish(int& error) {
    if (thread_) {
        ring_.finish();
        join_worker_thread(thread_);
    }
    int sync_error = 0;
    if (!data_sync_.finish(sync_error) && !failed_) {
        failed_ = true;
        failed_errno_ = sync_error;
    }
    error = failed_errno_;
    return !failed_;
}

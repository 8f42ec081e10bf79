#include "output/noise_ahead.h"

#include "run/console.h"
#include "threads/worker_thread.h"

namespace {

constexpr int blocks_ahead = 4;

template <typename Block>
std::vector<Block> make_blocks(std::size_t values) {
    std::vector<Block> blocks(blocks_ahead);
    for (Block& block : blocks) block.noise.resize(values);
    return blocks;
}

}  // namespace

NoiseAhead::NoiseAhead(const DitherState& state, int channels, int block_frames, bool own_thread)
    : generator_(state),
      channels_(channels),
      block_values_(static_cast<std::size_t>(channels) * static_cast<std::size_t>(block_frames)),
      ring_(make_blocks<Block>(own_thread ? block_values_ : 0)) {
    if (own_thread) thread_ = start_worker_thread(keeping_console_hold([this] { draw_all(); }), WorkerPriority::with_slack);
}

NoiseAhead::~NoiseAhead() {
    ring_.cancel();
    join_worker_thread(thread_);
}

void NoiseAhead::draw_all() {
    while (Block* block = ring_.acquire_empty()) {
        dither_draw_noise(generator_, block->noise);
        block->register_a = generator_.register_a;
        block->register_b = generator_.register_b;
        ring_.publish(block);
    }
}

std::span<const double> NoiseAhead::next(DitherState& state, int frames) {
    if (holding_) ring_.release();
    holding_ = false;
    const std::size_t values = static_cast<std::size_t>(channels_) * static_cast<std::size_t>(frames);
    if (thread_ && values == block_values_) {
        if (Block* block = ring_.acquire_full()) {
            holding_ = true;
            state.register_a = block->register_a;
            state.register_b = block->register_b;
            return block->noise;
        }
    }
    // A shorter block (the last one) leaves the generator where the blocks
    // drawn ahead did not expect it: from here on, draw here.
    if (thread_) {
        ring_.cancel();
        join_worker_thread(thread_);
    }
    partial_.resize(values);
    dither_draw_noise(state, partial_);
    return partial_;
}

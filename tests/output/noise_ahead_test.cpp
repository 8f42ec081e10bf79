// Noise drawn ahead must be the noise dither_draw_noise would draw block by
// block from the caller's generator, and the caller's generator must end
// where that drawing leaves it, however the blocks run out: the next file of
// an album dithers on from there.
#include "output/noise_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output/dither.h"

namespace {

constexpr int block_frames = 600;

struct Case {
    const char* name;
    int channels;
    std::vector<int> frames;  // of each block asked for, in order
    size_t blocks_used;       // blocks taken before the object is destroyed
};

// Whole blocks beyond the blocks drawn ahead, then the endings of a pass.
const std::vector<int> whole_blocks(12, block_frames);

std::vector<int> with_last(std::vector<int> blocks, std::vector<int> last) {
    blocks.insert(blocks.end(), last.begin(), last.end());
    return blocks;
}

const Case cases[] = {
    {"whole blocks, stereo", 2, whole_blocks, 12},
    {"whole blocks, mono", 1, whole_blocks, 12},
    {"whole blocks and a short one, six channels", 6, with_last(whole_blocks, {137}), 13},
    {"whole blocks, all channels", max_channels, whole_blocks, 12},
    {"whole blocks and a short one", 2, with_last(whole_blocks, {137}), 13},
    {"a short block alone", 2, {1}, 1},
    {"whole blocks after a short one", 2, with_last({block_frames, 5}, {block_frames, block_frames}), 4},
    {"destroyed after three blocks", 2, whole_blocks, 3},
    {"destroyed before any block", 2, whole_blocks, 0},
};

DitherState started_state() {
    DitherState state;
    dither_init(state, 16, 3);
    // As after an earlier file of the album.
    std::vector<double> earlier(1001);
    dither_draw_noise(state, earlier);
    return state;
}

TEST(NoiseAhead, SameNoiseAndGeneratorAsDrawingBlockByBlock) {
    for (const Case& c : cases) {
        for (const bool own_thread : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (own_thread ? ", own thread" : ", no thread"));
            DitherState sequential = started_state();
            DitherState caller = started_state();
            {
                NoiseAhead ahead(caller, c.channels, block_frames, own_thread);
                for (size_t b = 0; b < c.blocks_used; ++b) {
                    std::vector<double> expected(static_cast<size_t>(c.channels * c.frames[b]));
                    dither_draw_noise(sequential, expected);
                    const std::span<const double> got = ahead.next(caller, c.frames[b]);
                    ASSERT_EQ(got.size(), expected.size()) << "block " << b;
                    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "block " << b;
                    EXPECT_EQ(caller.register_a, sequential.register_a) << "after block " << b;
                    EXPECT_EQ(caller.register_b, sequential.register_b) << "after block " << b;
                }
                // Time for the thread to draw blocks that will never be used.
                if (own_thread && c.blocks_used < c.frames.size())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(caller.register_a, sequential.register_a) << "after the object is gone";
            EXPECT_EQ(caller.register_b, sequential.register_b) << "after the object is gone";
            std::vector<double> next_expected(99), next_got(99);
            dither_draw_noise(sequential, next_expected);
            dither_draw_noise(caller, next_got);
            EXPECT_EQ(next_got, next_expected) << "drawing on from the caller's generator";
        }
    }
}

}  // namespace

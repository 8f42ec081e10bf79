// Reading ahead on threads of their own must hand over exactly the blocks the
// reader's own calls deliver, in order, however many threads read and run
// the hook side by side, and must stop at once when its owner is done with
// it.
#include "input/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/input_test_support.h"
#include "support/audio_fixtures.h"

namespace {

struct Block {
    int frames = 0;
    std::vector<std::vector<double>> samples;  // per channel, frames values each

    bool operator==(const Block&) const = default;
};

Block copy_block(std::span<double* const> channels, int frames) {
    Block block;
    block.frames = frames;
    for (double* channel : channels) block.samples.emplace_back(channel, channel + frames);
    return block;
}

Block copy_block(const ChannelBlock& block) { return copy_block(block.channels, block.frames); }

OpenedInput open_fixture(const Bytes& file, bool through_pipe) {
    OpenRequest request;
    request.through_pipe = through_pipe;
    return open_input(file, request);
}

// The blocks of the reader's own calls, as a pass made them before reading ahead.
std::vector<Block> direct_blocks(const Bytes& file, bool through_pipe, int block_frames) {
    OpenedInput input = open_fixture(file, through_pipe);
    EXPECT_TRUE(input.opened()) << input.messages;
    if (!input.opened()) return {};
    std::vector<std::vector<double>> storage(static_cast<size_t>(input.info.channels),
                                             std::vector<double>(static_cast<size_t>(block_frames)));
    std::vector<double*> channels;
    for (auto& samples : storage) channels.push_back(samples.data());
    std::vector<Block> blocks;
    for (;;) {
        const int frames = input.info.read(input.info.reader_state, channels, block_frames, false, 0);
        if (frames == 0) break;
        if (frames > 0) blocks.push_back(copy_block(channels, frames));
    }
    return blocks;
}

// Every block the consumer sees; a further call after the end must stay at
// the end. With exchange, the consumer swaps each block's storage for a
// spare one of the same shape, as the apply pass hands blocks on to the
// writer: the reader must fill whatever storage its slots hold now.
std::vector<Block> read_ahead_blocks(const Bytes& file, bool through_pipe, int block_frames,
                                     int threads, const ReadBlockHook& hook = {},
                                     bool exchange = false) {
    OpenedInput input = open_fixture(file, through_pipe);
    EXPECT_TRUE(input.opened()) << input.messages;
    if (!input.opened()) return {};
    std::vector<Block> blocks;
    std::vector<ChannelBlock> spare = make_channel_blocks(input.info.channels, block_frames, 1);
    ReadAhead reader(input.info, block_frames, hook, threads);
    while (ChannelBlock* block = reader.next()) {
        EXPECT_GT(block->frames, 0);
        if (exchange) {
            std::swap(block->storage, spare[0].storage);
            std::swap(block->channels, spare[0].channels);
            blocks.push_back(copy_block(spare[0].channels, block->frames));
            // What the spare held before goes back with the block, spoilt.
            for (auto& samples : block->storage) std::fill(samples.begin(), samples.end(), 99.0);
        } else {
            blocks.push_back(copy_block(*block));
        }
    }
    EXPECT_EQ(reader.next(), nullptr) << "a call after the end";
    return blocks;
}

std::vector<size_t> frame_counts(const std::vector<Block>& blocks) {
    std::vector<size_t> counts;
    for (const Block& block : blocks) counts.push_back(static_cast<size_t>(block.frames));
    return counts;
}

constexpr int block_frames = 1000;
// Reading in next itself, one reading thread, and several side by side.
constexpr int thread_counts[] = {0, 1, 2, 3};

std::string threads_name(int threads) { return ", " + std::to_string(threads) + " reading threads"; }

struct FileCase {
    const char* name;
    std::function<Bytes()> file;
    bool through_pipe;
    size_t expected_frames;
};

const FileCase file_cases[] = {
    {"stereo 16-bit, many blocks and a part",
     [] { return WavBuilder{}.channels(2).samples(noise(0.8, 9 * block_frames + 123, 2, 3)).bytes(); },
     false, 9 * block_frames + 123},
    {"mono 24-bit, whole blocks only",
     [] { return WavBuilder{}.bits(24).samples(noise(0.5, 8 * block_frames, 1, 5)).bytes(); },
     false, 8 * block_frames},
    {"stereo float, one part block",
     [] { return WavBuilder{}.channels(2).float_format().samples(noise(1.5, 777, 2, 7)).bytes(); },
     false, 777},
    {"empty data chunk", [] { return WavBuilder{}.channels(2).samples({}).bytes(); }, false, 0},
    {"cut inside a frame", [] {
         WavBuilder builder = WavBuilder{}.channels(2).samples(noise(0.3, 2500, 2, 9));
         builder.truncate(builder.data_offset() + 2400 * 4 + 3);
         return builder.bytes();
     },
     false, 2400},
    {"through a pipe with the length not declared",
     [] { return WavBuilder{}.channels(2).data_size(0).samples(noise(0.6, 7 * block_frames + 1, 2, 11)).bytes(); },
     true, 7 * block_frames + 1},
    {"twelve channels of floats through a pipe",
     [] { return WavBuilder{}.channels(12).float_format().samples(noise(0.6, 5 * block_frames + 3, 12, 12)).bytes(); },
     true, 5 * block_frames + 3},
    {"sixty-four channels, a part frame at the end",
     [] {
         Bytes data(static_cast<size_t>(3 * block_frames + 2) * 64 * 3 + 7);
         for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 5);
         return WavBuilder{}.channels(64).bits(24).raw_data(data).bytes();
     },
     false, 3 * block_frames + 2},
};

TEST(ReadAhead, DeliversTheReadersBlocksWithAnyNumberOfThreads) {
    for (const FileCase& c : file_cases) {
        const Bytes file = c.file();
        const std::vector<Block> expected = direct_blocks(file, c.through_pipe, block_frames);
        size_t total = 0;
        for (const Block& block : expected) total += static_cast<size_t>(block.frames);
        ASSERT_EQ(total, c.expected_frames) << c.name << ": the fixture itself";
        for (const int threads : thread_counts)
            for (const bool exchange : {false, true}) {
                SCOPED_TRACE(c.name + threads_name(threads) + (exchange ? ", storage exchanged" : ""));
                const std::vector<Block> got =
                    read_ahead_blocks(file, c.through_pipe, block_frames, threads, {}, exchange);
                EXPECT_EQ(frame_counts(got), frame_counts(expected));
                EXPECT_TRUE(got == expected) << "samples differ";
            }
    }
}

// The hook runs once per block before the consumer sees it; what it writes
// is what the consumer reads. It takes longer on some blocks than on others,
// so that with several threads a later block is often done first: the
// consumer must still get them in the order they were read.
TEST(ReadAhead, HookChangesReachTheConsumerInReadOrder) {
    const Bytes file = file_cases[0].file();
    std::vector<Block> expected = direct_blocks(file, false, block_frames);
    std::vector<double> expected_firsts;  // each block's first sample as read
    for (Block& block : expected) {
        expected_firsts.push_back(block.samples[0][0]);
        for (size_t c = 0; c < block.samples.size(); ++c)
            for (double& v : block.samples[c]) v = -3.0 * v + static_cast<double>(c);
    }

    for (const int threads : thread_counts) {
        SCOPED_TRACE(threads_name(threads));
        std::mutex hooked_mutex;
        std::vector<double> hooked_firsts;
        const ReadBlockHook hook = [&](std::span<double* const> channels, int frames) {
            const double first = channels[0][0];
            if (first > 0.0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (size_t c = 0; c < channels.size(); ++c)
                for (int i = 0; i < frames; ++i) channels[c][i] = -3.0 * channels[c][i] + static_cast<double>(c);
            const std::lock_guard lock(hooked_mutex);
            hooked_firsts.push_back(first);
        };
        const std::vector<Block> got = read_ahead_blocks(file, false, block_frames, threads, hook);
        EXPECT_TRUE(got == expected);
        // One reading thread runs the hook in read order (the analysis adds
        // up its sums in that order); side by side, the calls may end in
        // any order, one per block all the same.
        if (threads <= 1) {
            EXPECT_EQ(hooked_firsts, expected_firsts) << "hook calls out of read order";
        }
        std::vector<double> sorted_firsts = expected_firsts;
        std::sort(sorted_firsts.begin(), sorted_firsts.end());
        std::sort(hooked_firsts.begin(), hooked_firsts.end());
        EXPECT_EQ(hooked_firsts, sorted_firsts) << "one hook call per block";
    }
}

// Ending a pass early (a failed write, say) destroys the reader while its
// thread waits for a free slot; the destructor must wake and join it rather
// than let it read the rest of the file.
TEST(ReadAhead, DestroyedEarlyStopsReading) {
    constexpr int small_blocks = 64;
    constexpr size_t total_blocks = 400;
    const Bytes file =
        WavBuilder{}.channels(2).samples(noise(0.5, total_blocks * small_blocks, 2, 13)).bytes();
    for (const int threads : thread_counts)
        for (const bool take_one : {true, false}) {
            SCOPED_TRACE(threads_name(threads) + (take_one ? ", after one block" : ", before any block"));
            OpenedInput input = open_input(file);
            ASSERT_TRUE(input.opened());
            std::atomic<size_t> blocks_read{0};
            const ReadBlockHook count = [&blocks_read](std::span<double* const>, int) { ++blocks_read; };
            {
                ReadAhead reader(input.info, small_blocks, count, threads);
                if (take_one) {
                    const ChannelBlock* first = reader.next();
                    ASSERT_TRUE(first != nullptr && first->frames == small_blocks);
                    // Until the reading threads have filled the ring and stand still.
                    size_t seen = 0;
                    do {
                        seen = blocks_read;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    } while (threads > 0 && blocks_read != seen);
                }
            }
            EXPECT_LT(blocks_read.load(), total_blocks) << "reading went on to the end";
            if (threads == 0) {
                EXPECT_EQ(blocks_read.load(), take_one ? 1u : 0u) << "without threads, only what was asked for";
            }
        }
}

}  // namespace

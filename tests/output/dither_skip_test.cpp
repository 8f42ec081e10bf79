// Jumping the dither generator over a whole file must land exactly where
// quantising the file block by block leaves it: both registers, and with
// unshaped dither the last uniform value each channel keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "output/dither.h"

namespace {

// The quantising loop and the skip must use the same block length: within a block channel 0's
// samples come before channel 1's, so the length decides which draw is the last one of each
// channel.
constexpr int block_frames = 16384;

struct SkipCase {
    const char* name;
    uint64_t frames;
    int channels;
    int shape;
    int bits;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const SkipCase& c) { return out << c.name; }

// The file quantised as the apply pass does: full blocks and a last part.
void quantise_file(DitherState& state, const SkipCase& c) {
    std::vector<std::vector<double>> values(static_cast<size_t>(c.channels), std::vector<double>(block_frames));
    std::vector<std::vector<int64_t>> out(static_cast<size_t>(c.channels), std::vector<int64_t>(block_frames));
    std::vector<double*> value_pointers;
    std::vector<int64_t*> out_pointers;
    for (int ch = 0; ch < c.channels; ++ch) {
        // dither_skip_file gets no sample values, so these serve just to give the quantiser
        // something to work on.
        for (int i = 0; i < block_frames; ++i) values[static_cast<size_t>(ch)][static_cast<size_t>(i)] = 1e6 * (i % 7) - 3e6 * ch;
        value_pointers.push_back(values[static_cast<size_t>(ch)].data());
        out_pointers.push_back(out[static_cast<size_t>(ch)].data());
    }
    std::vector<double> noise(static_cast<size_t>(c.channels) * block_frames);
    for (uint64_t done = 0; done < c.frames;) {
        // The last block may be short: 16384 + 77 frames give blocks of 16384 and 77. With 0
        // frames the loop does not run and the state stays as it was.
        const int frames = static_cast<int>(std::min<uint64_t>(block_frames, c.frames - done));
        dither_quantize_block(state, value_pointers, frames, true, c.shape, noise, out_pointers);
        done += static_cast<uint64_t>(frames);
    }
}

class DitherSkip : public testing::TestWithParam<SkipCase> {};

TEST_P(DitherSkip, LandsWhereQuantisingTheFileLeavesTheGenerator) {
    const SkipCase& c = GetParam();
    DitherState start;
    // A generator well into a run, with values kept from an earlier file.
    start.register_a = 0x9E3779B9u;
    start.register_b = 0x7F4A7C15u;
    // The values differ from channel to channel (1234, -4322, 1236, ...), so one that is lost or
    // lands in the wrong channel shows up in the comparison.
    for (int ch = 0; ch < max_channels; ++ch) start.last_uniform_noise[ch] = ch % 2 == 0 ? 1234 + ch : -4321 - ch;
    // This sets up the depth and shape but keeps the registers and last uniform values, so they
    // can be set before it.
    dither_init(start, c.bits, c.shape);

    DitherState quantised = start;
    quantise_file(quantised, c);
    DitherState skipped = start;
    dither_skip_file(skipped, c.frames, c.channels, c.shape, block_frames);

    EXPECT_EQ(skipped.register_a, quantised.register_a);
    EXPECT_EQ(skipped.register_b, quantised.register_b);
    // The loop goes over every channel the state has, not just those of the case, so a skip that
    // touched a channel the file lacks would fail.
    for (int ch = 0; ch < max_channels; ++ch)
        EXPECT_EQ(skipped.last_uniform_noise[ch], quantised.last_uniform_noise[ch]) << "channel " << ch;
}

const SkipCase skip_cases[] = {
    {"no_frames", 0, 2, 0, 16},
    {"one_frame_mono", 1, 1, 0, 16},
    {"one_frame_stereo", 1, 2, 0, 16},
    {"one_block_stereo", block_frames, 2, 0, 24},
    {"block_and_a_part_stereo", block_frames + 77, 2, 0, 16},
    {"blocks_and_a_part_mono_8_bits", 3 * block_frames + 5, 1, 0, 8},
    {"shaped_stereo", 2 * block_frames + 31, 2, 1, 16},
    {"heavy_shaped_mono", block_frames - 1, 1, 3, 16},
    {"one_frame_six_channels", 1, 6, 0, 16},
    {"blocks_and_a_part_six_channels", 2 * block_frames + 77, 6, 0, 16},
    {"whole_blocks_five_channels", 2 * block_frames, 5, 0, 8},
    {"a_part_of_a_block_all_channels", 300, max_channels, 0, 16},
    {"block_and_a_part_all_channels", block_frames + 1, max_channels, 0, 16},
    {"shaped_six_channels", block_frames + 31, 6, 2, 16},
};

// The names become parts of test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, DitherSkip, testing::ValuesIn(skip_cases),
                         [](const testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

}  // namespace

// The block quantiser must give exactly what one dither_quantize call per
// sample gives, in the apply pass's order: channel 0, then channel 1, and so
// on, the position counting 0..31 and running on from one channel into the
// next.
// So must the quantiser fed with noise drawn beforehand, as the apply pass
// does when the noise is drawn on a thread of its own.
#include "output/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<double> test_signal(int frames, uint32_t seed) {
    std::vector<double> values(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        values[static_cast<size_t>(i)] =
            (0.6 * std::sin(0.01 * i) + 0.3 * noise) * 2147483648.0;
    }
    return values;
}

std::vector<std::vector<int64_t>> quantise_per_sample(DitherState& state,
                                                      const std::vector<std::vector<double>>& in,
                                                      bool dither, int shape) {
    std::vector<std::vector<int64_t>> out;
    int position = 0;
    for (size_t c = 0; c < in.size(); ++c) {
        out.emplace_back();
        for (double value : in[c]) {
            if (position > 31) position = 0;
            out[c].push_back(dither_quantize(state, static_cast<int>(c), position, value, dither, shape));
            ++position;
        }
    }
    return out;
}

std::vector<std::vector<int64_t>> quantise_as_block(DitherState& state,
                                                    std::vector<std::vector<double>> in,
                                                    bool dither, int shape) {
    std::vector<double*> values;
    for (auto& channel : in) values.push_back(channel.data());
    const int frames = static_cast<int>(in[0].size());
    std::vector<double> noise(in.size() * in[0].size());
    std::vector<std::vector<int64_t>> out(in.size(), std::vector<int64_t>(in[0].size()));
    std::vector<int64_t*> quantised;
    for (auto& channel : out) quantised.push_back(channel.data());
    dither_quantize_block(state, values, frames, dither, shape, noise, quantised);
    return out;
}

// dither_draw_noise for the block, then the quantiser on that noise.
std::vector<std::vector<int64_t>> quantise_drawn(DitherState& state, std::vector<std::vector<double>> in,
                                                 int shape) {
    std::vector<double*> values;
    for (auto& channel : in) values.push_back(channel.data());
    const int frames = static_cast<int>(in[0].size());
    std::vector<double> noise(in.size() * in[0].size());
    dither_draw_noise(state, noise);
    std::vector<std::vector<int64_t>> out(in.size(), std::vector<int64_t>(in[0].size()));
    std::vector<int64_t*> quantised;
    for (auto& channel : out) quantised.push_back(channel.data());
    dither_quantize_drawn_block(state, values, frames, shape, noise, quantised);
    return out;
}

TEST(DitherQuantizeBlock, EqualsOneCallPerSample) {
    struct Case {
        int bits, shape, channels, frames;
        bool dither;
        int last_frames = 0;  // the second block's length (0: frames again)
    };
    const Case cases[] = {
        {16, 3, 2, 16384, true}, {16, 1, 2, 4096, true}, {16, 2, 1, 1000, true},
        {8, 3, 2, 96, true},     {24, 3, 2, 64, true},   {16, 3, 2, 100, true},
        {16, 0, 2, 512, true},   {16, 3, 2, 512, false}, {32, 2, 1, 333, true},
        // Stereo blocks off the 32-sample grid, the last block of a file
        // among them: channel 1's positions start where channel 0's ended.
        {16, 3, 2, 16383, true}, {16, 2, 2, 33, true},   {24, 1, 2, 31, true},
        {16, 3, 2, 1, true},     {8, 1, 1, 17, true},
        {16, 3, 2, 16384, true, 15016}, {16, 1, 2, 64, true, 33}, {24, 2, 2, 512, true, 1},
        {16, 3, 1, 4096, true, 999},
        // More channels: pairs share the lanes on the 32-sample grid, an odd
        // one takes a lane alone, and off the grid each channel starts at
        // its own position.
        {16, 3, 6, 16384, true}, {16, 1, 5, 4096, true, 999}, {16, 2, 3, 33, true},
        {8, 3, 7, 100, true},    {16, 0, 6, 512, true, 77},   {16, 3, 6, 512, false},
        {24, 2, 64, 64, true, 31}, {16, 3, max_channels, 31, true},
    };
    for (const Case& c : cases) {
        DitherState per_sample;
        DitherState block;
        DitherState drawn;
        const bool drawn_ahead = dither_noise_drawn_ahead(c.dither, c.shape);
        // Two blocks in a row, so the second starts from histories and a
        // noise generator that the first left behind.
        dither_init(per_sample, c.bits, c.shape);
        dither_init(block, c.bits, c.shape);
        dither_init(drawn, c.bits, c.shape);
        for (int round = 0; round < 2; ++round) {
            const int frames = round == 1 && c.last_frames != 0 ? c.last_frames : c.frames;
            std::vector<std::vector<double>> in;
            for (int ch = 0; ch < c.channels; ++ch)
                in.push_back(test_signal(frames, static_cast<uint32_t>(7 + ch + round)));
            const auto expected = quantise_per_sample(per_sample, in, c.dither, c.shape);
            const auto got = quantise_as_block(block, in, c.dither, c.shape);
            ASSERT_EQ(got, expected) << c.bits << " bits, shape " << c.shape << ", "
                                     << c.channels << " channels, " << frames
                                     << " frames, block " << round;
            if (drawn_ahead) {
                ASSERT_EQ(quantise_drawn(drawn, in, c.shape), expected)
                    << "noise drawn beforehand: " << c.bits << " bits, shape " << c.shape << ", "
                    << c.channels << " channels, " << frames << " frames, block " << round;
            }
        }
        EXPECT_EQ(block.register_a, per_sample.register_a);
        EXPECT_EQ(block.register_b, per_sample.register_b);
        if (drawn_ahead) {
            EXPECT_EQ(drawn.register_a, per_sample.register_a);
            EXPECT_EQ(drawn.register_b, per_sample.register_b);
        }
    }
}

std::vector<std::vector<double>> channel_signals(int channels, int frames, uint32_t seed) {
    std::vector<std::vector<double>> in;
    for (int ch = 0; ch < channels; ++ch) in.push_back(test_signal(frames, seed + static_cast<uint32_t>(ch)));
    return in;
}

// On the 32-sample grid a channel of a block is quantised as its own mono
// file would be: its own histories and last uniform value, the generator
// where the channels before it left it. Two blocks in a row, so that the
// second starts from what the first left in each channel's state.
TEST(DitherQuantizeBlock, EachChannelAsItsMonoFileOnTheGrid) {
    struct Case {
        int bits, shape, frames;
    };
    const Case cases[] = {{16, 3, 16384}, {16, 1, 4096}, {16, 0, 4096}, {8, 2, 64}};
    constexpr int channels = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " shape " + std::to_string(c.shape) + " frames " +
                     std::to_string(c.frames));
        DitherState block;
        block.register_a = 0x2545F491u;
        for (int ch = 0; ch < channels; ++ch) block.last_uniform_noise[ch] = 1000 * (ch + 1) - 3500;
        dither_init(block, c.bits, c.shape);
        std::vector<DitherState> mono(channels);
        for (int ch = 0; ch < channels; ++ch) {
            dither_init(mono[ch], c.bits, c.shape);
            mono[ch].last_uniform_noise[0] = block.last_uniform_noise[ch];
        }
        uint32_t register_a = block.register_a;
        uint32_t register_b = block.register_b;
        for (int round = 0; round < 2; ++round) {
            const auto in = channel_signals(channels, c.frames, static_cast<uint32_t>(40 + round));
            const auto got = quantise_as_block(block, in, true, c.shape);
            for (int ch = 0; ch < channels; ++ch) {
                DitherState& own = mono[ch];
                own.register_a = register_a;
                own.register_b = register_b;
                const auto alone = quantise_as_block(own, {in[ch]}, true, c.shape);
                register_a = own.register_a;
                register_b = own.register_b;
                ASSERT_EQ(got[ch], alone[0]) << "channel " << ch << ", block " << round;
            }
        }
        EXPECT_EQ(block.register_a, register_a);
        EXPECT_EQ(block.register_b, register_b);
    }
}

// Unshaped dither moves no sample by more than one output step from where
// rounding without dither puts it: each uniform value lies within 0.39 of a
// step (16 bits) or 0.46 (8 bits), so their difference stays under one step.
TEST(DitherQuantizeBlock, UnshapedDitherStaysWithinOneStepOfRounding) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const int64_t step = int64_t{1} << (32 - bits);
        DitherState dithered;
        DitherState plain;
        dither_init(dithered, bits, 0);
        dither_init(plain, bits, 0);
        const auto in = channel_signals(6, 3000, 5);
        const auto with_dither = quantise_as_block(dithered, in, true, 0);
        const auto without = quantise_as_block(plain, in, false, 0);
        bool moved = false;
        for (size_t ch = 0; ch < in.size(); ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i) {
                const int64_t rounded = without[ch][i] & -step;
                ASSERT_LE(std::llabs(with_dither[ch][i] - rounded), step) << "channel " << ch << ", frame " << i;
                moved = moved || with_dither[ch][i] != rounded;
            }
        EXPECT_TRUE(moved);
    }
}

}  // namespace

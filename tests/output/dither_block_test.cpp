// The block quantiser must give exactly what one dither_quantize call per
// sample gives, in the apply pass's order: channel 0, then channel 1, the
// position counting 0..31 and running on from one channel into the next.
// So must the quantiser fed with noise drawn beforehand, as the apply pass
// does when the noise is drawn on a thread of its own.
#include "output/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

}  // namespace

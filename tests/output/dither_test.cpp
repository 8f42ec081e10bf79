#include "output/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double full_scale = 2147483648.0;  // 2^31

// The noise-shaping sets as published for the quantiser, plain (not tripled).
constexpr float reference_sets[4][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0.85018295f, 0.29089597f, -0.05021866f, -0.23545456f, -0.5836273f, -0.6703898f, -0.3856686f,
     -0.15218663f, -0.02577543f, 0.14119296f, 0.22398849f, 0.15401727f, 0.05216161f,
     -0.0028223782f, -0.030427946f, -0.031097809f},
    {1.788276f, 0.9550821f, -0.18447627f, -0.44198126f, -0.88404053f, -1.4221891f, -1.0203756f,
     -0.34861755f, -0.1149023f, 0.124988995f, 0.38065886f, 0.3188349f, 0.10486839f,
     -0.031053618f, -0.06450525f, -0.029391984f},
    {2.8907213f, 2.6893282f, 0.2108336f, -0.9838507f, -1.1104783f, -2.1895409f, -2.3649802f,
     -0.9548413f, -0.23924057f, -0.13865235f, 0.43587843f, 0.6590326f, 0.24361816f,
     -0.0023597495f, 0.018441666f, 0.01722946f},
};

// Dither amplitude in hundredths of a step, by output bits and (clamped) shape.
int amplitude_hundredths(int bits, int shape) {
    constexpr int sixteen_bit[4] = {78, 81, 84, 88};
    if (bits == 8) return 92;
    if (bits == 16) return sixteen_bit[shape];
    return 0;
}

int clamp_shape(int shape) { return shape < 0 ? 0 : shape > 3 ? 3 : shape; }

// A deliberately plain second implementation of the quantiser: rings indexed
// modulo 16, the unrotated set, parity by counting bits.
struct ReferenceQuantizer {
    uint32_t a = 1, b = 1;
    static constexpr int channels = 6;
    int32_t last_uniform[channels] = {};
    float errors[channels][16] = {};
    float dithers[channels][16] = {};
    const float* set = reference_sets[0];
    double offset = 0;
    float amplitude = 0;
    int64_t mask = -1;

    void init(int bits, int shape) {
        int s = clamp_shape(shape);
        set = reference_sets[s];
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < 16; ++k) errors[c][k] = dithers[c][k] = 0.0f;
        mask = static_cast<int64_t>(~uint64_t{0} << (32 - bits));
        offset = bits == 32 ? 0.0 : 0.5 * (std::pow(2.0, 32 - bits) - 1.0);
        amplitude = static_cast<float>(0.01 * amplitude_hundredths(bits, s) / std::pow(2.0, bits));
    }

    int32_t step() {
        a = (a >> 1) | (static_cast<uint32_t>(std::popcount(a & 0xF5u) & 1) << 31);
        b = (b << 1) | static_cast<uint32_t>(std::popcount((b >> 25) & 0x63u) & 1);
        return static_cast<int32_t>(a ^ b);
    }

    float dot(const float* history, int position) const {
        float sum = 0.0f;
        for (int i = 0; i < 16; ++i) sum += history[i] * set[(position + i) % 16];
        return sum;
    }

    int64_t quantize(int channel, int position, double value, bool dither, int shape) {
        if (!dither) return std::llrint(value + offset);
        if (shape == 0) {
            double r = static_cast<double>(step()) * amplitude;
            int64_t q = std::llrint(value + offset + (r - last_uniform[channel])) & mask;
            last_uniform[channel] = static_cast<int32_t>(std::trunc(r));
            return q;
        }
        double first = step();
        double second = step();
        double r = (first + second) * amplitude;
        int slot = ((15 - position) % 16 + 16) % 16;
        float d = static_cast<float>(r - dot(dithers[channel], position));
        dithers[channel][slot] = d;
        double v = value + d;
        float e = dot(errors[channel], position);
        int64_t q = std::llrint(v + e + offset) & mask;
        errors[channel][slot] = static_cast<float>(v - static_cast<double>(q));
        return q;
    }
};

// A test signal on the 2^31 scale: a loud sine with a little fine detail, so
// both the integer and the fractional parts vary.
std::vector<double> test_signal(int frames, double phase) {
    std::vector<double> values(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        values[static_cast<size_t>(i)] =
            full_scale * (0.8 * std::sin(0.01 * i + phase) + 1e-6 * std::cos(0.37 * i));
    return values;
}

// One file quantised as the apply pass walks it: channel 0's frames, then
// channel 1's, and so on, with one running position wrapped after 31.
template <typename Quantize>
std::vector<int64_t> quantize_file(Quantize quantize, int channels, int frames, double phase) {
    std::vector<std::vector<double>> channel_values;
    for (int c = 0; c < channels; ++c) channel_values.push_back(test_signal(frames, phase + c));
    std::vector<int64_t> results;
    int position = 0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            if (position > 31) position = 0;
            results.push_back(quantize(c, position, channel_values[c][static_cast<size_t>(i)]));
            ++position;
        }
    return results;
}

struct QuantizerCase {
    const char* name;
    int bits;
    int shape;
    bool dither;
};

class QuantizerAgainstReference : public testing::TestWithParam<QuantizerCase> {};

// Files in a row (stereo, mono, six channels, stereo again): each continues
// the noise sequence where the one before left it, starts with empty
// histories, and every sample matches the plain implementation.
TEST_P(QuantizerAgainstReference, EverySampleOfFilesInARowMatches) {
    const QuantizerCase& row = GetParam();
    DitherState state;
    ReferenceQuantizer reference;
    const int channel_counts[] = {2, 1, ReferenceQuantizer::channels, 2};
    for (int file = 0; file < 4; ++file) {
        const int channels = channel_counts[file];
        dither_init(state, row.bits, row.shape);
        reference.init(row.bits, row.shape);
        auto actual = quantize_file(
            [&](int c, int p, double v) { return dither_quantize(state, c, p, v, row.dither, row.shape); },
            channels, 1000, file);
        auto expected = quantize_file(
            [&](int c, int p, double v) { return reference.quantize(c, p, v, row.dither, row.shape); },
            channels, 1000, file);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << "file " << file << " (" << channels << " channels), sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dither, QuantizerAgainstReference,
    testing::Values(QuantizerCase{"off16", 16, 0, false}, QuantizerCase{"off8", 8, 2, false},
                    QuantizerCase{"rect8", 8, 0, true}, QuantizerCase{"rect16", 16, 0, true},
                    QuantizerCase{"rect24", 24, 0, true}, QuantizerCase{"rect32", 32, 0, true},
                    QuantizerCase{"light16", 16, 1, true}, QuantizerCase{"medium16", 16, 2, true},
                    QuantizerCase{"heavy16", 16, 3, true}, QuantizerCase{"heavy8", 8, 3, true},
                    QuantizerCase{"light24", 24, 1, true}, QuantizerCase{"heavy32", 32, 3, true},
                    QuantizerCase{"shape7clamped", 16, 7, true},
                    QuantizerCase{"negativeShape", 16, -1, true}),
    [](const testing::TestParamInfo<QuantizerCase>& info) { return std::string(info.param.name); });

struct RoundingCase {
    const char* name;
    int bits;
    double value;
    int64_t expected_after_shift;
};

class RoundingWithoutDither : public testing::TestWithParam<RoundingCase> {};

TEST_P(RoundingWithoutDither, OffsetThenNearestTiesToEven) {
    const RoundingCase& row = GetParam();
    DitherState state;
    dither_init(state, row.bits, 0);
    int64_t q = dither_quantize(state, 0, 0, row.value, false, 0);
    EXPECT_EQ(q >> (32 - row.bits), row.expected_after_shift);
}

// 16-bit steps are 65536 on this scale; the offset is 32767.5, so an exact
// half step goes up, and anything below it stays.
INSTANTIATE_TEST_SUITE_P(
    Dither, RoundingWithoutDither,
    testing::Values(RoundingCase{"halfStepAboveHalfScale", 16, 1073741824.0 + 32768.0, 16385},
                    RoundingCase{"justBelowHalfStep", 16, 1073741824.0 + 32767.0, 16384},
                    RoundingCase{"negativeHalfStep", 16, -32768.0, 0},
                    RoundingCase{"justBelowNegativeHalfStep", 16, -32769.0, -1},
                    RoundingCase{"eightBitHalfStep", 8, 3.5 * 16777216.0, 4},
                    RoundingCase{"twentyFourBitHalfStep", 24, -2.5 * 256.0, -2},
                    RoundingCase{"thirtyTwoBitTieDown", 32, 2.5, 2},
                    RoundingCase{"thirtyTwoBitTieUp", 32, 3.5, 4},
                    RoundingCase{"thirtyTwoBitNegativeTie", 32, -2.5, -2}),
    [](const testing::TestParamInfo<RoundingCase>& info) { return std::string(info.param.name); });

TEST(DitherQuantize, WithoutDitherKeepsLowBitsAndLeavesStateAlone) {
    DitherState state;
    dither_init(state, 16, 3);
    DitherState before = state;
    // 100 + 32767.5 is a tie between 32867 and 32868: the even one, unmasked.
    EXPECT_EQ(dither_quantize(state, 1, 5, 100.0, false, 3), 32868);
    EXPECT_EQ(state.register_a, before.register_a);
    EXPECT_EQ(state.register_b, before.register_b);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(state.last_uniform_noise[c], before.last_uniform_noise[c]);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(state.error_history[c][k], before.error_history[c][k]);
            EXPECT_EQ(state.dither_history[c][k], before.dither_history[c][k]);
        }
    }
}

// The state has histories for max_channels channels; a channel past them
// (which no file can have) is only rounded and draws nothing.
TEST(DitherQuantize, ChannelPastTheLimitIsOnlyRounded) {
    DitherState state;
    dither_init(state, 16, 2);
    uint32_t a = state.register_a;
    EXPECT_EQ(dither_quantize(state, max_channels, 0, 100.0, true, 2), 32868);
    EXPECT_EQ(state.register_a, a);
    dither_quantize(state, max_channels - 1, 0, 100.0, true, 2);
    EXPECT_NE(state.register_a, a);
}

struct InitCase {
    int bits;
    int shape;
    int64_t mask;
    double offset;
    int clamped_shape;
};

TEST(DitherInit, MaskOffsetAmplitudeAndCoefficientsPerBitsAndShape) {
    const InitCase rows[] = {
        {8, 0, -(int64_t{1} << 24), 8388607.5, 0},  {8, 3, -(int64_t{1} << 24), 8388607.5, 3},
        {16, 0, -(int64_t{1} << 16), 32767.5, 0},   {16, 1, -(int64_t{1} << 16), 32767.5, 1},
        {16, 2, -(int64_t{1} << 16), 32767.5, 2},   {16, 3, -(int64_t{1} << 16), 32767.5, 3},
        {24, 1, -(int64_t{1} << 8), 127.5, 1},      {32, 0, -1, 0.0, 0},
        {32, 2, -1, 0.0, 2},                        {16, 9, -(int64_t{1} << 16), 32767.5, 3},
        {16, -4, -(int64_t{1} << 16), 32767.5, 0},
    };
    for (const InitCase& row : rows) {
        SCOPED_TRACE("bits " + std::to_string(row.bits) + " shape " + std::to_string(row.shape));
        DitherState state;
        dither_init(state, row.bits, row.shape);
        EXPECT_EQ(state.mask, row.mask);
        EXPECT_EQ(state.offset, row.offset);
        float expected_amplitude = static_cast<float>(
            0.01 * amplitude_hundredths(row.bits, row.clamped_shape) / std::pow(2.0, row.bits));
        EXPECT_EQ(state.amplitude, expected_amplitude);
        for (int k = 0; k < 48; ++k)
            ASSERT_EQ(state.coefficients[k], reference_sets[row.clamped_shape][k % 16]) << "k " << k;
    }
}

TEST(DitherInit, ClearsHistoriesButNotTheNoiseGenerator) {
    // Every channel the state keeps, the last one among them.
    const auto channel_of = [](int i) { return (i * 13) % max_channels; };
    DitherState state;
    dither_init(state, 16, 3);
    for (int i = 0; i < 400; ++i) dither_quantize(state, channel_of(i), i % 32, 12345.6 * i, true, 3);
    dither_init(state, 16, 0);
    for (int i = 0; i < 400; ++i) dither_quantize(state, channel_of(i), i % 32, 12345.6 * i, true, 0);
    uint32_t a = state.register_a, b = state.register_b;
    int32_t last[max_channels];
    std::copy(std::begin(state.last_uniform_noise), std::end(state.last_uniform_noise), last);
    ASSERT_NE(a, 1u);
    ASSERT_NE(last[0], 0);
    ASSERT_NE(last[max_channels - 1], 0);

    dither_init(state, 24, 2);
    EXPECT_EQ(state.register_a, a);
    EXPECT_EQ(state.register_b, b);
    for (int c = 0; c < max_channels; ++c) {
        EXPECT_EQ(state.last_uniform_noise[c], last[c]) << "channel " << c;
        for (int k = 0; k < 16; ++k) {
            ASSERT_EQ(state.error_history[c][k], 0.0f) << "channel " << c;
            ASSERT_EQ(state.dither_history[c][k], 0.0f) << "channel " << c;
        }
    }
}

// After a shaped file, the next file's first sample is the value plus fresh
// triangular noise only: both feedback sums start from empty histories.
TEST(DitherQuantize, FirstSampleAfterInitSeesEmptyHistories) {
    DitherState state;
    dither_init(state, 16, 3);
    for (int i = 0; i < 100; ++i) dither_quantize(state, 0, i % 32, 3e8 * std::sin(i), true, 3);

    dither_init(state, 16, 3);
    ReferenceQuantizer noise;
    noise.a = state.register_a;
    noise.b = state.register_b;
    double first = noise.step();
    double second = noise.step();
    double r = (first + second) * static_cast<double>(state.amplitude);
    double value = 123456789.25;
    double shaped = static_cast<float>(r);
    int64_t expected = std::llrint(value + shaped + 32767.5) & -(int64_t{1} << 16);
    EXPECT_EQ(dither_quantize(state, 0, 7, value, true, 3), expected);
}

// 24- and 32-bit outputs get amplitude 0: rectangular dither changes nothing
// after the shift (on a fresh state, with no noise left from an earlier file).
TEST(DitherQuantize, TwentyFourAndThirtyTwoBitsAddNoNoise) {
    for (int bits : {24, 32}) {
        DitherState state;
        dither_init(state, bits, 0);
        for (double value : test_signal(500, 0.3)) {
            int64_t plain = std::llrint(value + state.offset);
            ASSERT_EQ(dither_quantize(state, 0, 0, value, true, 0) >> (32 - bits), plain >> (32 - bits))
                << "bits " << bits << " value " << value;
        }
    }
}

// The one exception at 32 bits: the first sample of a channel still takes off
// the uniform noise an earlier dithered file left behind.
TEST(DitherQuantize, ThirtyTwoBitFirstSampleSubtractsLeftoverNoise) {
    DitherState state;
    dither_init(state, 16, 0);
    for (int i = 0; i < 10; ++i) dither_quantize(state, 0, 0, 1000.0 * i, true, 0);
    int32_t leftover = state.last_uniform_noise[0];
    ASSERT_NE(leftover, 0);

    dither_init(state, 32, 0);
    EXPECT_EQ(dither_quantize(state, 0, 0, 5000.0, true, 0), 5000 - leftover);
    EXPECT_EQ(dither_quantize(state, 0, 1, 5000.0, true, 0), 5000);
}

TEST(DitherQuantize, SecondFileContinuesTheNoiseSequence) {
    auto dithered_file = [](DitherState& state) {
        dither_init(state, 16, 0);
        std::vector<int64_t> results;
        for (int i = 0; i < 64; ++i) results.push_back(dither_quantize(state, 0, i % 32, 0.0, true, 0));
        return results;
    };
    DitherState fresh;
    DitherState running;
    std::vector<int64_t> first = dithered_file(running);
    std::vector<int64_t> second = dithered_file(running);
    EXPECT_EQ(first, dithered_file(fresh));
    EXPECT_NE(second, first);
}

}  // namespace

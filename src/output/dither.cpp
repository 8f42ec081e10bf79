#include "output/dither.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>

namespace {

constexpr std::array<unsigned char, 256> parity_table = [] {
    std::array<unsigned char, 256> table{};
    for (int n = 0; n < 256; ++n) {
        int bits = 0;
        for (int v = n; v != 0; v >>= 1) bits += v & 1;
        table[static_cast<std::size_t>(n)] = static_cast<unsigned char>(bits & 1);
    }
    return table;
}();

// Dither amplitude in hundredths of an output step, indexed by bits - shape - 11:
// heavier shaping pushes more noise out of band, so it needs less in band.
constexpr int amplitude_table[10] = {92, 92, 88, 84, 81, 78, 74, 67, 0, 0};

struct ShapingSet {
    float weights[16];  // weights[k] applies to the value from k + 1 samples earlier
};

constexpr ShapingSet shaping_sets[4] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{0.85018295f, 0.29089597f, -0.05021866f, -0.23545456f, -0.5836273f, -0.6703898f,
      -0.3856686f, -0.15218663f, -0.02577543f, 0.14119296f, 0.22398849f, 0.15401727f,
      0.05216161f, -0.0028223782f, -0.030427946f, -0.031097809f}},
    {{1.788276f, 0.9550821f, -0.18447627f, -0.44198126f, -0.88404053f, -1.4221891f,
      -1.0203756f, -0.34861755f, -0.1149023f, 0.124988995f, 0.38065886f, 0.3188349f,
      0.10486839f, -0.031053618f, -0.06450525f, -0.029391984f}},
    {{2.8907213f, 2.6893282f, 0.2108336f, -0.9838507f, -1.1104783f, -2.1895409f, -2.3649802f,
      -0.9548413f, -0.23924057f, -0.13865235f, 0.43587843f, 0.6590326f, 0.24361816f,
      -0.0023597495f, 0.018441666f, 0.01722946f}},
};

// Two shift registers, one moving right and one left, stepped together; the
// noise is the XOR of their new values.
int32_t next_noise(DitherState& state) {
    uint32_t a = state.register_a;
    uint32_t b = state.register_b;
    a = (a >> 1) | (static_cast<uint32_t>(parity_table[a & 0xF5]) << 31);
    b = (b << 1) | parity_table[(b >> 25) & 0x63];
    state.register_a = a;
    state.register_b = b;
    return static_cast<int32_t>(a ^ b);
}

double dither_noise_uniform(DitherState& state, double amplitude) {
    return static_cast<double>(next_noise(state)) * amplitude;
}

double dither_noise_triangular(DitherState& state, double amplitude) {
    double first = next_noise(state);
    double second = next_noise(state);
    return (first + second) * amplitude;
}

// count values of dither_noise_triangular(state, amplitude) in a row. The
// generator's feedback taps lie 24 or more bits away from where its new bits
// enter, so the feedback bits of the next 8 steps all come from the present
// registers: they are found side by side, not one after the other.
void fill_triangular_noise(DitherState& state, double amplitude, double* noise, std::size_t count) {
    uint32_t a = state.register_a;
    uint32_t b = state.register_b;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        uint32_t a_feedback = 0;
        uint32_t b_feedback = 0;
        for (int j = 0; j < 8; ++j) {
            a_feedback |= static_cast<uint32_t>(parity_table[(a >> j) & 0xF5]) << j;
            b_feedback |= static_cast<uint32_t>(parity_table[(b >> (25 - j)) & 0x63]) << (7 - j);
        }
        int32_t values[8];
        for (int j = 1; j <= 8; ++j) {
            const uint32_t a_j = (a >> j) | (a_feedback << (32 - j));
            const uint32_t b_j = (b << j) | (b_feedback >> (8 - j));
            values[j - 1] = static_cast<int32_t>(a_j ^ b_j);
        }
        for (int m = 0; m < 4; ++m)
            noise[k + static_cast<std::size_t>(m)] =
                (static_cast<double>(values[2 * m]) + static_cast<double>(values[2 * m + 1])) * amplitude;
        a = (a >> 8) | (a_feedback << 24);
        b = (b << 8) | b_feedback;
    }
    state.register_a = a;
    state.register_b = b;
    for (; k < count; ++k) noise[k] = dither_noise_triangular(state, amplitude);
}

// Single precision, summed in index order, so results match bit for bit
// wherever the program runs.
float dot16(const float* history, const float* weights_at_position) {
    float sum = 0.0f;
    for (int i = 0; i < 16; ++i) sum += history[i] * weights_at_position[i];
    return sum;
}

// Ties to even in the default rounding mode. Adding and taking away 1.5 x 2^52
// lets the floating-point unit do the rounding (in that range one unit is the
// smallest step), without a library call per sample; the values handed in
// stay within about 2^33, and anything larger takes the library path.
int64_t nearest(double value) {
    constexpr double rounding_bias = 6755399441055744.0;
    constexpr double bias_range = 2251799813685248.0;  // 2^51
    if (std::fabs(value) < bias_range)
        return static_cast<int64_t>((value + rounding_bias) - rounding_bias);
    return std::llrint(value);
}

// One noise-shaped sample, given its triangular noise value r.
int64_t shaped_quantize(DitherState& state, int channel, int position, double value, double r) {
    position &= 31;
    const float* weights = state.coefficients + position;
    const int newest = (15 - position) & 15;
    float* dither_history = state.dither_history[channel];
    float* error_history = state.error_history[channel];

    // Both sums read the rings before this sample's entries are stored, so
    // they are independent and can run side by side.
    const float dither_feedback = dot16(dither_history, weights);
    const float fed_back_error = dot16(error_history, weights);

    float shaped_dither = static_cast<float>(r - static_cast<double>(dither_feedback));
    dither_history[newest] = shaped_dither;
    double v = value + static_cast<double>(shaped_dither);
    int64_t q = nearest(v + static_cast<double>(fed_back_error) + state.offset) & state.mask;
    error_history[newest] = static_cast<float>(v - static_cast<double>(q));
    return q;
}

// Up to two channels side by side: the first channel of the pair and how
// many there are (1 or 2), with their values, noise and results.
struct ChannelPair {
    int first = 0;
    int lanes = 1;
    const double* values[2] = {};
    const double* noise[2] = {};
    int64_t* quantised[2] = {};
};

// The rings of the pair as one register per slot, lanes dither, error of
// the first channel, dither, error of the second (zero for a single channel).
void load_rings(const DitherState& state, const ChannelPair& pair, __m128 rings[16]) {
    const int c = pair.first;
    const bool second = pair.lanes > 1;
    for (int k = 0; k < 16; ++k)
        rings[k] = _mm_setr_ps(state.dither_history[c][k], state.error_history[c][k],
                               second ? state.dither_history[c + 1][k] : 0.0f,
                               second ? state.error_history[c + 1][k] : 0.0f);
}

void store_rings(DitherState& state, const ChannelPair& pair, const __m128 rings[16]) {
    const int c = pair.first;
    for (int k = 0; k < 16; ++k) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, rings[k]);
        state.dither_history[c][k] = lanes[0];
        state.error_history[c][k] = lanes[1];
        if (pair.lanes > 1) {
            state.dither_history[c + 1][k] = lanes[2];
            state.error_history[c + 1][k] = lanes[3];
        }
    }
}

// A block of one channel, or of two at the same positions, from position
// start_position on: all four sums (dither and error feedback of each
// channel) in the four lanes of one register. Each lane multiplies and adds
// in single precision in index order, and the quantiser steps run in double
// precision two lanes wide, so every result is the one shaped_quantize
// gives. A ring slot is one whole register, so the next sample reads what
// this one stored without a stall.
void shaped_block(DitherState& state, const ChannelPair& pair, int frames, int start_position) {
    __m128 rings[16];
    load_rings(state, pair, rings);
    __m128 weights[32][16];
    for (int p = 0; p < 32; ++p)
        for (int k = 0; k < 16; ++k) weights[p][k] = _mm_set1_ps(state.coefficients[p + k]);

    // Adding 1.5 x 2^52 rounds to an integer (ties to even), which then
    // stands in the low bits of the sum's bit pattern; nearest() does the same.
    const __m128d rounding_bias = _mm_set1_pd(6755399441055744.0);
    const __m128i bias_bits = _mm_castpd_si128(rounding_bias);
    const __m128d bias_range = _mm_set1_pd(2251799813685248.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d offset = _mm_set1_pd(state.offset);
    const __m128i mask = _mm_set1_epi64x(state.mask);
    const bool second = pair.lanes > 1;
    const double* left = pair.values[0];
    const double* right = second ? pair.values[1] : pair.values[0];
    const double* left_noise = pair.noise[0];
    const double* right_noise = second ? pair.noise[1] : pair.noise[0];

    for (int i = 0; i < frames; ++i) {
        const int position = (start_position + i) & 31;
        const __m128* w = weights[position];
        __m128 sums = _mm_setzero_ps();
        for (int k = 0; k < 16; ++k) sums = _mm_add_ps(sums, _mm_mul_ps(rings[k], w[k]));

        const __m128d dither_feedback = _mm_cvtps_pd(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128d fed_back_error = _mm_cvtps_pd(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128 shaped_dither =
            _mm_cvtpd_ps(_mm_sub_pd(_mm_setr_pd(left_noise[i], right_noise[i]), dither_feedback));
        const __m128d v = _mm_add_pd(_mm_setr_pd(left[i], right[i]), _mm_cvtps_pd(shaped_dither));
        const __m128d t = _mm_add_pd(_mm_add_pd(v, fed_back_error), offset);
        if (_mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(t, magnitude), bias_range)) != 3) {
            // Beyond the rounding trick's range (never with the values the
            // apply pass hands in): this sample one channel at a time.
            store_rings(state, pair, rings);
            pair.quantised[0][i] = shaped_quantize(state, pair.first, position, left[i], left_noise[i]);
            if (second)
                pair.quantised[1][i] = shaped_quantize(state, pair.first + 1, position, right[i], right_noise[i]);
            load_rings(state, pair, rings);
            continue;
        }
        const __m128i q = _mm_and_si128(
            _mm_sub_epi64(_mm_castpd_si128(_mm_add_pd(t, rounding_bias)), bias_bits), mask);
        const __m128d q_value = _mm_sub_pd(_mm_castsi128_pd(_mm_add_epi64(q, bias_bits)), rounding_bias);
        const __m128 error = _mm_cvtpd_ps(_mm_sub_pd(v, q_value));
        rings[(15 - position) & 15] = _mm_unpacklo_ps(shaped_dither, error);

        pair.quantised[0][i] = _mm_cvtsi128_si64(q);
        if (second) pair.quantised[1][i] = _mm_cvtsi128_si64(_mm_unpackhi_epi64(q, q));
    }
    store_rings(state, pair, rings);
}

// A step of either register is linear over the two-element field: a 32 x 32
// bit matrix, kept as the images of the 32 unit vectors. Its powers 2^k
// move the register on by any count in at most 64 products.
using BitMatrix = std::array<uint32_t, 32>;

uint32_t times(const BitMatrix& m, uint32_t v) {
    uint32_t result = 0;
    for (int j = 0; j < 32; ++j)
        if ((v >> j) & 1u) result ^= m[static_cast<std::size_t>(j)];
    return result;
}

struct RegisterJumps {
    BitMatrix a[64];
    BitMatrix b[64];
};

const RegisterJumps& register_jumps() {
    static const RegisterJumps jumps = [] {
        RegisterJumps made{};
        for (int j = 0; j < 32; ++j) {
            DitherState unit;
            unit.register_a = uint32_t{1} << j;
            unit.register_b = uint32_t{1} << j;
            next_noise(unit);
            made.a[0][static_cast<std::size_t>(j)] = unit.register_a;
            made.b[0][static_cast<std::size_t>(j)] = unit.register_b;
        }
        for (int k = 1; k < 64; ++k)
            for (std::size_t j = 0; j < 32; ++j) {
                made.a[k][j] = times(made.a[k - 1], made.a[k - 1][j]);
                made.b[k][j] = times(made.b[k - 1], made.b[k - 1][j]);
            }
        return made;
    }();
    return jumps;
}

// The registers after steps more draws.
void skip_draws(DitherState& state, uint64_t steps) {
    const RegisterJumps& jumps = register_jumps();
    for (int k = 0; k < 64; ++k) {
        if (((steps >> k) & 1u) == 0) continue;
        state.register_a = times(jumps.a[k], state.register_a);
        state.register_b = times(jumps.b[k], state.register_b);
    }
}

}  // namespace

void dither_skip_file(DitherState& state, uint64_t frames, int channels, int shape, int block_frames) {
    if (frames == 0 || channels < 1 || channels > max_channels || block_frames <= 0) return;
    const uint64_t samples = frames * static_cast<uint64_t>(channels);
    if (shape != 0) {
        // Two draws per sample for the triangular noise, nothing else kept.
        skip_draws(state, 2 * samples);
        return;
    }
    // One draw per sample; each channel keeps its last value, and a block
    // draws all of one channel before the next, so in the last block (of
    // last_frames per channel) each channel's last draw comes last_frames
    // after the one before it, and the last channel's is the file's last.
    const auto block = static_cast<uint64_t>(block_frames);
    const uint64_t last_frames = frames % block == 0 ? block : frames % block;
    const auto count = static_cast<uint64_t>(channels);
    DitherState probe = state;
    skip_draws(probe, samples - last_frames * (count - 1) - 1);
    for (int c = 0; c < channels; ++c) {
        if (c > 0) skip_draws(probe, last_frames - 1);
        state.last_uniform_noise[c] = static_cast<int32_t>(dither_noise_uniform(probe, state.amplitude));
    }
    state.register_a = probe.register_a;
    state.register_b = probe.register_b;
}

void dither_init(DitherState& state, int bits, int shape) {
    int set = std::clamp(shape, 0, 3);
    bits = std::clamp(bits, 1, 32);

    for (auto& channel : state.error_history) std::fill(std::begin(channel), std::end(channel), 0.0f);
    for (auto& channel : state.dither_history) std::fill(std::begin(channel), std::end(channel), 0.0f);

    // Three copies in a row: the set rotated by any position 0..31 is then
    // 16 consecutive values, read without wrapping.
    for (int copy = 0; copy < 3; ++copy)
        std::copy(std::begin(shaping_sets[set].weights), std::end(shaping_sets[set].weights),
                  state.coefficients + 16 * copy);

    int discarded_bits = 32 - bits;
    state.mask = static_cast<int64_t>(~uint64_t{0} << discarded_bits);
    uint32_t half_step_bits = static_cast<uint32_t>(discarded_bits % 32);
    state.offset = 0.5 * static_cast<double>((uint32_t{1} << half_step_bits) - 1u);

    int index = std::clamp(bits - set - 11, 0, 9);
    state.amplitude = static_cast<float>(0.01 * amplitude_table[index] / std::ldexp(1.0, bits));
}

int64_t dither_quantize(DitherState& state, int channel, int position, double value, bool dither,
                        int shape) {
    if (!dither || channel < 0 || channel >= max_channels) return nearest(value + state.offset);

    if (shape == 0) {
        double r = dither_noise_uniform(state, state.amplitude);
        // The difference of successive uniform values: triangular and high-passed.
        double noise = r - static_cast<double>(state.last_uniform_noise[channel]);
        int64_t q = nearest(value + state.offset + noise) & state.mask;
        state.last_uniform_noise[channel] = static_cast<int32_t>(r);
        return q;
    }
    return shaped_quantize(state, channel, position, value,
                           dither_noise_triangular(state, state.amplitude));
}

void dither_draw_noise(DitherState& state, std::span<double> noise) {
    fill_triangular_noise(state, state.amplitude, noise.data(), noise.size());
}

// The weights of the shape are the state's, which dither_init chose.
void dither_quantize_drawn_block(DitherState& state, std::span<double* const> values, int frames,
                                 int /*shape*/, std::span<const double> noise,
                                 std::span<int64_t* const> quantised) {
    const int channels = static_cast<int>(values.size());
    if (frames <= 0) return;
    const auto frame_count = static_cast<std::size_t>(frames);
    // Each channel takes its positions on from where the one before it
    // ended. Two channels share the lanes when they start at the same
    // position, as whenever frames is a multiple of 32. Without a shape
    // the weights are zero and the same steps give plain triangular dither.
    const int lanes = frames % 32 == 0 ? 2 : 1;
    int c = 0;
    while (c < channels && c < max_channels) {
        ChannelPair pair;
        pair.first = c;
        pair.lanes = c + 1 < channels && c + 1 < max_channels ? lanes : 1;
        for (int l = 0; l < pair.lanes; ++l) {
            const auto channel = static_cast<std::size_t>(c + l);
            pair.values[l] = values[channel];
            pair.noise[l] = noise.data() + channel * frame_count;
            pair.quantised[l] = quantised[channel];
        }
        const int start_position = static_cast<int>((static_cast<std::size_t>(c) * frame_count) % 32);
        shaped_block(state, pair, frames, start_position);
        c += pair.lanes;
    }
    // Channels the state has no histories for are only rounded.
    for (; c < channels; ++c) {
        const auto channel = static_cast<std::size_t>(c);
        for (int i = 0; i < frames; ++i) quantised[channel][i] = nearest(values[channel][i] + state.offset);
    }
}

void dither_quantize_block(DitherState& state, std::span<double* const> values, int frames,
                           bool dither, int shape, std::span<double> noise,
                           std::span<int64_t* const> quantised) {
    const int channels = static_cast<int>(values.size());
    const size_t count = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    if (!dither_noise_drawn_ahead(dither, shape) || noise.size() < count) {
        int position = 0;
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < frames; ++i) {
                if (position > 31) position = 0;
                quantised[c][i] = dither_quantize(state, c, position, values[c][i], dither, shape);
                ++position;
            }
        }
        return;
    }
    // The generator's values in the order the sample-by-sample calls draw
    // them: all of channel 0, then all of channel 1, and so on.
    dither_draw_noise(state, noise.subspan(0, count));
    dither_quantize_drawn_block(state, values, frames, shape, noise.subspan(0, count), quantised);
}

#include "output/dither.h"

#include <algorithm>
#include <array>
#include <cmath>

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

}  // namespace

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
    // The state keeps two channels; any further channel is only rounded.
    if (!dither || channel < 0 || channel > 1) return nearest(value + state.offset);

    if (shape == 0) {
        double r = dither_noise_uniform(state, state.amplitude);
        // The difference of successive uniform values: triangular and high-passed.
        double noise = r - static_cast<double>(state.last_uniform_noise[channel]);
        int64_t q = nearest(value + state.offset + noise) & state.mask;
        state.last_uniform_noise[channel] = static_cast<int32_t>(r);
        return q;
    }

    position &= 31;
    const float* weights = state.coefficients + position;
    int newest = (15 - position) & 15;

    float* dither_history = state.dither_history[channel];
    float* error_history = state.error_history[channel];

    // Both sums read the rings before this sample's entries are stored, so
    // they are independent and can run side by side.
    const float dither_feedback = dot16(dither_history, weights);
    const float fed_back_error = dot16(error_history, weights);

    double r = dither_noise_triangular(state, state.amplitude);
    float shaped_dither = static_cast<float>(r - static_cast<double>(dither_feedback));
    dither_history[newest] = shaped_dither;

    double v = value + static_cast<double>(shaped_dither);
    int64_t q = nearest(v + static_cast<double>(fed_back_error) + state.offset) & state.mask;
    error_history[newest] = static_cast<float>(v - static_cast<double>(q));
    return q;
}

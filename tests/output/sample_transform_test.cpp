// The per-sample steps of the apply pass before the quantiser, against a
// plain one-sample-at-a-time reference: DC removal and scale, the limiter,
// then the float clamp, the rounding to the output's range, or the
// quantiser's scale. Plain rounding runs two samples at a time, so every
// value is tried in both lanes and in the one-at-a-time tail.
#include "output/sample_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "output/dither.h"

namespace {

constexpr double full_scale = 2147483648.0;  // 2^31

double soft_limit(double x) {
    if (x < -0.5) return 0.5 * std::tanh(2.0 * (x + 0.5)) - 0.5;
    if (x > 0.5) return 0.5 * std::tanh(2.0 * (x - 0.5)) + 0.5;
    return x;
}

// The formats the apply pass writes.
std::vector<SampleFormatRow> output_formats() {
    std::vector<SampleFormatRow> rows;
    for (const SampleFormatRow& row : sample_formats)
        if (can_write(row.format)) rows.push_back(row);
    return rows;
}

// offset is the quantiser's (DitherState::offset after dither_init for the output's bits).
double reference_sample(const SampleTransform& t, int channel, double in, double offset) {
    const SampleFormatRow& format = format_row(t.format);
    double x = (in - t.dc_offset[static_cast<size_t>(channel)]) * t.scale;
    if (t.limiter) x = soft_limit(x);
    if (format.coding == SampleCoding::ieee_float) {
        if (std::isnan(x)) return 0.0;
        return x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x;
    }
    double y = x * full_scale;
    if (std::isnan(y)) y = 0.0;
    y = std::fmax(std::fmin(y, 2.0 * full_scale), -2.0 * full_scale);
    if (t.dither) return y;
    int64_t v = static_cast<int64_t>(std::nearbyint(y + offset));  // ties to even
    v >>= format.shift;
    if (v < format.clamp_low) v = format.clamp_low;
    if (v > format.clamp_high) v = format.clamp_high;
    return static_cast<double>(v);
}

// Float output keeps the sign of zero into the file; elsewhere only the value counts.
bool same_result(double got, double expected, bool is_float) {
    if (is_float) return std::memcmp(&got, &expected, sizeof got) == 0;
    return got == expected;
}

std::vector<double> edge_values() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double smallest_normal = std::numeric_limits<double>::min();
    constexpr double largest = std::numeric_limits<double>::max();
    std::vector<double> values = {
        0.0, -0.0, std::nan(""), -std::nan(""), inf, -inf,
        tiny, -tiny, smallest_normal / 3.0, -smallest_normal, 1e-300, -1e-300,
        1e300, -1e300, largest, -largest,
        // Around full scale, twice full scale and beyond.
        1.0, -1.0, 1.0 - std::ldexp(1.0, -31), 1.0 - std::ldexp(1.0, -32), 1.0 + std::ldexp(1.0, -31),
        -1.0 + std::ldexp(1.0, -31), -1.0 - std::ldexp(1.0, -31), 1.5, -1.5,
        2.0, -2.0, 2.0 - std::ldexp(1.0, -30), -2.0 + std::ldexp(1.0, -30),
        2.0 + std::ldexp(1.0, -30), -2.0 - std::ldexp(1.0, -30), 3.0, -3.0, 1e9, -1e9,
    };
    // Exact ties of the rounding for every output's shift (after its offset),
    // next to the steps the shift makes and at the ends of the range, and
    // values a hair to either side of them.
    for (const int shift : {0, 8, 16, 24}) {
        const double offset = 0.5 * (std::ldexp(1.0, shift) - 1.0);
        const double steps = std::ldexp(1.0, 31 - shift);
        for (const double k : {-steps - 1.0, -steps, -steps + 1.0, -3.0, -1.0, 0.0, 1.0, 2.0,
                               steps - 2.0, steps - 1.0, steps, 2.0 * steps})
            for (const double e : {-2.0, -1.0, 0.0, 1.0}) {
                const double tie = k * std::ldexp(1.0, shift) + e + 0.5 - offset;
                for (const double hair : {0.0, -1.0 / 1024, 1.0 / 1024})
                    values.push_back((tie + hair) / full_scale);
            }
    }
    return values;
}

std::vector<double> random_values() {
    std::vector<double> values;
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 1500; ++i) values.push_back(static_cast<double>(next() >> 11) / 0x1p53 * 5.0 - 2.5);
    // What 16- and 24-bit readers deliver.
    for (int i = 0; i < 1000; ++i) values.push_back(static_cast<double>(static_cast<int16_t>(next())) / 32768.0);
    for (int i = 0; i < 1000; ++i)
        values.push_back(static_cast<double>(static_cast<int32_t>(next()) >> 8) / 8388608.0);
    return values;
}

struct Setting {
    const char* name;
    double dc[2];
    double scale;
};

constexpr Setting settings[] = {
    {"unscaled", {0.0, 0.0}, 1.0},
    {"doubled", {0.0, 0.0}, 2.0},
    {"halved", {0.0, 0.0}, 0.5},
    {"DC and scale", {0.001, -0.02}, 0.7071067811865476},
    {"small DC and large scale", {-1e-5, 3e-4}, 3.98},
};

// Which part of the value table goes through one call: both parities of
// start and length, and a single value.
struct Layout {
    size_t start;
    size_t trim;  // values left out at the end
};

constexpr Layout layouts[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

TEST(PrepareSamples, EqualsTheScalarReferenceForEveryOutputAndSetting) {
    std::vector<double> values = edge_values();
    const std::vector<double> more = random_values();
    values.insert(values.end(), more.begin(), more.end());
    if (values.size() % 2 == 1) values.push_back(0.25);
    constexpr double untouched = 12345.678;

    for (const SampleFormatRow& format : output_formats())
        for (const bool dither : {false, true})
            for (const bool limiter : {false, true})
                for (const Setting& setting : settings)
                    // Every channel its own offset, so that taking another
                    // channel's shows; the last channel the transform keeps among them.
                    for (const int channel : {0, 1, 5, max_channels - 1}) {
                        SampleTransform transform;
                        for (int c = 0; c < max_channels; ++c)
                            transform.dc_offset[static_cast<size_t>(c)] = setting.dc[c % 2] * (1.0 + c / 16.0);
                        transform.scale = setting.scale;
                        transform.limiter = limiter;
                        transform.format = format.format;
                        transform.dither = dither;
                        transform.noise_shape = dither ? 2 : 0;
                        DitherState state;
                        dither_init(state, format.bits_per_sample, transform.noise_shape);
                        const std::string what = "format " + std::to_string(static_cast<int>(format.format)) +
                                                 (dither ? ", dither" : "") + (limiter ? ", limiter" : "") +
                                                 ", " + setting.name + ", channel " + std::to_string(channel);
                        std::vector<double> expected;
                        for (double v : values) expected.push_back(reference_sample(transform, channel, v, state.offset));

                        for (const Layout& layout : layouts)
                            for (const bool in_place : {false, true}) {
                                const size_t count = values.size() - layout.start - layout.trim;
                                std::vector<double> in = values;
                                std::vector<double> separate(values.size(), untouched);
                                std::vector<double>& out = in_place ? in : separate;
                                prepare_samples(transform, channel, in.data() + layout.start,
                                                out.data() + layout.start, static_cast<int>(count), state.offset);
                                int reported = 0;
                                for (size_t i = layout.start; i < layout.start + count && reported < 5; ++i) {
                                    if (!same_result(out[i], expected[i], is_float(format.format))) {
                                        ADD_FAILURE() << what << (in_place ? ", in place" : "")
                                                      << ": input " << values[i] << " (index " << i
                                                      << ") gave " << out[i] << ", expected " << expected[i];
                                        ++reported;
                                    }
                                }
                                if (!in_place) {
                                    EXPECT_EQ(std::memcmp(in.data(), values.data(), values.size() * sizeof(double)), 0)
                                        << what << ": the input changed";
                                    if (layout.start > 0) {
                                        EXPECT_EQ(separate[0], untouched) << what;
                                    }
                                    if (layout.trim > 0) {
                                        EXPECT_EQ(separate.back(), untouched) << what;
                                    }
                                }
                                if (reported > 0) return;
                            }
                    }
}

TEST(PrepareSamples, ShortCallsGiveWhatOneLongCallGives) {
    // One and two values, where the pair loop runs once or not at all.
    const std::vector<double> values = {0.5 + 0.5 / full_scale, -0.75, std::nan("")};
    for (const SampleFormatRow& format : output_formats()) {
        SampleTransform transform;
        transform.format = format.format;
        transform.scale = 1.3;
        DitherState state;
        dither_init(state, format.bits_per_sample, 0);
        for (size_t count = 0; count <= values.size(); ++count) {
            std::vector<double> out(values.size(), 7.0);
            prepare_samples(transform, 0, values.data(), out.data(), static_cast<int>(count), state.offset);
            for (size_t i = 0; i < values.size(); ++i) {
                const double expected = i < count ? reference_sample(transform, 0, values[i], state.offset) : 7.0;
                EXPECT_TRUE(same_result(out[i], expected, is_float(format.format)))
                    << "format " << static_cast<int>(format.format) << ", " << count << " values, index " << i;
            }
        }
    }
}

}  // namespace

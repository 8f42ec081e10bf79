// Speed of the loudness engine against a plain scalar program of the same
// equations, at 44100 Hz in blocks of 16384 frames as the analysis pass feeds
// it: music-like and silent input, two channels and one. Each benchmark
// reports the time per frame and, as a check that both do the same work, the
// track gain of what it fed (gain_db). The 8000 Hz silence is where the
// high-pass would otherwise sink into subnormal numbers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "replaygain/gain_analysis.h"
#include "replaygain/gain_filter_coefficients.h"

namespace {

constexpr std::size_t block_frames = 16384;

// The baseline: the algorithm as written, one channel and one stage at a
// time, every term of every output in the order of the equations.
struct BaselineState {
    int filter_index = 0;
    int window_length = 0;
    int fill = 0;
    double input_left[20] = {};
    double input_right[20] = {};
    double stage1_left[10 + gain_analysis_max_window] = {};
    double stage1_right[10 + gain_analysis_max_window] = {};
    double stage2_left[10 + gain_analysis_max_window] = {};
    double stage2_right[10 + gain_analysis_max_window] = {};
    double sum_left = 0.0;
    double sum_right = 0.0;
    uint32_t histogram[gain_analysis_histogram_size] = {};
};

void baseline_init(BaselineState& s, int rate) {
    for (int i = 0; i < gain_filter_row_count; ++i)
        if (equal_loudness_rows[i].sample_rate == rate) s.filter_index = i;
    s.window_length = static_cast<int>(std::ceil(rate * 0.05));
}

void baseline_equal_loudness(const double* x, double* y, std::size_t n,
                             const EqualLoudnessRow& r) {
    const double* b = r.b;
    const double* a = r.a;
    for (std::size_t i = 0; i < n; ++i, ++x, ++y) {
        y[0] = 1e-10 + b[0] * x[0] + b[1] * x[-1] + b[2] * x[-2] + b[3] * x[-3] +
               b[4] * x[-4] + b[5] * x[-5] + b[6] * x[-6] + b[7] * x[-7] + b[8] * x[-8] +
               b[9] * x[-9] + b[10] * x[-10] - a[0] * y[-1] - a[1] * y[-2] - a[2] * y[-3] -
               a[3] * y[-4] - a[4] * y[-5] - a[5] * y[-6] - a[6] * y[-7] - a[7] * y[-8] -
               a[8] * y[-9] - a[9] * y[-10];
    }
}

void baseline_high_pass(const double* y, double* z, std::size_t n, const HighPassRow& r) {
    for (std::size_t i = 0; i < n; ++i, ++y, ++z)
        z[0] = r.b0 * y[0] + r.b1 * y[-1] + r.b2 * y[-2] - r.a1 * z[-1] - r.a2 * z[-2];
}

double baseline_squares(const double* z, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += z[i] * z[i];
    return sum;
}

void baseline_feed(BaselineState& s, const double* left, const double* right,
                   std::size_t count, int channels) {
    if (channels == 1) right = left;
    const EqualLoudnessRow& el = equal_loudness_rows[s.filter_index];
    const HighPassRow& hp = high_pass_rows[s.filter_index];
    const std::size_t head = std::min<std::size_t>(count, 10);
    std::memcpy(s.input_left + 10, left, head * sizeof(double));
    std::memcpy(s.input_right + 10, right, head * sizeof(double));

    std::size_t pos = 0;
    while (pos < count) {
        std::size_t n = std::min(static_cast<std::size_t>(s.window_length - s.fill), count - pos);
        const double* xl = left + pos;
        const double* xr = right + pos;
        if (pos < 10) {
            xl = s.input_left + 10 + pos;
            xr = s.input_right + 10 + pos;
            n = std::min(n, 10 - pos);
        }
        const std::size_t at = 10 + static_cast<std::size_t>(s.fill);
        baseline_equal_loudness(xl, s.stage1_left + at, n, el);
        baseline_equal_loudness(xr, s.stage1_right + at, n, el);
        baseline_high_pass(s.stage1_left + at, s.stage2_left + at, n, hp);
        baseline_high_pass(s.stage1_right + at, s.stage2_right + at, n, hp);
        s.sum_left += baseline_squares(s.stage2_left + at, n);
        s.sum_right += baseline_squares(s.stage2_right + at, n);
        s.fill += static_cast<int>(n);
        pos += n;
        if (s.fill == s.window_length) {
            const double m = (s.sum_left + s.sum_right) / s.window_length * 0.5 + 1e-37;
            const double steps = 1000.0 * std::log10(m);
            const int v = steps > 0.0 ? std::min(static_cast<int>(steps), 11999) : 0;
            ++s.histogram[v];
            s.sum_left = s.sum_right = 0.0;
            const auto wl = static_cast<std::size_t>(s.window_length);
            std::memmove(s.stage1_left, s.stage1_left + wl, 10 * sizeof(double));
            std::memmove(s.stage1_right, s.stage1_right + wl, 10 * sizeof(double));
            std::memmove(s.stage2_left, s.stage2_left + wl, 10 * sizeof(double));
            std::memmove(s.stage2_right, s.stage2_right + wl, 10 * sizeof(double));
            s.fill = 0;
        }
    }

    if (count >= 10) {
        std::memcpy(s.input_left, left + count - 10, 10 * sizeof(double));
        std::memcpy(s.input_right, right + count - 10, 10 * sizeof(double));
    } else {
        std::memmove(s.input_left, s.input_left + count, 10 * sizeof(double));
        std::memmove(s.input_right, s.input_right + count, 10 * sizeof(double));
    }
}

double baseline_track_result(const BaselineState& s) {
    uint64_t windows = 0;
    for (uint32_t c : s.histogram) windows += c;
    if (windows == 0) return gain_analysis_no_result;
    auto upper = static_cast<int64_t>(std::ceil(static_cast<double>(windows) * (1.0 - 0.95)));
    int i = 11999;
    for (; i > 0; --i) {
        upper -= s.histogram[i];
        if (upper <= 0) break;
    }
    return 64.82 - i / 100.0;
}

enum class Signal { music, silence };

// Music-like: a few tones under noise, on the 16-bit scale, the channels
// different.
std::vector<double> make_channel(Signal signal, int channel, int rate) {
    std::vector<double> samples(block_frames, 0.0);
    if (signal == Signal::silence) return samples;
    uint32_t seed = 12345u + static_cast<uint32_t>(channel);
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < block_frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        const double t = static_cast<double>(i) / rate;
        const double tones = 0.3 * std::sin(2 * pi * (220.0 + 10 * channel) * t) +
                             0.2 * std::sin(2 * pi * 1250.0 * t) +
                             0.1 * std::sin(2 * pi * 5100.0 * t);
        samples[i] = 32767.0 * (0.6 * tones + 0.1 * white);
    }
    return samples;
}

void report(benchmark::State& bench, double gain) {
    bench.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(block_frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench.counters["gain_db"] = gain;
}

void engine(benchmark::State& bench, Signal signal, int channels, int rate = 44100) {
    const std::vector<double> left = make_channel(signal, 0, rate);
    const std::vector<double> right = make_channel(signal, 1, rate);
    auto state = std::make_unique<GainAnalysisState>();
    gain_analysis_init(*state, rate);
    for (auto _ : bench) {
        gain_analysis_feed(*state, left.data(), right.data(), block_frames, channels);
        benchmark::ClobberMemory();
    }
    report(bench, gain_analysis_track_result(*state));
}

void baseline(benchmark::State& bench, Signal signal, int channels, int rate = 44100) {
    const std::vector<double> left = make_channel(signal, 0, rate);
    const std::vector<double> right = make_channel(signal, 1, rate);
    auto state = std::make_unique<BaselineState>();
    baseline_init(*state, rate);
    for (auto _ : bench) {
        baseline_feed(*state, left.data(), right.data(), block_frames, channels);
        benchmark::ClobberMemory();
    }
    report(bench, baseline_track_result(*state));
}

void BM_stereo_engine(benchmark::State& s) { engine(s, Signal::music, 2); }
void BM_stereo_baseline(benchmark::State& s) { baseline(s, Signal::music, 2); }
void BM_mono_engine(benchmark::State& s) { engine(s, Signal::music, 1); }
void BM_mono_baseline(benchmark::State& s) { baseline(s, Signal::music, 1); }
void BM_silent_stereo_engine(benchmark::State& s) { engine(s, Signal::silence, 2); }
void BM_silent_stereo_baseline(benchmark::State& s) { baseline(s, Signal::silence, 2); }
void BM_silent_mono_engine(benchmark::State& s) { engine(s, Signal::silence, 1); }
void BM_silent_mono_baseline(benchmark::State& s) { baseline(s, Signal::silence, 1); }
void BM_8000_stereo_engine(benchmark::State& s) { engine(s, Signal::music, 2, 8000); }
void BM_8000_silent_stereo_engine(benchmark::State& s) { engine(s, Signal::silence, 2, 8000); }
void BM_8000_silent_stereo_baseline(benchmark::State& s) { baseline(s, Signal::silence, 2, 8000); }

}  // namespace

BENCHMARK(BM_stereo_engine);
BENCHMARK(BM_stereo_baseline);
BENCHMARK(BM_mono_engine);
BENCHMARK(BM_mono_baseline);
BENCHMARK(BM_silent_stereo_engine);
BENCHMARK(BM_silent_stereo_baseline);
BENCHMARK(BM_silent_mono_engine);
BENCHMARK(BM_silent_mono_baseline);
BENCHMARK(BM_8000_stereo_engine);
BENCHMARK(BM_8000_silent_stereo_engine);
BENCHMARK(BM_8000_silent_stereo_baseline);

BENCHMARK_MAIN();

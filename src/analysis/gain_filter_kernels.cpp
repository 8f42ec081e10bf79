// Why the loops are shaped as they are: only the a-terms on a filter's own
// past outputs are serial in time. So the feed-forward sums f[t] of a chunk
// are computed first, as independent work; the recursion then only subtracts
// the feedback terms, the newest one last so that the chain from one output
// to the next is a single multiply and subtract; and the high-pass runs a few
// samples behind the equal-loudness filter in the same loop, so that the two
// recursions overlap instead of adding up. Two channels share one SSE2
// register (lane 0 left, lane 1 right), which halves the instructions; one
// channel is filtered once, in scalar doubles, with the feed-forward sums of
// two consecutive samples computed in one register.
#include "analysis/gain_filter_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

namespace {

// Frames filtered per pass over the local buffers (stack, no allocation).
constexpr std::size_t chunk_frames = 512;
// How many samples the high-pass trails the equal-loudness filter.
constexpr std::size_t high_pass_lag = 4;

// The expressions in the header, for any element type that has the four
// arithmetic operations of IEEE double (one double, or two in a register).
template <typename T>
struct Filters {
    T b[11];
    T a[10];
    T hb0, hb1, hb2, ha1, ha2;
};

// Two doubles in one register, with the operators the equations need.
struct Lanes {
    __m128d v;
};
inline Lanes operator+(Lanes p, Lanes q) { return {_mm_add_pd(p.v, q.v)}; }
inline Lanes operator-(Lanes p, Lanes q) { return {_mm_sub_pd(p.v, q.v)}; }
inline Lanes operator*(Lanes p, Lanes q) { return {_mm_mul_pd(p.v, q.v)}; }
inline Lanes both(double value) { return {_mm_set1_pd(value)}; }
inline Lanes lanes_of(double low, double high) { return {_mm_set_pd(high, low)}; }
inline Lanes load_lanes(const double* at) { return {_mm_loadu_pd(at)}; }
inline void store_lanes(double* at, Lanes p) { _mm_storeu_pd(at, p.v); }
inline double low_lane(Lanes p) { return _mm_cvtsd_f64(p.v); }
inline double high_lane(Lanes p) { return _mm_cvtsd_f64(_mm_unpackhi_pd(p.v, p.v)); }

template <typename T, typename Splat>
Filters<T> make_filters(const EqualLoudnessRow& el, const HighPassRow& hp, Splat splat) {
    Filters<T> f{};
    for (int k = 0; k < 11; ++k) f.b[k] = splat(el.b[k]);
    for (int k = 0; k < 10; ++k) f.a[k] = splat(el.a[k]);
    f.hb0 = splat(hp.b0);
    f.hb1 = splat(hp.b1);
    f.hb2 = splat(hp.b2);
    f.ha1 = splat(hp.a1);
    f.ha2 = splat(hp.a2);
    return f;
}

// x points at x[t-10]; the terms are added from b0 x[t] on.
template <typename T>
inline T feed_forward(const Filters<T>& f, const T* x, T bias) {
    T sum = bias + f.b[0] * x[10];
    for (int k = 1; k < 11; ++k) sum = sum + f.b[k] * x[10 - k];
    return sum;
}

// One pass of both recursions over n samples. x holds 10 history entries and
// then the n inputs; y holds 10 history outputs and receives the n new ones
// from index 10 on; feed holds f[t] of the n samples. z1 and z2 carry the
// high-pass state from pass to pass; add_square takes each z[t] in turn.
template <typename T, typename AddSquare>
inline void run_recursions(const Filters<T>& f, const T* feed, T* y, std::size_t n, T& z1,
                           T& z2, AddSquare add_square) {
    T y1 = y[9];
    T y2 = y[8];
    auto equal_loudness = [&](std::size_t j) {
        const T* past = y + j;   // past[10 - k] is y[t-k]
        T out = feed[j] - f.a[9] * past[0];
        for (int k = 9; k >= 3; --k) out = out - f.a[k - 1] * past[10 - k];
        out = out - f.a[1] * y2;
        out = out - f.a[0] * y1;
        y[10 + j] = out;
        y2 = y1;
        y1 = out;
    };
    auto high_pass = [&](std::size_t j) {
        T in = f.hb0 * y[10 + j] + f.hb1 * y[9 + j] + f.hb2 * y[8 + j];
        T out = in - f.ha2 * z2;
        out = out - f.ha1 * z1;
        z2 = z1;
        z1 = out;
        add_square(out);
    };
    const std::size_t lag = std::min(n, high_pass_lag);
    for (std::size_t j = 0; j < lag; ++j) equal_loudness(j);
    for (std::size_t j = lag; j < n; ++j) {
        equal_loudness(j);
        high_pass(j - lag);
    }
    for (std::size_t j = n - lag; j < n; ++j) high_pass(j);
}

}  // namespace

void filter_two_channels(const EqualLoudnessRow& equal_loudness, const HighPassRow& high_pass,
                         GainFilterHistory& left, GainFilterHistory& right,
                         std::span<const double> left_samples,
                         std::span<const double> right_samples, double& sum_left,
                         double& sum_right) {
    const Filters<Lanes> f = make_filters<Lanes>(equal_loudness, high_pass, both);
    const Lanes bias = both(1e-10);
    Lanes x[10 + chunk_frames];
    Lanes y[10 + chunk_frames];
    Lanes feed[chunk_frames];
    for (int k = 0; k < 10; ++k) {
        x[k] = lanes_of(left.input[k], right.input[k]);
        y[k] = lanes_of(left.stage1[k], right.stage1[k]);
    }
    Lanes z2 = lanes_of(left.stage2[0], right.stage2[0]);
    Lanes z1 = lanes_of(left.stage2[1], right.stage2[1]);
    Lanes sum = lanes_of(sum_left, sum_right);

    const std::size_t count = left_samples.size();
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunk_frames, count - done);
        for (std::size_t j = 0; j < n; ++j)
            x[10 + j] = lanes_of(left_samples[done + j], right_samples[done + j]);
        for (std::size_t j = 0; j < n; ++j) feed[j] = feed_forward(f, x + j, bias);
        run_recursions(f, feed, y, n, z1, z2, [&sum](Lanes z) { sum = sum + z * z; });
        std::copy(x + n, x + n + 10, x);
        std::copy(y + n, y + n + 10, y);
        done += n;
    }

    for (int k = 0; k < 10; ++k) {
        left.input[k] = low_lane(x[k]);
        right.input[k] = high_lane(x[k]);
        left.stage1[k] = low_lane(y[k]);
        right.stage1[k] = high_lane(y[k]);
    }
    left.stage2[0] = low_lane(z2);
    right.stage2[0] = high_lane(z2);
    left.stage2[1] = low_lane(z1);
    right.stage2[1] = high_lane(z1);
    sum_left = low_lane(sum);
    sum_right = high_lane(sum);
}

void filter_one_channel(const EqualLoudnessRow& equal_loudness, const HighPassRow& high_pass,
                        GainFilterHistory& history, std::span<const double> samples,
                        double& sum_left, double& sum_right) {
    const Filters<double> f = make_filters<double>(equal_loudness, high_pass,
                                                   [](double v) { return v; });
    const Filters<Lanes> pairs = make_filters<Lanes>(equal_loudness, high_pass, both);
    const Lanes bias_pair = both(1e-10);
    double x[10 + chunk_frames];
    double y[10 + chunk_frames];
    double feed[chunk_frames];
    std::copy(history.input, history.input + 10, x);
    std::copy(history.stage1, history.stage1 + 10, y);
    double z2 = history.stage2[0];
    double z1 = history.stage2[1];
    // Each square goes into both sums, in the order a two-channel feed adds it.
    Lanes sums = lanes_of(sum_left, sum_right);

    const std::size_t count = samples.size();
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunk_frames, count - done);
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(done),
                  samples.begin() + static_cast<std::ptrdiff_t>(done + n), x + 10);
        std::size_t j = 0;
        for (; j + 2 <= n; j += 2) {
            Lanes xs[11];
            for (int k = 0; k < 11; ++k) xs[k] = load_lanes(x + j + k);
            store_lanes(feed + j, feed_forward(pairs, xs, bias_pair));
        }
        if (j < n) feed[j] = feed_forward(f, x + j, 1e-10);
        run_recursions(f, feed, y, n, z1, z2, [&sums](double z) { sums = sums + both(z * z); });
        std::copy(x + n, x + n + 10, x);
        std::copy(y + n, y + n + 10, y);
        done += n;
    }

    std::copy(x, x + 10, history.input);
    std::copy(y, y + 10, history.stage1);
    history.stage2[0] = z2;
    history.stage2[1] = z1;
    sum_left = low_lane(sums);
    sum_right = high_lane(sums);
}

// Why the loops are shaped as they are. Only the a-terms on a filter's own
// past outputs are serial in time, so the feed-forward sums f[t] of a chunk
// are computed first, as independent work with no chain between samples.
// The recursion adds the feedback terms with the newest ones last, so that
// the chain from one output to the next is one multiply and one subtract,
// and the high-pass runs a few samples behind the equal-loudness filter in
// the same loop, so that the two recursions overlap instead of adding up.
// Sums of many terms are shallow trees rather than one long chain, which
// keeps fewer operations waiting on each other.
//
// Two channels share one SSE2 register (lane 0 left, lane 1 right), which
// halves the instructions. One channel is filtered once, two consecutive
// samples per step: the terms of both outputs on y[t-4] and older are known
// when the step starts and go into one register; only the three newest
// terms of each output are done one double at a time.
#include "replaygain/gain_filter_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

#include "simd/double_lanes.h"

namespace {

// Frames per pass over the local buffers (on the stack: nothing allocated).
constexpr std::size_t chunk_frames = 512;
// How many samples the two-channel high-pass trails the equal-loudness filter.
constexpr std::size_t high_pass_lag = 4;


// The coefficients, each as one double or as the same double in both lanes.
template <typename T>
struct Filters {
    T b[11];   // b[k] is b_k
    T a[10];   // a[k - 1] is a_k
    T hb0, hb1, hb2, ha1, ha2;
};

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

// The five functions below are the only places where terms are added, for
// one double and for two lanes alike: this grouping is the engine's
// arithmetic, the same in every kernel.

// f[t]; x[10 - k] is x[t-k].
template <typename T>
inline T feed_forward(const Filters<T>& f, const T* x, T bias) {
    const T s0 = (bias + f.b[0] * x[10]) + (f.b[1] * x[9] + f.b[2] * x[8]);
    const T s1 = (f.b[3] * x[7] + f.b[4] * x[6]) + (f.b[5] * x[5] + f.b[6] * x[4]);
    const T s2 = (f.b[7] * x[3] + f.b[8] * x[2]) + (f.b[9] * x[1] + f.b[10] * x[0]);
    return s0 + (s1 + s2);
}

// f[t] less the terms on y[t-4] .. y[t-10]; past[10 - k] is y[t-k].
template <typename T>
inline T equal_loudness_early(const Filters<T>& f, T feed, const T* past) {
    const T oldest = (f.a[4] * past[5] + f.a[5] * past[4]) +
                     ((f.a[6] * past[3] + f.a[7] * past[2]) +
                      (f.a[8] * past[1] + f.a[9] * past[0]));
    return feed - (f.a[3] * past[6] + oldest);
}

// y[t] from the above and y[t-3], y[t-2], y[t-1].
template <typename T>
inline T equal_loudness_output(const Filters<T>& f, T early, T y3, T y2, T y1) {
    return ((early - f.a[2] * y3) - f.a[1] * y2) - f.a[0] * y1;
}

// g[t], the high-pass feed-forward sum, from y[t], y[t-1], y[t-2].
template <typename T>
inline T high_pass_input(const Filters<T>& f, T y0, T y1, T y2) {
    return (f.hb0 * y0 + f.hb1 * y1) + f.hb2 * y2;
}

// z[t] from g[t], z[t-2] and z[t-1].
template <typename T>
inline T high_pass_output(const Filters<T>& f, T g, T z2, T z1) {
    return (g - f.ha2 * z2) - f.ha1 * z1;
}

// Both recursions over the n frames of one chunk. y holds 10 history outputs
// of the equal-loudness filter and receives the n new ones from index 10 on;
// z1 and z2 are the last two high-pass outputs.
inline void two_channel_recursions(const Filters<Lanes>& f, const Lanes* feed, Lanes* y,
                                   std::size_t n, Lanes& z1_io, Lanes& z2_io, Lanes& sums_io) {
    Lanes y1 = y[9];
    Lanes y2 = y[8];
    Lanes y3 = y[7];
    Lanes z1 = z1_io;
    Lanes z2 = z2_io;
    Lanes sums = sums_io;   // a local, so that it stays in a register
    auto equal_loudness = [&](std::size_t j) {
        const Lanes v = equal_loudness_output(f, equal_loudness_early(f, feed[j], y + j), y3, y2, y1);
        y[10 + j] = v;
        y3 = y2;
        y2 = y1;
        y1 = v;
    };
    auto high_pass = [&](std::size_t j) {
        const Lanes z = high_pass_output(f, high_pass_input(f, y[10 + j], y[9 + j], y[8 + j]), z2, z1);
        z2 = z1;
        z1 = z;
        sums = sums + z * z;
    };
    const std::size_t lag = std::min(n, high_pass_lag);
    for (std::size_t j = 0; j < lag; ++j) equal_loudness(j);
    for (std::size_t j = lag; j < n; ++j) {
        equal_loudness(j);
        high_pass(j - lag);
    }
    for (std::size_t j = n - lag; j < n; ++j) high_pass(j);
    z1_io = z1;
    z2_io = z2;
    sums_io = sums;
}

// The one-channel high-pass state; each square goes into both sums, in the
// order a two-channel feed of the same samples adds it.
struct OneChannelHighPass {
    double z1, z2;
    Lanes sums;   // (left sum, right sum)
};

inline OneChannelHighPass high_pass_step(const Filters<double>& f, OneChannelHighPass s,
                                         double g) {
    const double z = high_pass_output(f, g, s.z2, s.z1);
    return {z, s.z1, s.sums + both(z * z)};
}

// The high-pass of outputs i - 2 and i - 1 (one pair behind the
// equal-loudness filter); at points at pairs[i].
inline OneChannelHighPass high_pass_pair(const Filters<double>& f, const Filters<Lanes>& f2,
                                         const Lanes* at, OneChannelHighPass s) {
    const Lanes g = high_pass_input(f2, at[-2], at[-3], at[-4]);
    s = high_pass_step(f, s, low_lane(g));
    return high_pass_step(f, s, high_lane(g));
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
    Lanes sums = lanes_of(sum_left, sum_right);

    const std::size_t count = left_samples.size();
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunk_frames, count - done);
        for (std::size_t j = 0; j < n; ++j)
            x[10 + j] = lanes_of(left_samples[done + j], right_samples[done + j]);
        for (std::size_t j = 0; j < n; ++j) feed[j] = feed_forward(f, x + j, bias);
        two_channel_recursions(f, feed, y, n, z1, z2, sums);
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
    sum_left = low_lane(sums);
    sum_right = high_lane(sums);
}

void filter_one_channel(const EqualLoudnessRow& equal_loudness, const HighPassRow& high_pass,
                        GainFilterHistory& history, std::span<const double> samples,
                        double& sum_left, double& sum_right) {
    const Filters<double> f =
        make_filters<double>(equal_loudness, high_pass, [](double v) { return v; });
    const Filters<Lanes> f2 = make_filters<Lanes>(equal_loudness, high_pass, both);
    const Lanes bias2 = both(1e-10);
    double x[10 + chunk_frames];
    alignas(16) double feed[chunk_frames];
    // pairs[i] = (y[i], y[i+1]), so that the older outputs of two consecutive
    // samples load as one register; only the low lane of the newest is valid.
    Lanes pairs[10 + chunk_frames];
    std::copy(history.input, history.input + 10, x);
    for (int k = 0; k < 10; ++k)
        pairs[k] = lanes_of(history.stage1[k], k < 9 ? history.stage1[k + 1] : 0.0);
    OneChannelHighPass hp{history.stage2[1], history.stage2[0], lanes_of(sum_left, sum_right)};

    const std::size_t count = samples.size();
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunk_frames, count - done);
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(done),
                  samples.begin() + static_cast<std::ptrdiff_t>(done + n), x + 10);
        std::size_t j = 0;
        for (; j + 2 <= n; j += 2) {
            Lanes xs[11];
            for (int k = 0; k < 11; ++k) xs[k] = load_lanes(x + j + k);
            store_lanes(feed + j, feed_forward(f2, xs, bias2));
        }
        if (j < n) feed[j] = feed_forward(f, x + j, 1e-10);

        double y1 = low_lane(pairs[9]);
        double y2 = low_lane(pairs[8]);
        double y3 = low_lane(pairs[7]);
        const std::size_t end = 10 + n;   // buffer index past the chunk's last sample
        // Outputs i (lane 0) and i + 1 (lane 1).
        auto equal_loudness_pair = [&](std::size_t i) {
            const Lanes early = equal_loudness_early(f2, load_lanes(feed + (i - 10)), pairs + (i - 10));
            const double first = equal_loudness_output(f, low_lane(early), y3, y2, y1);
            const double second = equal_loudness_output(f, high_lane(early), y2, y1, first);
            pairs[i - 1] = lanes_of(y1, first);
            pairs[i] = lanes_of(first, second);
            y3 = y1;
            y2 = first;
            y1 = second;
        };
        std::size_t i = 10;
        if (i + 2 <= end) {
            equal_loudness_pair(i);
            i += 2;
        }
        for (; i + 2 <= end; i += 2) {
            equal_loudness_pair(i);
            hp = high_pass_pair(f, f2, pairs + i, hp);
        }
        if (i > 10) hp = high_pass_pair(f, f2, pairs + i, hp);
        if (i < end) {
            double past[7];
            for (int k = 0; k < 7; ++k) past[k] = low_lane(pairs[i - 10 + k]);
            const double last = equal_loudness_output(
                f, equal_loudness_early(f, feed[i - 10], past), y3, y2, y1);
            pairs[i - 1] = lanes_of(y1, last);
            pairs[i] = lanes_of(last, 0.0);
            hp = high_pass_step(f, hp, high_pass_input(f, last, y1, y2));
        } else {
            pairs[i - 1] = lanes_of(y1, 0.0);
        }
        std::copy(x + n, x + n + 10, x);
        std::copy(pairs + n, pairs + n + 10, pairs);
        done += n;
    }

    std::copy(x, x + 10, history.input);
    for (int k = 0; k < 10; ++k) history.stage1[k] = low_lane(pairs[k]);
    history.stage2[0] = hp.z2;
    history.stage2[1] = hp.z1;
    sum_left = low_lane(hp.sums);
    sum_right = high_lane(hp.sums);
}

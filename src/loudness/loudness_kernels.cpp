// Why the loops are shaped as they are. The only serial work is each
// biquad's recursion on its own past outputs; its newest term is subtracted
// last, so that the chain from one output to the next is one multiply and
// one subtract. The high-pass has no recursion on the shelf, so the two run
// overlapped. The high-pass numerator 1, -2, 1 needs no multiplications.
// Two channels share one SSE2 register (lane 0 left, lane 1 right), which
// halves the instructions and does in each lane exactly what the one-channel
// loop does.
//
// The true-peak scan works on four consecutive input samples at a time, one
// register per phase. No interpolated value can lie further outside the
// range of the 32 samples it is made of than the sum of its phase's negative
// taps times that range, so four samples whose values could not move the
// extremes found so far are passed over: most of them, once a file's
// loudest moment is behind. The extremes are the same either way, since
// only values that cannot move them are left out. Keeping the highest and
// the lowest value (not the largest absolute one) gives the true peak of the
// signal less any offset: the filter passes an offset unchanged.
#include "loudness/loudness_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

#include "simd/double_lanes.h"

namespace {


template <typename T>
struct Coefficients {
    T b0, b1, b2, a1, a2;   // shelf
    T h1, h2;               // high-pass a1, a2
};

template <typename T, typename Splat>
Coefficients<T> coefficients_of(const KWeighting& k, Splat splat) {
    return {splat(k.shelf.b0), splat(k.shelf.b1),     splat(k.shelf.b2),    splat(k.shelf.a1),
            splat(k.shelf.a2), splat(k.high_pass.a1), splat(k.high_pass.a2)};
}

template <typename T>
struct Memory {
    T x1, x2, y1, y2, z1, z2;
};

// The only place where terms are added, for one double and two lanes alike:
// this grouping is the engine's arithmetic. Returns the square of z[t].
template <typename T>
inline T weigh(const Coefficients<T>& c, Memory<T>& m, T x) {
    const T y = (((c.b0 * x + c.b1 * m.x1) + c.b2 * m.x2) - c.a2 * m.y2) - c.a1 * m.y1;
    const T z = (((y - (m.y1 + m.y1)) + m.y2) - c.h2 * m.z2) - c.h1 * m.z1;
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = y;
    m.z2 = m.z1;
    m.z1 = z;
    return z * z;
}

}  // namespace

void k_weight_one_channel(const KWeighting& weighting, KWeightingState& state,
                          std::span<const double> samples, double& sum) {
    const Coefficients<double> c = coefficients_of<double>(weighting, [](double v) { return v; });
    Memory<double> m{state.x1, state.x2, state.y1, state.y2, state.z1, state.z2};
    double s = sum;
    for (const double x : samples) s = s + weigh(c, m, x);
    state = {m.x1, m.x2, m.y1, m.y2, m.z1, m.z2};
    sum = s;
}

void k_weight_two_channels(const KWeighting& weighting, KWeightingState& left,
                           KWeightingState& right, std::span<const double> left_samples,
                           std::span<const double> right_samples, double& sum_left,
                           double& sum_right) {
    const Coefficients<Lanes> c = coefficients_of<Lanes>(weighting, both);
    Memory<Lanes> m{lanes_of(left.x1, right.x1), lanes_of(left.x2, right.x2),
                    lanes_of(left.y1, right.y1), lanes_of(left.y2, right.y2),
                    lanes_of(left.z1, right.z1), lanes_of(left.z2, right.z2)};
    Lanes s = lanes_of(sum_left, sum_right);
    const std::size_t count = left_samples.size();
    const double* l = left_samples.data();
    const double* r = right_samples.data();
    for (std::size_t i = 0; i < count; ++i)
        s = s + weigh(c, m, Lanes{_mm_loadh_pd(_mm_load_sd(l + i), r + i)});
    left = {low_lane(m.x1), low_lane(m.x2), low_lane(m.y1), low_lane(m.y2), low_lane(m.z1),
            low_lane(m.z2)};
    right = {high_lane(m.x1), high_lane(m.x2), high_lane(m.y1), high_lane(m.y2),
             high_lane(m.z1), high_lane(m.z2)};
    sum_left = low_lane(s);
    sum_right = high_lane(s);
}

namespace {

constexpr int kept = TruePeakState::kept;
// Input samples per pass over the local buffer (on the stack: nothing
// allocated); a multiple of the block of four.
constexpr std::size_t chunk_samples = 256;
// A block is first read coarsely: the samples and the short filter's
// values on a 1/4-sample grid. Between its points a signal below half the
// rate can rise above the highest of them by at most 1 - cos(pi / 8), 0.077,
// of its swing (half of highest - lowest), and the short filter reads up to
// 3 dB (0.3 of the swing) low near the top of the band. Only a block whose
// coarse reading comes within a margin of the extremes so far is read in
// full, at every 1/16.
constexpr float screen_margin = 0.2f;   // of highest - lowest of the window

// The largest (smallest) of the four values, in every lane.
inline __m128 all_max(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

inline __m128 all_min(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Whether high lies above highest or low below lowest (in any lane).
inline bool outside(__m128 high, __m128 highest, __m128 low, __m128 lowest) {
    return _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(high, highest), _mm_cmplt_ps(low, lowest))) != 0;
}

// The phases whose values a pass adds up, as (phase, mirror) pairs: phase
// 16 - p is phase p reversed, so one coefficient serves both, each with its
// own shifted inputs (phase 8 is its own mirror).
template <int... phases>
struct PhaseList {};

struct Extremes {
    __m128 highest;
    __m128 lowest;
};

// Adds the values of the listed phases for the four inputs from at (with
// at[-31] .. at[-1] before them) to the extremes.
template <int... phases>
inline void add_phases(const TruePeakBank& bank, const float* at, Extremes& e, PhaseList<phases...>) {
    __m128 sums[sizeof...(phases)] = {};
    for (int k = 0; k < true_peak_taps; ++k) {
        const __m128 x = _mm_loadu_ps(at - k);   // x[n - k] in lane n
        int i = 0;
        ((sums[i] = _mm_add_ps(sums[i], _mm_mul_ps(_mm_load_ps(bank.taps_x4[phases][k]), x)), ++i), ...);
    }
    for (const __m128 v : sums) {
        e.highest = _mm_max_ps(e.highest, v);
        e.lowest = _mm_min_ps(e.lowest, v);
    }
}

using interpolated_phases = PhaseList<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;

// The coarse reading of the four inputs from at: the samples at both ends
// (n - 16 and n - 15) and the short filter's values between them.
inline Extremes screen_values(const TruePeakBank& bank, const float* at) {
    __m128 sums[true_peak_screen_phases] = {};
    for (int j = 0; j < true_peak_screen_taps; ++j) {
        const __m128 x = _mm_loadu_ps(at - true_peak_screen_first - j);
        for (int q = 0; q < true_peak_screen_phases; ++q)
            sums[q] = _mm_add_ps(sums[q], _mm_mul_ps(_mm_load_ps(bank.screen_x4[q][j]), x));
    }
    const __m128 first = _mm_loadu_ps(at - true_peak_delay);
    const __m128 last = _mm_loadu_ps(at - true_peak_delay + 1);
    Extremes e{_mm_max_ps(first, last), _mm_min_ps(first, last)};
    for (const __m128 v : sums) {
        e.highest = _mm_max_ps(e.highest, v);
        e.lowest = _mm_min_ps(e.lowest, v);
    }
    return e;
}

// Reads the block of the four inputs from at into the extremes so far
// (the same in every lane).
inline void read_block(const TruePeakBank& bank, const float* at, Extremes& so_far) {
    __m128 window_high = _mm_loadu_ps(at);
    __m128 window_low = window_high;
    for (int back = kept; back > 0; back -= 4) {
        const __m128 x = _mm_loadu_ps(at - back);
        window_high = _mm_max_ps(window_high, x);
        window_low = _mm_min_ps(window_low, x);
    }
    window_high = all_max(window_high);
    window_low = all_min(window_low);
    const __m128 swing = _mm_sub_ps(window_high, window_low);
    // No value of the block can leave [low - reach, high + reach].
    const __m128 reach = _mm_mul_ps(_mm_set1_ps(bank.negative_sum), swing);
    if (!outside(_mm_add_ps(window_high, reach), so_far.highest, _mm_sub_ps(window_low, reach), so_far.lowest))
        return;

    const Extremes coarse = screen_values(bank, at);
    const __m128 margin = _mm_mul_ps(_mm_set1_ps(screen_margin), swing);
    const bool near = outside(_mm_add_ps(all_max(coarse.highest), margin), so_far.highest,
                              _mm_sub_ps(all_min(coarse.lowest), margin), so_far.lowest);
    // The samples are exact values of the reading.
    const __m128 samples = _mm_loadu_ps(at - true_peak_delay);   // phase 0
    Extremes e{_mm_max_ps(so_far.highest, samples), _mm_min_ps(so_far.lowest, samples)};
    if (near) add_phases(bank, at, e, interpolated_phases{});
    so_far = {all_max(e.highest), all_min(e.lowest)};
}

// The value of phase p at input n of a stream whose inputs value(i) gives
// (0 before the first).
template <typename Value>
float phase_value(const TruePeakBank& bank, int p, Value value, int64_t n) {
    float sum = 0.0f;
    for (int k = 0; k < true_peak_taps; ++k) sum += bank.taps[p][k] * value(n - k);
    return sum;
}

}  // namespace

void scan_true_peak(TruePeakState& state, std::span<const double> samples) {
    const TruePeakBank& bank = true_peak_bank();
    float x[kept + 3 + chunk_samples];
    int have = kept + state.pending;
    std::copy(state.window, state.window + have, x);
    // Inputs before the first block that may be read: the first 32 are the head's.
    uint64_t next_block = state.seen - static_cast<uint64_t>(state.pending);
    Extremes so_far{_mm_set1_ps(state.highest), _mm_set1_ps(state.lowest)};
    for (std::size_t done = 0; done < samples.size();) {
        const std::size_t room = kept + 3 + chunk_samples - static_cast<std::size_t>(have);
        const std::size_t n = std::min(room, samples.size() - done);
        float* const into = x + have;
        for (std::size_t j = 0; j < n; ++j) into[j] = static_cast<float>(samples[done + j]);
        for (uint64_t index = state.seen; index < TruePeakState::head_length && index < state.seen + n; ++index)
            state.head[index] = into[index - state.seen];
        have += static_cast<int>(n);
        state.seen += n;
        done += n;
        int first = kept;
        for (; first + 4 <= have; first += 4, next_block += 4)
            if (next_block >= TruePeakState::head_length) read_block(bank, x + first, so_far);
        // Keep the inputs the next block needs, and those not yet in one.
        const int keep_from = first - kept;
        std::copy(x + keep_from, x + have, x);
        have -= keep_from;
    }
    std::copy(x, x + have, state.window);
    state.pending = have - kept;
    state.highest = _mm_cvtss_f32(so_far.highest);
    state.lowest = _mm_cvtss_f32(so_far.lowest);
}

double true_peak_less_offset(const TruePeakState& state, double offset) {
    if (state.seen == 0) return 0.0;
    const TruePeakBank& bank = true_peak_bank();
    const float dc = static_cast<float>(offset);
    float highest = state.highest - dc;
    float lowest = state.lowest - dc;
    const auto widen = [&](float v) {
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
    };
    const auto seen = static_cast<int64_t>(state.seen);
    // The head: the file starts from silence, so the inputs before it are 0,
    // not 0 less the offset.
    const int64_t head_end = std::min<int64_t>(seen, TruePeakState::head_length);
    const auto head_value = [&](int64_t i) { return i < 0 ? 0.0f : state.head[i] - dc; };
    for (int64_t n = 0; n < head_end; ++n)
        for (int p = 0; p < true_peak_phase_count; ++p) widen(phase_value(bank, p, head_value, n));
    // The inputs not yet in a block, and the last 16 samples, which no
    // phase 0 has reached.
    const int64_t window_start = seen - (kept + state.pending);
    const auto window_value = [&](int64_t i) {
        return i < 0 ? 0.0f : i < window_start ? state.head[i] - dc : state.window[i - window_start] - dc;
    };
    for (int64_t n = std::max<int64_t>(head_end, seen - state.pending); n < seen; ++n)
        for (int p = 0; p < true_peak_phase_count; ++p) widen(phase_value(bank, p, window_value, n));
    for (int64_t i = std::max<int64_t>(0, seen - true_peak_delay); i < seen; ++i) widen(window_value(i));
    return std::max(static_cast<double>(highest), -static_cast<double>(lowest));
}

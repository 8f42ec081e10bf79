#include "replaygain/gain_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "replaygain/gain_analysis_windows.h"
#include "replaygain/gain_filter_coefficients.h"
#include "replaygain/gain_filter_kernels.h"
#include "run/loudness_trace.h"

namespace {

// 1 - 0.95 in double precision, which is a little above 0.05: with 20
// windows it makes the second loudest one decide, not the loudest.
constexpr double loudest_share = 1.0 - 0.95;
static_assert(loudest_share == 0.050000000000000044);

int filter_index_of(int sample_rate) {
    for (int i = 0; i < gain_filter_row_count; ++i)
        if (equal_loudness_rows[i].sample_rate == sample_rate) return i;
    return -1;
}

void clear_histories(GainAnalysisState& state) {
    state.left_history = GainFilterHistory{};
    state.right_history = GainFilterHistory{};
}

void clear_window(GainAnalysisState& state) {
    state.window_fill = 0;
    state.sum_left = 0.0;
    state.sum_right = 0.0;
}

void clear_histogram(GainAnalysisState& state) {
    std::fill(std::begin(state.histogram), std::end(state.histogram), 0u);
}

// 100 steps per dB of 10 log10(mean square), truncated toward zero. A NaN
// (from NaN samples) counts as silence and anything out of range is clamped
// before the conversion, which would be undefined for such values.
int loudness_index(double mean_square) {
    const double steps = 1000.0 * std::log10(mean_square);
    if (!(steps > 0.0)) return 0;
    if (steps >= gain_analysis_histogram_size - 1) return gain_analysis_histogram_size - 1;
    return static_cast<int>(steps);
}

}  // namespace

// After long digital silence or a pure DC input the high-pass output decays
// into subnormal numbers and can circle there for good, where arithmetic is
// many times slower. Such a state adds nothing to any window (its squares
// are 0) and the next input of any sensible size (above about 1e-270) wipes
// it out, so it is set to zero at the end of a window. Tied to the window
// grid, this does not depend on how the stream was cut into feed calls.
void clear_subnormal_high_pass(GainFilterHistory& history) {
    constexpr double smallest_normal = std::numeric_limits<double>::min();
    if (std::fabs(history.stage2[0]) < smallest_normal &&
        std::fabs(history.stage2[1]) < smallest_normal) {
        history.stage2[0] = 0.0;
        history.stage2[1] = 0.0;
    }
}

void count_window(GainAnalysisState& state, double sum_left, double sum_right) {
    const double mean_square = (sum_left + sum_right) / state.window_length * 0.5 + 1e-37;
    ++state.histogram[loudness_index(mean_square)];
    if (state.window_trace != nullptr) trace_add(*state.window_trace, mean_square);
}

GainWindowTrace::GainWindowTrace(GainAnalysisState& state, LoudnessTrace* trace) : state_(state) {
    if (trace != nullptr && state.window_length > 0)
        trace_start(*trace, static_cast<double>(state.window_length) / state.sample_rate);
    state_.window_trace = trace;
}

GainWindowTrace::~GainWindowTrace() { state_.window_trace = nullptr; }

namespace {

void close_window(GainAnalysisState& state) {
    count_window(state, state.sum_left, state.sum_right);
    clear_window(state);
    clear_subnormal_high_pass(state.left_history);
    clear_subnormal_high_pass(state.right_history);
}

// Both channels are filtered once when they would do identical arithmetic:
// a one-channel feed whose two channel histories are the same bits (always so
// unless two-channel feeds with different channels came earlier in the track).
bool histories_equal(const GainFilterHistory& left, const GainFilterHistory& right) {
    return std::memcmp(&left, &right, sizeof left) == 0;
}

}  // namespace

int gain_analysis_init(GainAnalysisState& state, int sample_rate) {
    clear_histories(state);
    const int index = filter_index_of(sample_rate);
    if (index < 0) return 0;
    state.sample_rate = sample_rate;
    state.filter_index = index;
    state.window_length = static_cast<int>(std::ceil(sample_rate * 0.05));
    clear_window(state);
    clear_histogram(state);
    return 1;
}

int gain_analysis_feed(GainAnalysisState& state, const double* left, const double* right,
                       std::size_t count, int channels) {
    if (count == 0) return 1;
    if (channels != 1 && channels != 2) return 0;
    if (state.window_length == 0) return 0;
    const EqualLoudnessRow& equal_loudness = equal_loudness_rows[state.filter_index];
    const HighPassRow& high_pass = high_pass_rows[state.filter_index];
    const bool filter_once =
        channels == 1 && histories_equal(state.left_history, state.right_history);
    if (channels == 1) right = left;

    for (std::size_t pos = 0; pos < count;) {
        const std::size_t n = std::min(
            static_cast<std::size_t>(state.window_length - state.window_fill), count - pos);
        const std::span<const double> left_part(left + pos, n);
        if (filter_once) {
            filter_one_channel(equal_loudness, high_pass, state.left_history, left_part,
                               state.sum_left, state.sum_right);
        } else {
            filter_two_channels(equal_loudness, high_pass, state.left_history,
                                state.right_history, left_part,
                                std::span<const double>(right + pos, n), state.sum_left,
                                state.sum_right);
        }
        state.window_fill += static_cast<int>(n);
        pos += n;
        if (state.window_fill == state.window_length) close_window(state);
    }
    if (filter_once) state.right_history = state.left_history;
    return 1;
}

double gain_analysis_track_result(GainAnalysisState& state) {
    uint64_t windows = 0;
    for (uint32_t counter : state.histogram) windows += counter;

    double result = gain_analysis_no_result;
    if (windows > 0) {
        // Walk down from the loudest step until the loudest 5 % are used up.
        auto upper = static_cast<int64_t>(std::ceil(static_cast<double>(windows) * loudest_share));
        int i = gain_analysis_histogram_size - 1;
        for (; i > 0; --i) {
            upper -= state.histogram[i];
            if (upper <= 0) break;
        }
        result = gain_analysis_reference_level - static_cast<double>(i) / 100.0;
    }

    clear_histogram(state);
    clear_histories(state);
    clear_window(state);
    return result;
}

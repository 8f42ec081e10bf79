#include "replaygain/gain_feed_split.h"

#include <algorithm>
#include <span>

#include "replaygain/gain_analysis_windows.h"
#include "replaygain/gain_filter_coefficients.h"
#include "replaygain/gain_filter_kernels.h"

namespace {

// One channel of a two-channel feed on its own, window by window, as the
// two-channel kernel would filter it: the one-channel kernel's first lane
// does the same arithmetic. The sums of the windows it closes go to
// share.closed_sums, and share.sum keeps the open window's.
void filter_channel_share(GainChannelShare& share) {
    const EqualLoudnessRow& equal_loudness = equal_loudness_rows[share.filter_index];
    const HighPassRow& high_pass = high_pass_rows[share.filter_index];
    double unused = 0.0;
    int fill = share.window_fill;
    share.closed = 0;
    for (std::size_t pos = 0; pos < share.count;) {
        const std::size_t n =
            std::min(static_cast<std::size_t>(share.window_length - fill), share.count - pos);
        filter_one_channel(equal_loudness, high_pass, *share.history,
                           std::span<const double>(share.samples + pos, n), *share.sum, unused);
        fill += static_cast<int>(n);
        pos += n;
        if (fill == share.window_length) {
            share.closed_sums[share.closed++] = *share.sum;
            *share.sum = 0.0;
            clear_subnormal_high_pass(*share.history);
            fill = 0;
        }
    }
}

// The two-channel feed with the right channel on the helper's thread, in
// parts of at most GainChannelShare::most_windows windows.
void feed_side_by_side(GainAnalysisState& state, const double* left, const double* right,
                       std::size_t count, GainFeedHelper& helper) {
    GainChannelShare left_share;
    GainChannelShare& right_share = helper.share;
    for (std::size_t pos = 0; pos < count;) {
        const std::size_t most =
            static_cast<std::size_t>(state.window_length - state.window_fill) +
            static_cast<std::size_t>(GainChannelShare::most_windows - 1) *
                static_cast<std::size_t>(state.window_length);
        const std::size_t n = std::min(most, count - pos);
        for (GainChannelShare* share : {&left_share, &right_share}) {
            share->filter_index = state.filter_index;
            share->count = n;
            share->window_length = state.window_length;
            share->window_fill = state.window_fill;
        }
        left_share.history = &state.left_history;
        left_share.samples = left + pos;
        left_share.sum = &state.sum_left;
        right_share.history = &state.right_history;
        right_share.samples = right + pos;
        right_share.sum = &state.sum_right;

        helper.side.start();
        filter_channel_share(left_share);
        helper.side.wait();
        for (int k = 0; k < left_share.closed; ++k)
            count_window(state, left_share.closed_sums[k], right_share.closed_sums[k]);
        state.window_fill = static_cast<int>(
            (static_cast<std::size_t>(state.window_fill) + n) % static_cast<std::size_t>(state.window_length));
        pos += n;
    }
}

}  // namespace

GainFeedHelper::GainFeedHelper(bool own_thread)
    : side([this] { filter_channel_share(share); }, own_thread) {}

int gain_analysis_feed_split(GainAnalysisState& state, const double* left, const double* right,
                             std::size_t count, GainFeedHelper& helper) {
    if (count == 0) return 1;
    if (state.window_length == 0) return 0;
    feed_side_by_side(state, left, right, count, helper);
    return 1;
}

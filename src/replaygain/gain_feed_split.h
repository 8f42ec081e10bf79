// The two-channel feed of the loudness engine with the right channel filtered
// on a thread of its own while the calling thread filters the left, with the
// same results to the bit as gain_analysis_feed.
#pragma once

#include <cstddef>

#include "replaygain/gain_analysis.h"
#include "threads/side_thread.h"

// One channel's share of a part of a two-channel feed: what to filter, and
// the sums of the windows it closed.
struct GainChannelShare {
    int filter_index = 0;
    GainFilterHistory* history = nullptr;
    const double* samples = nullptr;
    std::size_t count = 0;
    int window_length = 0;
    int window_fill = 0;
    double* sum = nullptr;
    static constexpr int most_windows = 64;
    double closed_sums[most_windows] = {};
    int closed = 0;
};

// The right channel's thread. Serves one feed at a time.
struct GainFeedHelper {
    explicit GainFeedHelper(bool own_thread);
    GainChannelShare share;
    SideThread side;   // filters the channel that share describes
};

// gain_analysis_feed of count samples of two channels, the right one filtered
// by helper: 1 on success, 0 when no init has succeeded yet (nothing changes then).
int gain_analysis_feed_split(GainAnalysisState& state, const double* left, const double* right,
                             std::size_t count, GainFeedHelper& helper);

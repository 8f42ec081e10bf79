// The engine's window bookkeeping, shared by its feed on one thread
// (gain_analysis.cpp) and the feed split over two (gain_feed_split.cpp).
#pragma once

#include "replaygain/gain_analysis.h"

// Counts a closed window of the two channels' sums of squares in the histogram.
void count_window(GainAnalysisState& state, double sum_left, double sum_right);

// Run at the end of every window on each channel's history.
void clear_subnormal_high_pass(GainFilterHistory& history);

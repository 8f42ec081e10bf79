// The per-sample loops of the loudness engine: the equal-loudness filter, the
// high-pass filter and the sum of squares, for two channels or for one.
//
//   y[t] = 1e-10 + b0 x[t] + ... + b10 x[t-10] - a1 y[t-1] - ... - a10 y[t-10]
//   z[t] = b0 y[t] + b1 y[t-1] + b2 y[t-2] - a1 z[t-1] - a2 z[t-2]
//   sum  = sum + z[t] z[t]
//
// Every output is formed with the same grouping of its terms, whatever the
// kernel, the lane or the position in a feed call, so a mono feed and a
// two-channel feed of equal channels give identical bits, and so does any
// way of cutting a stream into feed calls.
#pragma once

#include <span>

#include "replaygain/gain_analysis.h"
#include "replaygain/gain_filter_coefficients.h"

// Filters left_samples and right_samples (equal lengths) with the channels'
// histories and adds the squared high-pass outputs to sum_left and sum_right.
void filter_two_channels(const EqualLoudnessRow& equal_loudness, const HighPassRow& high_pass,
                         GainFilterHistory& left, GainFilterHistory& right,
                         std::span<const double> left_samples,
                         std::span<const double> right_samples, double& sum_left,
                         double& sum_right);

// Filters one channel once; the squared outputs are added to both sums, as a
// two-channel feed of the same samples twice would add them.
void filter_one_channel(const EqualLoudnessRow& equal_loudness, const HighPassRow& high_pass,
                        GainFilterHistory& history, std::span<const double> samples,
                        double& sum_left, double& sum_right);

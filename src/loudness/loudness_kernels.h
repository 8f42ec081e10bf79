// The per-sample loops of loudness measurement: the K-weighting with the sum
// of squares of its output, for one channel or two, and the true-peak scan.
//
//   y[t] = b0 x[t] + b1 x[t-1] + b2 x[t-2] - a1 y[t-1] - a2 y[t-2]   (shelf)
//   z[t] = y[t] - 2 y[t-1] + y[t-2] - a1' z[t-1] - a2' z[t-2]         (high-pass)
//   sum  = sum + z[t] z[t]
//
// Every output is formed with the same grouping of its terms, whatever the
// kernel, the lane or the position in a call, so a channel measured alone
// and as one of two gives identical bits, and so does any way of cutting a
// stream into calls.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "loudness/k_weighting.h"
#include "loudness/true_peak_bank.h"

// What the K-weighting of one channel remembers between calls.
struct KWeightingState {
    double x1 = 0.0, x2 = 0.0;   // the last two inputs, newest first
    double y1 = 0.0, y2 = 0.0;   // the last two shelf outputs
    double z1 = 0.0, z2 = 0.0;   // the last two high-pass outputs
};

// K-weights samples and adds the squares of the outputs to sum, one after
// the other in sample order.
void k_weight_one_channel(const KWeighting& weighting, KWeightingState& state,
                          std::span<const double> samples, double& sum);

// The same for two channels of equal length at once.
void k_weight_two_channels(const KWeighting& weighting, KWeightingState& left,
                           KWeightingState& right, std::span<const double> left_samples,
                           std::span<const double> right_samples, double& sum_left,
                           double& sum_right);

// What the true-peak scan of one channel remembers between calls. Values
// are read in blocks of four samples on a grid counted from the first
// sample, whatever the calls, so the result never depends on how the stream
// was cut. The values whose filter window reaches before the first sample
// (the first 32 inputs) and those of samples not yet in a block are worked
// out when asked for, from head and window.
struct TruePeakState {
    static constexpr int kept = true_peak_taps - 1;   // inputs a block needs before its own
    static constexpr int head_length = true_peak_taps;
    float window[kept + 3] = {};   // the last inputs, oldest first: kept, then `pending`
    int pending = 0;               // inputs after the last complete block (0 to 3)
    uint64_t seen = 0;             // inputs so far
    float head[head_length] = {};  // the first inputs
    // The highest and the lowest sample or interpolated value of the blocks
    // read so far (each block's four inputs and the 16 positions a sample
    // apart before each of them, from 16 samples back).
    float highest = -std::numeric_limits<float>::infinity();
    float lowest = std::numeric_limits<float>::infinity();
};

// Reads samples into state: their values and those interpolated between
// them, on a grid of 1/16 of a sample. Single precision.
void scan_true_peak(TruePeakState& state, std::span<const double> samples);

// The largest absolute value, among the samples so far and the values
// interpolated between them, of the signal less offset (the DC the rewrite
// takes off; 0 for the signal as it is). 0 before any sample.
double true_peak_less_offset(const TruePeakState& state, double offset);

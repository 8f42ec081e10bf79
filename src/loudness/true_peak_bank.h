// The interpolating filter of the true-peak scan: 16 phases of a 32-tap
// windowed sinc (Kaiser window, beta 5, cut off at half the rate), each
// phase scaled so that its taps sum to 1 (an offset in the input is the same
// offset in every interpolated value). Phase p, tap k; its output at input
// sample n,
//   sum over k of taps[p][k] x[n - k],
// is the signal at n - 16 + p / 16: phase 0 is sample n - 16 itself, and
// the 16 phases together read the signal every 1/16 of a sample between
// n - 16 and n - 15. Their gain is within 0.04 dB of 1 up to 0.45 of the
// rate, so a sine up to there reads its level within that (less the miss of
// a 1/16-sample grid, at most 0.03 dB there) at any rate and phase.
#pragma once

inline constexpr int true_peak_phase_count = 16;
inline constexpr int true_peak_taps = 32;
inline constexpr int true_peak_delay = 16;   // samples from the newest input to phase 0

// A short filter that reads the same positions coarsely, to find the few
// stretches worth reading in full: the values a quarter, a half and three
// quarters of a sample after n - 16 from the 12 inputs n - 21 .. n - 10
// (tap j applies to x[n - 10 - j]); a 12-tap windowed sinc, within 0.3 dB
// up to 0.42 of the rate and 3 dB low at 0.45.
inline constexpr int true_peak_screen_phases = 3;
inline constexpr int true_peak_screen_taps = 12;
inline constexpr int true_peak_screen_first = 10;   // inputs from the newest to the first tap

struct TruePeakBank {
    alignas(16) float taps[true_peak_phase_count][true_peak_taps];
    // The largest sum of the negative taps of any phase (as a positive
    // number), with room for rounding: no output can lie further than this
    // times (highest - lowest input of its window) outside that range.
    float negative_sum;
    float screen[true_peak_screen_phases][true_peak_screen_taps];
    // The same taps four times over, as the scan's registers take them.
    alignas(16) float taps_x4[true_peak_phase_count][true_peak_taps][4];
    alignas(16) float screen_x4[true_peak_screen_phases][true_peak_screen_taps][4];
};

// Made once, on first use (thread-safe).
const TruePeakBank& true_peak_bank();

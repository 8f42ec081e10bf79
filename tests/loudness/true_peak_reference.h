// Plain true-peak meters for the tests: the program's filter applied to
// every position with nothing passed over, and the 4-phase, 48-tap filter
// of the loudness standard's true-peak annex.
#pragma once

#include "loudness/loudness_signals.h"

// The largest absolute value of samples less offset and of every value the
// program's 16 phases interpolate (the signal is 0 before its first sample),
// in double precision.
double plain_true_peak(const Channel& samples, double offset = 0.0);

// The reading of the standard's 4x meter: its four phases and the samples.
double standard_true_peak(const Channel& samples);

// A loudness curve kept while a file is analysed, for the picture of --plot:
// the mean squares of consecutive windows of one length, in bounded memory.
// Up to trace_capacity values are kept at the windows' own step; a longer
// stream halves the resolution each time the trace fills (two neighbours
// become their mean), so that a file of any length costs at most
// trace_capacity values.
#pragma once

#include <cstddef>
#include <vector>

// One value per 100 ms over 24 hours.
inline constexpr std::size_t trace_capacity = 24u * 60u * 60u * 10u;

struct LoudnessTrace {
    double window_seconds = 0.0;     // the length of one input window (0: not started)
    int windows_per_value = 1;       // the trace's step in windows, a power of 2
    std::vector<float> mean_squares; // one per step, in time order
    double open_sum = 0.0;           // the windows of the step not yet complete
    int open_windows = 0;
};

// Starts an empty trace of windows of window_seconds each.
void trace_start(LoudnessTrace& trace, double window_seconds);

// Adds the mean square of the next window.
void trace_add(LoudnessTrace& trace, double mean_square);

// Seconds between two values of the trace.
inline double trace_step_seconds(const LoudnessTrace& trace) {
    return trace.window_seconds * trace.windows_per_value;
}

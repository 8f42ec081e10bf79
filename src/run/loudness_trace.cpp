#include "run/loudness_trace.h"

#include <algorithm>
#include <limits>

namespace {

// A float file may hold values far beyond full scale; its curve is drawn at
// the top of the picture whatever the figure.
float stored(double mean_square) {
    return static_cast<float>(std::min(mean_square, static_cast<double>(std::numeric_limits<float>::max())));
}

void halve_resolution(LoudnessTrace& trace) {
    std::vector<float>& values = trace.mean_squares;
    const std::size_t pairs = values.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i)
        values[i] = stored((static_cast<double>(values[2 * i]) + values[2 * i + 1]) * 0.5);
    values.resize(pairs);
    trace.windows_per_value *= 2;
}

}  // namespace

void trace_start(LoudnessTrace& trace, double window_seconds) {
    trace = LoudnessTrace{};
    trace.window_seconds = window_seconds;
}

void trace_add(LoudnessTrace& trace, double mean_square) {
    trace.open_sum += mean_square;
    if (++trace.open_windows < trace.windows_per_value) return;
    if (trace.mean_squares.size() == trace_capacity) {
        // The open step becomes the first half of a step at the new
        // resolution.
        halve_resolution(trace);
        return;
    }
    trace.mean_squares.push_back(stored(trace.open_sum / trace.windows_per_value));
    trace.open_sum = 0.0;
    trace.open_windows = 0;
}

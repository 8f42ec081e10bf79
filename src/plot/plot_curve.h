// Loudness curves for the pictures: series of mean squares made into a few
// thousand points of level over time.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct CurvePoint {
    double seconds;   // time from the start of the picture's timeline
    double level;     // dB or LUFS; -infinity for digital silence
};

enum class BucketRule {
    mean,      // the mean of the mean squares: the loudness over the bucket
    highest,   // the loudest value: peaks of a fast curve stay visible
};

// Where a series sits in time and how its values become levels.
struct SeriesShape {
    double start_seconds = 0.0;   // where the series begins on the timeline
    double step_seconds = 0.0;    // between two values
    double first_end = 0.0;       // seconds from the start to the end of the first value's span
    double level_offset = 0.0;    // level = offset + 10 log10(mean square)
};

// At most most_points points of mean_squares, each at the end of its span:
// consecutive values are put in buckets of equal count and each bucket
// gives one point by rule.
template <typename Value>
std::vector<CurvePoint> decimate(std::span<const Value> mean_squares, const SeriesShape& shape,
                                 std::size_t most_points, BucketRule rule);

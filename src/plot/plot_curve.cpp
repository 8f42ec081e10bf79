/*
 * Thins a series of mean squares to a limited number of curve points, combining values as energies
 * and taking the logarithm only once per bucket.
 */
#include "plot/plot_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Written as a negated test so that NaN also counts as silence.
double level_of(double mean_square, double offset) {
    if (!(mean_square > 0.0)) return -std::numeric_limits<double>::infinity();
    return offset + 10.0 * std::log10(mean_square);
}

}  // namespace

template <typename Value>
std::vector<CurvePoint> decimate(std::span<const Value> mean_squares, const SeriesShape& shape,
                                 std::size_t most_points, BucketRule rule) {
    std::vector<CurvePoint> points;
    const std::size_t count = mean_squares.size();
    if (count == 0 || most_points == 0) return points;
    // Never more buckets than values, so no bucket is empty and the mean never divides by zero.
    const std::size_t buckets = std::min(count, most_points);
    points.reserve(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        // Ten values in four buckets split at 0, 2, 5, 7 and 10.
        const std::size_t first = b * count / buckets;
        const std::size_t end = (b + 1) * count / buckets;
        double value = 0.0;
        for (std::size_t i = first; i < end; ++i) {
            const double v = static_cast<double>(mean_squares[i]);
            if (rule == BucketRule::mean)
                value += v;
            else if (v > value)
                value = v;
        }
        if (rule == BucketRule::mean) value /= static_cast<double>(end - first);
        // With first_end 0.4 and steps of 0.1, a bucket ending before index 5 lies at 0.8 s.
        const double seconds = shape.start_seconds + shape.first_end +
                               static_cast<double>(end - 1) * shape.step_seconds;
        points.push_back({seconds, level_of(value, shape.level_offset)});
    }
    return points;
}

// The template's body is visible only here, so each value type in use needs its instantiation.
template std::vector<CurvePoint> decimate<float>(std::span<const float>, const SeriesShape&, std::size_t,
                                                 BucketRule);
template std::vector<CurvePoint> decimate<double>(std::span<const double>, const SeriesShape&,
                                                  std::size_t, BucketRule);

// A series made into at most a given number of points, each at the end of
// its bucket's span, by the mean of the bucket or its loudest value.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plot/plot_curve.h"

namespace {

TEST(Decimate, BucketsOfEqualCountByMeanOrHighest) {
    // Mean squares 1, 100, 1, 100, ...: ten values a bucket.
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) values.push_back(i % 2 == 0 ? 1.0 : 100.0);
    values[505] = 1e4;
    const SeriesShape shape{.start_seconds = 10.0, .step_seconds = 0.1, .first_end = 0.4, .level_offset = -0.691};

    const std::vector<CurvePoint> mean = decimate(std::span<const double>(values), shape, 100, BucketRule::mean);
    ASSERT_EQ(mean.size(), 100u);
    EXPECT_NEAR(mean[0].level, -0.691 + 10.0 * std::log10(50.5), 1e-9);
    EXPECT_NEAR(mean[50].level, -0.691 + 10.0 * std::log10((5 * 1.0 + 4 * 100.0 + 1e4) / 10.0), 1e-9);
    // The first bucket holds values 0..9: its point is at the end of value 9.
    EXPECT_NEAR(mean[0].seconds, 10.0 + 0.4 + 9 * 0.1, 1e-9);
    EXPECT_NEAR(mean[99].seconds, 10.0 + 0.4 + 999 * 0.1, 1e-9);

    const std::vector<CurvePoint> highest = decimate(std::span<const double>(values), shape, 100, BucketRule::highest);
    EXPECT_NEAR(highest[0].level, -0.691 + 20.0, 1e-9);
    EXPECT_NEAR(highest[50].level, -0.691 + 40.0, 1e-9);
}

TEST(Decimate, ShortSeriesKeepEveryValueAndSilenceIsMinusInfinity) {
    const std::vector<float> values = {0.0f, 1.0f, 10.0f};
    const std::vector<CurvePoint> points =
        decimate(std::span<const float>(values), SeriesShape{.step_seconds = 0.05, .first_end = 0.05}, 2000,
                 BucketRule::mean);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_TRUE(std::isinf(points[0].level) && points[0].level < 0);
    EXPECT_DOUBLE_EQ(points[2].level, 10.0);
    EXPECT_TRUE(decimate(std::span<const float>(), SeriesShape{}, 10, BucketRule::mean).empty());
}

}  // namespace

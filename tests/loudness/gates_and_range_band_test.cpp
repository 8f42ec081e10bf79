// The relative gate and the two ends of the loudness range, which the
// pictures draw: worked out here from the gating rules directly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "loudness/loudness.h"

namespace {

double mean_square_at(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

TEST(LoudnessGates, RelativeGateIsTenLuBelowTheBlocksAboveTheAbsoluteGate) {
    std::vector<double> blocks(40, mean_square_at(-20.0));
    blocks.insert(blocks.end(), 10, mean_square_at(-40.0));
    blocks.insert(blocks.end(), 10, mean_square_at(-80.0));   // below the absolute gate: left out
    const double expected =
        -0.691 + 10.0 * std::log10((40 * mean_square_at(-20.0) + 10 * mean_square_at(-40.0)) / 50.0) - 10.0;
    EXPECT_NEAR(loudness_relative_gate(blocks), expected, 1e-9);
    EXPECT_TRUE(std::isinf(loudness_relative_gate(std::vector<double>(5, mean_square_at(-75.0)))));
}

TEST(LoudnessGates, RangeBandEndsAreTheTenthAndNinetyFifthPercentiles) {
    // 100 blocks from -30 to -10.2 LUFS in steps of 0.2 LU, shuffled.
    std::vector<double> blocks;
    for (int i = 0; i < 100; ++i) blocks.push_back(mean_square_at(-30.0 + 0.2 * ((i * 37) % 100)));
    const LoudnessRangeBand band = loudness_range_band(blocks);
    // The relative gate (20 LU below the mean) passes every block; ranks
    // round(99 x 0.10) = 10 and round(99 x 0.95) = 94.
    EXPECT_NEAR(band.low, -30.0 + 0.2 * 10, 1e-9);
    EXPECT_NEAR(band.high, -30.0 + 0.2 * 94, 1e-9);
    EXPECT_DOUBLE_EQ(loudness_range(blocks), band.high - band.low);

    const LoudnessRangeBand none = loudness_range_band(std::vector<double>(3, 0.0));
    EXPECT_TRUE(std::isinf(none.low) && std::isinf(none.high));
    EXPECT_EQ(loudness_range(std::vector<double>(3, 0.0)), 0.0);
}

}  // namespace
